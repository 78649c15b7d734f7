// Primitive types of the legacy data model: one immutable descriptor per type, with its size,
// range, little-endian packing and inversion.
//
// These are older than the firmware scalar types and deliberately kept apart from them: the
// fixed-point types here truncate toward zero when packing.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/const_map.hpp"

namespace revoziz::datamodel {

// The one marker of an absent value in the legacy model.
struct Undefined {
  friend constexpr bool operator==(Undefined, Undefined) noexcept { return true; }
};
inline constexpr Undefined UNDEFINED{};

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// A value of the legacy model. Integers are held as int64 unless they lie above its range;
// make_integer keeps to that rule so equal integers compare equal.
using Value = std::variant<Undefined, std::int64_t, std::uint64_t, double, std::string, Bytes,
                           UtcTime, LocalTime>;

Value make_integer(std::int64_t v);
Value make_integer(std::uint64_t v);

enum class ValueKind { UNDEFINED, INTEGER, REAL, TEXT, BYTES, DATETIME };

// One end of a range: an integer or a real.
using Bound = std::variant<std::int64_t, std::uint64_t, double>;
struct Range {
  Bound min;
  Bound max;
};

class Type;

// The functions behind a descriptor. Whole-byte types have pack/unpack, sub-byte types
// pack_bits/unpack_bits/invert_bits; the other pair is null.
struct TypeFunctions {
  Bytes (*pack)(const Type&, const Value&);
  Value (*unpack)(const Type&, ByteView);
  std::uint8_t (*pack_bits)(const Type&, std::uint8_t byte, int position, const Value&);
  Value (*unpack_bits)(const Type&, std::uint8_t byte, int position);
  Bytes (*invert_data)(const Type&, ByteView);
  std::uint8_t (*invert_bits)(const Type&, std::uint8_t byte, int position);
  Value (*invert_value)(const Type&, const Value&);
};

class Type {
 public:
  constexpr Type(std::string_view name, std::optional<std::size_t> size, ValueKind kind,
                 std::optional<Range> range, std::optional<int> declared_bit_size,
                 TypeFunctions functions)
      : name_(name),
        size_(size),
        kind_(kind),
        range_(range),
        declared_bit_size_(declared_bit_size),
        functions_(functions) {}
  // Equality is identity: a copy would be a different type of the same name.
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  std::string_view name() const noexcept { return name_; }
  // Width in bytes; none for sub-byte, variable-length and structural types.
  std::optional<std::size_t> size() const noexcept { return size_; }
  ValueKind value_kind() const noexcept { return kind_; }
  const std::optional<Range>& range() const noexcept { return range_; }
  // 8 x size when the size is defined, else the declared bit size of a sub-byte type.
  std::optional<int> bit_size() const noexcept;
  bool is_number() const noexcept { return kind_ == ValueKind::INTEGER || kind_ == ValueKind::REAL; }
  bool is_sub_byte() const noexcept { return functions_.pack_bits != nullptr; }
  // ValueError when the range is undefined.
  Value min_value() const;
  Value max_value() const;

  // Whole-byte and variable-length types. ValueError when a value does not fit its packed
  // form or the byte count is not the size; TypeError for a value of the wrong kind.
  Bytes pack(const Value& value) const;
  Value unpack(ByteView data) const;
  // Sub-byte types: the new byte, and the value at a bit index (bit) or nibble (odd flag).
  std::uint8_t pack(std::uint8_t byte, int position, const Value& value) const;
  Value unpack(std::uint8_t byte, int position) const;

  // bin and str pack and unpack their whole data at once (unpack_array gives one value); other
  // types concatenate, and unpack consecutive pieces of `size` bytes.
  Bytes pack_array(const std::vector<Value>& values) const;
  std::vector<Value> unpack_array(ByteView data) const;

  Bytes invert_data(ByteView data) const;
  std::uint8_t invert_data(std::uint8_t byte, int position) const;
  Value invert_value(const Value& value) const;

  // Identity, as the legacy model compares descriptors.
  friend bool operator==(const Type& a, const Type& b) noexcept { return &a == &b; }

  // False only for the markers of an absent type (FalseType), so that a usable type and the
  // absence of one can be told apart by truth.
  explicit constexpr operator bool() const noexcept { return usable_; }

 protected:
  std::string_view name_;
  std::optional<std::size_t> size_;
  ValueKind kind_;
  std::optional<Range> range_;
  std::optional<int> declared_bit_size_;
  TypeFunctions functions_;
  bool usable_ = true;
};

// A marker of an absent type: every property undefined, false in every test; every operation
// on values fails with TypeError.
class FalseType : public Type {
 public:
  explicit constexpr FalseType(std::string_view name)
      : Type(name, std::nullopt, ValueKind::UNDEFINED, std::nullopt, std::nullopt, {}) {
    usable_ = false;
  }
};

// The inverting functions of the table, for descriptors built elsewhere.
Bytes general_invert_data(const Type& type, ByteView data);
std::uint8_t bit_invert_data(const Type& type, std::uint8_t byte, int index);
std::uint8_t x4_invert_data(const Type& type, std::uint8_t byte, int odd);
Value general_invert_value(const Type& type, const Value& value);
Value invert_value_unsigned(const Type& type, const Value& value);
Value invert_value_signed(const Type& type, const Value& value);

extern const Type bit, u4, i4;
extern const Type u8, i8, u16, i16, u32, i32, u64, i64;
extern const Type fp0412, fp0824, fp1616;
extern const Type str_, bin_, utctime, localtime;
extern const Type block, array, union_, struct_, collection;

// The value type of a selector's one-byte flag: 0 and 128 disabled, 1..11 the types below,
// 129..139 the same types inverted, every other flag undefined.
extern const FalseType type_disabled;   // "Disabled"
extern const FalseType type_undefined;  // "Undefined"
extern const std::array<const Type*, 256> FLAG_TO_TYPE;
// The undefined marker 0, then u8 1 to fp0412 11 (always the uninverted flag).
extern const util::ConstMap<const Type*, std::uint8_t, 12> TYPE_TO_FLAG;
// KeyError for a type that has no flag.
std::uint8_t type_to_flag(const Type& type);
// The flag's type; type_undefined for a value outside 0..255.
const Type& flag_to_type(std::int64_t flag) noexcept;
constexpr bool is_type_inverted(std::int64_t flag) noexcept { return flag > 127; }

// The 22 entries that settings definitions name ("time" is utctime; localtime is not listed).
struct TypeEntry {
  std::string_view key;
  const Type* type;
};
extern const std::array<TypeEntry, 22> TYPES;
// nullptr when no type has that key.
const Type* find_type(std::string_view key) noexcept;
// KeyError when no type has that key.
const Type& type_by_key(std::string_view key);

}  // namespace revoziz::datamodel

template <>
struct std::hash<revoziz::datamodel::Type> {
  std::size_t operator()(const revoziz::datamodel::Type& t) const noexcept {
    return std::hash<std::string_view>{}(t.name());
  }
};
