// Firmware scalar data types: one immutable descriptor per type name of project data ("u8",
// "fp1616", "usize", ...), knowing its size, range, C and Rust names and its little-endian
// storage. Every part of the library refers to these shared descriptors by address.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "revoziz/fw/data/type/pure_value.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/const_map.hpp"

namespace revoziz::util {
class Number;
namespace doc {
class Value;
}
}  // namespace revoziz::util

namespace revoziz::fw::data::type {

enum class ValueKind : std::uint8_t { integer, real, nothing };

// 2^bits - 1, -2^(bits-1) and 2^(bits-1) - 1 for 1 to 64 bits; other widths are a value error.
Integer unsigned_max(int bits);
Integer signed_min(int bits);
Integer signed_max(int bits);
// -2^(int_bits-1) and 2^(int_bits-1) - 2^-fraction_bits.
double signed_fixed_point_min(int int_bits, int fraction_bits);
double signed_fixed_point_max(int int_bits, int fraction_bits);

class SimpleDataType {
 public:
  constexpr SimpleDataType(std::string_view name_conf, ValueKind kind) noexcept
      : name_conf_(name_conf), value_kind_(kind) {}

  constexpr std::string_view name_conf() const noexcept { return name_conf_; }
  constexpr ValueKind value_kind() const noexcept { return value_kind_; }
  constexpr bool is_numeric() const noexcept {
    return value_kind_ == ValueKind::integer || value_kind_ == ValueKind::real;
  }

  // Descriptors are shared constants: equality is identity.
  SimpleDataType(const SimpleDataType&) = delete;
  SimpleDataType& operator=(const SimpleDataType&) = delete;

 private:
  std::string_view name_conf_;
  ValueKind value_kind_;
};

class CommonDataType : public SimpleDataType {
 public:
  enum class Storage : std::uint8_t { unsigned_int, signed_int, fixed_point };
  enum class Inversion : std::uint8_t { none, from_max, negate, xor_max };

  // Integer types take their range from the width; fixed-point types from their bit split.
  constexpr CommonDataType(std::string_view name_conf, std::string_view name_rust,
                           std::string_view name_c, int size_bits, Storage storage,
                           int fraction_bits, Inversion inversion, bool scalar,
                           std::string_view suffix_c, std::string_view alias_c) noexcept
      : SimpleDataType(name_conf,
                       storage == Storage::fixed_point ? ValueKind::real : ValueKind::integer),
        name_rust_(name_rust),
        name_c_(name_c),
        size_bits_(size_bits),
        storage_(storage),
        fraction_bits_(fraction_bits),
        inversion_(inversion),
        scalar_(scalar),
        suffix_c_(suffix_c),
        alias_c_(alias_c) {}

  constexpr std::string_view name_rust() const noexcept { return name_rust_; }
  constexpr std::string_view name_c() const noexcept { return name_c_; }
  constexpr int size_bits() const noexcept { return size_bits_; }
  constexpr Storage storage() const noexcept { return storage_; }
  // False for utf8 and bin: an array of them is one text or one byte string.
  constexpr bool scalar() const noexcept { return scalar_; }
  constexpr std::string_view suffix_c() const noexcept { return suffix_c_; }
  constexpr std::string_view alias_c() const noexcept { return alias_c_; }
  constexpr bool has_invert() const noexcept { return inversion_ != Inversion::none; }

  PureValue value_min() const;
  PureValue value_max() const;

  // Little-endian storage of one value; a value error when it is of the wrong kind or does
  // not fit. Fixed point scales, rounds half to even and range-checks before converting.
  Bytes pack(const PureValue& value) const;
  // The reverse; the bytes must be exactly get_byte_size() long.
  PureValue unpack(ByteView bytes) const;
  // The value with all bits flipped as the type sees it (max - v, -v or v XOR 255); a value
  // error when the value or its inversion is outside the range, a type error for fixed point.
  PureValue invert(const PureValue& value) const;

  std::size_t get_byte_size() const noexcept { return static_cast<std::size_t>(size_bits_) / 8; }
  // Bytes for n values, rounded up to whole bytes.
  std::uint64_t get_array_size(std::uint64_t n) const;
  // True when the value packs and lies within value_min and value_max.
  bool validate_literal(const PureValue& value) const;
  Bytes pack_array(std::span<const PureValue> values) const;
  std::vector<PureValue> unpack_array(ByteView bytes) const;

  // "0b" and size_bits binary digits, "0x" and size_bits/4 lower-case hex digits.
  std::function<std::string(const Integer&)> get_binary_string_formatter() const;
  std::function<std::string(const Integer&)> get_hexadecimal_string_formatter() const;
  std::string compose_c_literal(const PureValue& value) const;

  // CommonDataType[u8]
  std::string str() const;

  // The registered descriptor of that name, or null.
  static const CommonDataType* by_name(std::string_view name) noexcept;
  // All 13 registered descriptors.
  static std::span<const CommonDataType* const> registry() noexcept;

 private:
  std::int64_t scaled_fixed_point(const PureValue& value) const;

  std::string_view name_rust_;
  std::string_view name_c_;
  int size_bits_;
  Storage storage_;
  int fraction_bits_;
  Inversion inversion_;
  bool scalar_;
  std::string_view suffix_c_;
  std::string_view alias_c_;
};

namespace detail {
using S = CommonDataType::Storage;
using I = CommonDataType::Inversion;
}  // namespace detail

// clang-format off
inline constexpr CommonDataType T_U8{"u8", "u8", "uint8_t", 8, detail::S::unsigned_int, 0, detail::I::from_max, true, "U", ""};
inline constexpr CommonDataType T_I8{"i8", "i8", "int8_t", 8, detail::S::signed_int, 0, detail::I::negate, true, "", ""};
inline constexpr CommonDataType T_U16{"u16", "u16", "uint16_t", 16, detail::S::unsigned_int, 0, detail::I::from_max, true, "U", ""};
inline constexpr CommonDataType T_I16{"i16", "i16", "int16_t", 16, detail::S::signed_int, 0, detail::I::negate, true, "", ""};
inline constexpr CommonDataType T_U32{"u32", "u32", "uint32_t", 32, detail::S::unsigned_int, 0, detail::I::from_max, true, "UL", ""};
inline constexpr CommonDataType T_I32{"i32", "i32", "int32_t", 32, detail::S::signed_int, 0, detail::I::negate, true, "L", ""};
inline constexpr CommonDataType T_U64{"u64", "u64", "uint64_t", 64, detail::S::unsigned_int, 0, detail::I::from_max, true, "ULL", ""};
inline constexpr CommonDataType T_I64{"i64", "i64", "int64_t", 64, detail::S::signed_int, 0, detail::I::negate, true, "LL", ""};
inline constexpr CommonDataType T_FP0412{"fp0412", "I4F12", "fix0412_t", 16, detail::S::fixed_point, 12, detail::I::none, true, "", "int16_t"};
inline constexpr CommonDataType T_FP0824{"fp0824", "I8F24", "fix0824_t", 32, detail::S::fixed_point, 24, detail::I::none, true, "", "int32_t"};
inline constexpr CommonDataType T_FP1616{"fp1616", "I16F16", "fix1616_t", 32, detail::S::fixed_point, 16, detail::I::none, true, "", "int32_t"};
inline constexpr CommonDataType T_UTF8{"utf8", "u8", "uint8_t", 8, detail::S::unsigned_int, 0, detail::I::from_max, false, "U", ""};
inline constexpr CommonDataType T_BIN{"bin", "u8", "uint8_t", 8, detail::S::unsigned_int, 0, detail::I::xor_max, false, "U", ""};
// clang-format on

// A type whose size follows the target's word size.
class PlatformDataType : public SimpleDataType {
 public:
  using WordSizes = util::ConstMap<int, const CommonDataType*, 4>;

  constexpr PlatformDataType(std::string_view name_conf, std::string_view name_rust,
                             WordSizes word_size_to_common_type) noexcept
      : SimpleDataType(name_conf, ValueKind::integer),
        name_rust_(name_rust),
        word_size_to_common_type_(word_size_to_common_type) {}

  constexpr std::string_view name_rust() const noexcept { return name_rust_; }
  constexpr const WordSizes& word_size_to_common_type() const noexcept {
    return word_size_to_common_type_;
  }
  // The common type that stands for this type at a word size in bytes; a key error otherwise.
  const CommonDataType& common_type(int word_size) const;

  // PlatformDataType[usize]
  std::string str() const;

  static const PlatformDataType* by_name(std::string_view name) noexcept;

 private:
  std::string_view name_rust_;
  WordSizes word_size_to_common_type_;
};

// Word size in bytes of a 32-bit target; the default of firmware projects.
inline constexpr int WORD_SIZE_32BIT = 4;

inline constexpr PlatformDataType T_USIZE{
    "usize", "usize", PlatformDataType::WordSizes{{{{1, &T_U8}, {2, &T_U16}, {4, &T_U32}, {8, &T_U64}}}}};

// Sub-byte access: one byte in, the new byte out.
std::uint8_t pack_bit(std::uint8_t byte, int index, std::int64_t value);
std::int64_t unpack_bit(std::uint8_t byte, int index);
std::int64_t invert_bit(std::int64_t value) noexcept;
// Nibble n of a sequence is in byte n/2: even ones in the low half, odd ones in the high half.
std::uint8_t pack_u4(std::uint8_t byte, bool odd, std::int64_t value);
std::int64_t unpack_u4(std::uint8_t byte, bool odd) noexcept;
std::int64_t invert_nibble(std::int64_t value);
// Signed nibbles in two's complement: 0 to 7 as themselves, -8 to -1 as 8 to 15.
std::uint8_t pack_i4(std::uint8_t byte, bool odd, std::int64_t value);
std::int64_t unpack_i4(std::uint8_t byte, bool odd) noexcept;

class BitDataType : public SimpleDataType {
 public:
  constexpr explicit BitDataType(std::string_view name) noexcept
      : SimpleDataType(name, ValueKind::integer) {}
  static constexpr int size_bits = 1;
  constexpr std::int64_t value_min() const noexcept { return 0; }
  constexpr std::int64_t value_max() const noexcept { return 1; }
  std::uint8_t pack(std::uint8_t byte, int index, std::int64_t value) const {
    return pack_bit(byte, index, value);
  }
  std::int64_t unpack(std::uint8_t byte, int index) const { return unpack_bit(byte, index); }
  std::int64_t invert(std::int64_t value) const noexcept { return invert_bit(value); }
};

class NibbleDataType : public SimpleDataType {
 public:
  constexpr NibbleDataType(std::string_view name, bool is_signed) noexcept
      : SimpleDataType(name, ValueKind::integer), signed_(is_signed) {}
  static constexpr int size_bits = 4;
  constexpr bool is_signed() const noexcept { return signed_; }
  constexpr std::int64_t value_min() const noexcept { return signed_ ? -8 : 0; }
  constexpr std::int64_t value_max() const noexcept { return signed_ ? 7 : 15; }
  std::uint8_t pack(std::uint8_t byte, bool odd, std::int64_t value) const {
    return signed_ ? pack_i4(byte, odd, value) : pack_u4(byte, odd, value);
  }
  std::int64_t unpack(std::uint8_t byte, bool odd) const noexcept {
    return signed_ ? unpack_i4(byte, odd) : unpack_u4(byte, odd);
  }
  // All four bits flipped: XOR 15 of the stored nibble.
  std::int64_t invert(std::int64_t value) const;

 private:
  bool signed_;
};

inline constexpr BitDataType T_BIT{"bit"};
inline constexpr NibbleDataType T_U4{"u4", false};
inline constexpr NibbleDataType T_I4{"i4", true};

// Placeholders that hold no value.
inline constexpr SimpleDataType T_UNDEFINED{"undefined", ValueKind::nothing};
inline constexpr SimpleDataType T_DISABLED{"disabled", ValueKind::nothing};

inline constexpr std::array<const CommonDataType*, 3> TYPES_FIXEDPOINT{&T_FP0412, &T_FP0824,
                                                                       &T_FP1616};
// The only types of device-log members.
inline constexpr std::array<const CommonDataType*, 8> TYPES_DEVLOG{
    &T_U8, &T_U16, &T_U32, &T_U64, &T_I8, &T_I16, &T_I32, &T_I64};

template <std::size_t N>
constexpr bool contains_type(const std::array<const CommonDataType*, N>& set,
                             const SimpleDataType* type) noexcept {
  for (const auto* t : set) {
    if (static_cast<const SimpleDataType*>(t) == type) return true;
  }
  return false;
}

// Value-select codes of older settings definitions; a code plus THRESHOLD_INVERSION stands for
// the same type with the value inverted.
inline constexpr int THRESHOLD_INVERSION = 128;
inline constexpr util::ConstMap<int, const SimpleDataType*, 12> VSFLAG_TO_TYPE{{{
    {0, &T_DISABLED},
    {1, &T_U8},
    {2, &T_I8},
    {3, &T_U16},
    {4, &T_I16},
    {5, &T_U32},
    {6, &T_I32},
    {7, &T_I4},
    {8, &T_BIT},
    {9, &T_FP1616},
    {10, &T_FP0824},
    {11, &T_FP0412},
}}};

struct ValueSelect {
  const SimpleDataType* type;
  bool inverted;
};
// The type of a code 0 to 11 or 128 to 139.
std::optional<ValueSelect> vsflag_to_type(int code) noexcept;
// The code 0 to 11 of a type.
std::optional<int> type_to_vsflag(const SimpleDataType* type) noexcept;

// Resolves a data-type name to its registered descriptor; an unknown name is logged at DEBUG
// and refused with a value error. The second form tries the common types first, so that
// "usize" gives T_USIZE and every other registered name its common type.
const CommonDataType& resolve_common_data_type(std::string_view name);
const PlatformDataType& resolve_platform_data_type(std::string_view name);
using MemberDataType = std::variant<const CommonDataType*, const PlatformDataType*>;
MemberDataType resolve_member_data_type(std::string_view name);

// Record fields whose type is a descriptor (use with record::parse_with). A map stands for its
// "name_conf" entry; a map without one is logged at WARNING and fails with a key error, which
// passes the record layer by. Any other value is resolved as a name, as above.
const CommonDataType* common_data_type_from_doc(const util::doc::Value& v);
const PlatformDataType* platform_data_type_from_doc(const util::doc::Value& v);
MemberDataType member_data_type_from_doc(const util::doc::Value& v);

// Zero of the type's value kind: the integer 0, or the real 0.0 for fixed point.
util::Number nonnull_default(const CommonDataType& type);

// Between the value of a descriptor and the number of project data; both keep the kind.
PureValue to_pure_value(const util::Number& number);
util::Number to_number(const PureValue& value);

}  // namespace revoziz::fw::data::type
