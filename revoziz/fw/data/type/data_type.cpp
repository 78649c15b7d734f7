/*
 * Implements the fixed-size numeric data types: range queries, little-endian packing and
 * unpacking, inversion, text formatting and name lookup for the common types; the platform type
 * that stands for a common type per word size; single-bit and nibble helpers; and readers that
 * resolve a type from a document field. A common type's storage kind together with `size_bits_`
 * and `fraction_bits_` drives `value_min` and `value_max`, which `pack`, `invert` and
 * `validate_literal` rely on. Values travel as `PureValue`, either an Integer or a double, and
 * `to_pure_value` and `to_number` convert between that and `util::Number`. Name lookups search a
 * fixed registry of thirteen common types and one platform type.
 */
#include "revoziz/fw/data/type/data_type.hpp"

#include <cmath>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/le_reader.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/number.hpp"

namespace revoziz::fw::data::type {
namespace {

auto& logger() { return util::logging::module_logger("revoziz.fw.data.type"); }

// `by_name` scans this array in order and returns the first type whose configuration name matches.
constexpr std::array<const CommonDataType*, 13> COMMON_TYPES{
    &T_U8,     &T_I8,     &T_U16,    &T_I16,  &T_U32, &T_I32, &T_U64,
    &T_I64,    &T_FP0412, &T_FP0824, &T_FP1616, &T_UTF8, &T_BIN};

// Keeps the later shifts defined, since a width outside 1 to 64 would shift by a negative amount
// or by 64 or more.
void check_bits(int bits) {
  if (bits < 1 || bits > 64) {
    throw builtin::ValueError(fmt::format("Integer width {} is outside 1 to 64 bits.", bits));
  }
}

[[noreturn]] void cannot_pack(const CommonDataType& t, const PureValue& value,
                              std::string_view why) {
  throw builtin::ValueError(
      fmt::format("Unable to pack {} as {}: {}.", to_text(value), t.name_conf(), why));
}

// The stored bits read as a signed number of `width` bits.
Integer sign_extend(std::uint64_t bits, int width) {
  // Example: width 8 and bits 0xFE. The sign bit 0x80 is set, the mask is 0xFF, and (~0xFE & 0xFF)
  // + 1 = 2, giving -2.
  if (width < 64) {
    const std::uint64_t sign = std::uint64_t{1} << (width - 1);
    if ((bits & sign) == 0) return Integer(bits);
    // Two's complement magnitude within the width.
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    // For the width's minimum, bits 0x80 at width 8 give a magnitude of 0x7F + 1 = 0x80, which is
    // -128.
    return *Integer::negative_of(((~bits) & mask) + 1);
  }
  // At 64 bits the cast reads the word as two's complement directly.
  return Integer(static_cast<std::int64_t>(bits));
}

void check_nibble_range(std::int64_t value, std::int64_t lo, std::int64_t hi, const char* name) {
  if (value < lo || value > hi) {
    throw builtin::ValueError(
        fmt::format("Unable to pack {} as {}: out of range {} to {}.", value, name, lo, hi));
  }
}

// `odd` selects the high nibble and the other nibble is kept. For example, byte 0xAB, odd, nibble
// 3 gives 0x3B. Callers pass a nibble below 16.
std::uint8_t put_nibble(std::uint8_t byte, bool odd, std::uint8_t nibble) {
  return odd ? static_cast<std::uint8_t>((byte & 0x0F) | (nibble << 4))
             : static_cast<std::uint8_t>((byte & 0xF0) | nibble);
}

}  // namespace

// At 64 bits the shift would be undefined, so UINT64_MAX is used directly. For example, 8 bits
// gives 255.
Integer unsigned_max(int bits) {
  check_bits(bits);
  return Integer(bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1);
}

Integer signed_min(int bits) {
  check_bits(bits);
  // Built from the magnitude, so 64 bits yields -2^63 without overflowing an int64. For example, 8
  // bits gives -128.
  return *Integer::negative_of(std::uint64_t{1} << (bits - 1));
}

Integer signed_max(int bits) {
  check_bits(bits);
  // For example, 8 bits gives 127.
  return Integer((std::uint64_t{1} << (bits - 1)) - 1);
}

double signed_fixed_point_min(int int_bits, int /*fraction_bits*/) {
  // Depends only on the integer bits. For example, 4 integer bits give -8.
  return -std::ldexp(1.0, int_bits - 1);
}

double signed_fixed_point_max(int int_bits, int fraction_bits) {
  // For example, 4 integer bits and 12 fraction bits give 8 - 2^-12 = 7.999755859375.
  return std::ldexp(1.0, int_bits - 1) - std::ldexp(1.0, -fraction_bits);
}

PureValue CommonDataType::value_min() const {
  // Integer kinds return an Integer and fixed point returns a double; the return after the switch
  // covers values outside the enumeration.
  switch (storage_) {
    case Storage::unsigned_int:
      return Integer(0);
    case Storage::signed_int:
      return signed_min(size_bits_);
    case Storage::fixed_point:
      return signed_fixed_point_min(size_bits_ - fraction_bits_, fraction_bits_);
  }
  return Integer(0);
}

PureValue CommonDataType::value_max() const {
  switch (storage_) {
    case Storage::unsigned_int:
      return unsigned_max(size_bits_);
    case Storage::signed_int:
      return signed_max(size_bits_);
    case Storage::fixed_point:
      return signed_fixed_point_max(size_bits_ - fraction_bits_, fraction_bits_);
  }
  return Integer(0);
}

std::int64_t CommonDataType::scaled_fixed_point(const PureValue& value) const {
  const double v = std::holds_alternative<double>(value) ? std::get<double>(value)
                                                         : std::get<Integer>(value).to_double();
  // Scaling by a power of two is exact unless it overflows to infinity; rounding is half to
  // even under the default rounding mode. The range test runs on the double, so that NaN,
  // infinities and huge values are refused before any conversion to an integer.
  const double rounded = std::nearbyint(std::ldexp(v, fraction_bits_));
  const double lo = -std::ldexp(1.0, size_bits_ - 1);
  const double hi = std::ldexp(1.0, size_bits_ - 1) - 1.0;
  if (!(rounded >= lo && rounded <= hi)) cannot_pack(*this, value, "out of range");
  // The conversion stays within int64 because of the range test above.
  return static_cast<std::int64_t>(rounded);
}

Bytes CommonDataType::pack(const PureValue& value) const {
  Bytes out;
  const auto size = get_byte_size();
  out.reserve(size);
  // A negative scaled value is cast to uint64 as two's complement, and only its low `size` bytes
  // are appended.
  if (storage_ == Storage::fixed_point) {
    util::append_le(out, static_cast<std::uint64_t>(scaled_fixed_point(value)), size);
    return out;
  }
  const auto* integer = std::get_if<Integer>(&value);
  if (integer == nullptr) cannot_pack(*this, value, "not an integer");
  // Comparing as Integer is valid here because fixed point has already returned.
  if (*integer < std::get<Integer>(value_min()) || *integer > std::get<Integer>(value_max())) {
    cannot_pack(*this, value, "out of range");
  }
  util::append_le(out, integer->bits(), size);
  return out;
}

PureValue CommonDataType::unpack(ByteView bytes) const {
  // The byte count must match exactly, so a short or long slice is refused rather than padded or
  // truncated.
  if (bytes.size() != get_byte_size()) {
    throw builtin::ValueError(fmt::format("Unable to unpack {} bytes as {}: needs exactly {}.",
                                          bytes.size(), name_conf(), get_byte_size()));
  }
  const std::uint64_t bits = util::load_le(bytes);
  switch (storage_) {
    case Storage::unsigned_int:
      return Integer(bits);
    case Storage::signed_int:
      return sign_extend(bits, size_bits_);
    case Storage::fixed_point: {
      // Example with 16 bits and 12 fraction bits: bytes 00 18 read as 0x1800 = 6144, which scales
      // down to 1.5.
      const auto stored = *sign_extend(bits, size_bits_).to_i64();
      return std::ldexp(static_cast<double>(stored), -fraction_bits_);
    }
  }
  return Integer(0);
}

PureValue CommonDataType::invert(const PureValue& value) const {
  // The value must be an integer within the type's range before any mode applies.
  if (inversion_ == Inversion::none) {
    throw builtin::TypeError(fmt::format("{} has no inversion.", str()));
  }
  const auto* integer = std::get_if<Integer>(&value);
  const auto lo = std::get<Integer>(value_min());
  const auto hi = std::get<Integer>(value_max());
  if (integer == nullptr || *integer < lo || *integer > hi) {
    throw builtin::ValueError(
        fmt::format("Unable to invert {} as {}: out of range.", to_text(value), name_conf()));
  }
  switch (inversion_) {
    // For u8, 10 becomes 255 - 10 = 245.
    case Inversion::from_max:
      return *hi.minus(*integer);
    case Inversion::negate: {
      // Refused when the negation does not exist or exceeds the maximum; for i8, -128 would become
      // 128, above 127.
      const auto negated = integer->negated();
      if (!negated || *negated > hi) {
        throw builtin::ValueError(fmt::format("Unable to invert {} as {}: out of range.",
                                              to_text(value), name_conf()));
      }
      return *negated;
    }
    // For u8, 10 ^ 255 = 245.
    case Inversion::xor_max:
      return Integer(integer->bits() ^ hi.bits());
    case Inversion::none:
      break;
  }
  return value;
}

std::uint64_t CommonDataType::get_array_size(std::uint64_t n) const {
  const auto bits = static_cast<std::uint64_t>(size_bits_);
  // The test keeps `n * bits + 7` from overflowing. The result rounds up to whole bytes, so three
  // u16 values give (48 + 7) / 8 = 6.
  if (n > (UINT64_MAX - 7) / bits) {
    throw builtin::ValueError(fmt::format("Array of {} {} values is too large.", n, name_conf()));
  }
  return (n * bits + 7) / 8;
}

bool CommonDataType::validate_literal(const PureValue& value) const {
  try {
    // Only ValueError counts as invalid; any other exception propagates.
    pack(value);
  } catch (const builtin::ValueError&) {
    return false;
  }
  // Packing rounds first, so it can accept a value above the maximum. With 4 integer and 12
  // fraction bits, 7.99985 scales to about 32767.4, rounds to 32767 and packs, yet exceeds
  // 7.999755859375 and is rejected here.
  if (storage_ == Storage::fixed_point) {
    const double v = std::holds_alternative<double>(value) ? std::get<double>(value)
                                                           : std::get<Integer>(value).to_double();
    return v >= std::get<double>(value_min()) && v <= std::get<double>(value_max());
  }
  // Packing succeeded, so an integer type holds an integer within its width, which is its range.
  return true;
}

Bytes CommonDataType::pack_array(std::span<const PureValue> values) const {
  Bytes out;
  out.reserve(values.size() * get_byte_size());
  // The first value that fails to pack throws, and no partial result is returned.
  for (const auto& v : values) {
    const auto bytes = pack(v);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<PureValue> CommonDataType::unpack_array(ByteView bytes) const {
  const auto size = get_byte_size();
  std::vector<PureValue> values;
  // Empty input gives an empty vector.
  values.reserve(bytes.size() / size);
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    // A short last slice fails in unpack.
    values.push_back(unpack(bytes.subspan(at, std::min(size, bytes.size() - at))));
  }
  return values;
}

std::function<std::string(const Integer&)> CommonDataType::get_binary_string_formatter() const {
  const int width = size_bits_;
  // Negative values get a minus sign and one digit fewer. For i8, -5 prints as "0b-0000101".
  return [width](const Integer& v) {
    return fmt::format("0b{}{:0{}b}", v.negative() ? "-" : "", v.magnitude(),
                       v.negative() ? width - 1 : width);
  };
}

std::function<std::string(const Integer&)> CommonDataType::get_hexadecimal_string_formatter()
    const {
  // Four bits per hex digit. For u16, 255 prints as "0x00ff"; for i16, -255 prints as "0x-0ff".
  const int width = size_bits_ / 4;
  return [width](const Integer& v) {
    return fmt::format("0x{}{:0{}x}", v.negative() ? "-" : "", v.magnitude(),
                       v.negative() ? width - 1 : width);
  };
}

std::string CommonDataType::compose_c_literal(const PureValue& value) const {
  // The C suffix is appended to the value's plain text.
  return to_text(value) + std::string(suffix_c_);
}

std::string CommonDataType::str() const { return fmt::format("CommonDataType[{}]", name_conf()); }

// Returns null when no registered type has this name.
const CommonDataType* CommonDataType::by_name(std::string_view name) noexcept {
  for (const auto* t : COMMON_TYPES) {
    if (t->name_conf() == name) return t;
  }
  return nullptr;
}

std::span<const CommonDataType* const> CommonDataType::registry() noexcept {
  return COMMON_TYPES;
}

const CommonDataType& PlatformDataType::common_type(int word_size) const {
  // Throws KeyError when this platform type has no common type for the word size.
  if (const auto* t = word_size_to_common_type_.find(word_size)) return **t;
  throw builtin::KeyError(fmt::format("No common type stands for {} at word size {}.",
                                      name_conf(), word_size));
}

std::string PlatformDataType::str() const {
  return fmt::format("PlatformDataType[{}]", name_conf());
}

const PlatformDataType* PlatformDataType::by_name(std::string_view name) noexcept {
  // Only usize is known, so any other name gives null.
  return name == T_USIZE.name_conf() ? &T_USIZE : nullptr;
}

// Any nonzero value sets the bit. For example, byte 0x00, index 3, value 5 gives 0x08.
std::uint8_t pack_bit(std::uint8_t byte, int index, std::int64_t value) {
  if (index < 0 || index > 7) {
    throw builtin::ValueError(fmt::format("Bit index {} is outside 0 to 7.", index));
  }
  const auto bit = static_cast<std::uint8_t>(1u << index);
  return value != 0 ? static_cast<std::uint8_t>(byte | bit)
                    : static_cast<std::uint8_t>(byte & ~bit);
}

std::int64_t unpack_bit(std::uint8_t byte, int index) {
  if (index < 0 || index > 7) {
    throw builtin::ValueError(fmt::format("Bit index {} is outside 0 to 7.", index));
  }
  // Always 0 or 1.
  return (byte >> index) & 1;
}

// Any nonzero value inverts to 0.
std::int64_t invert_bit(std::int64_t value) noexcept { return value == 0 ? 1 : 0; }

std::uint8_t pack_u4(std::uint8_t byte, bool odd, std::int64_t value) {
  check_nibble_range(value, 0, 15, "u4");
  return put_nibble(byte, odd, static_cast<std::uint8_t>(value));
}

std::int64_t unpack_u4(std::uint8_t byte, bool odd) noexcept {
  // No range check is needed, since a nibble is always 0 to 15.
  return odd ? byte >> 4 : byte & 0x0F;
}

std::int64_t invert_nibble(std::int64_t value) {
  check_nibble_range(value, 0, 15, "u4");
  // For example, 3 becomes 12.
  return value ^ 15;
}

std::uint8_t pack_i4(std::uint8_t byte, bool odd, std::int64_t value) {
  check_nibble_range(value, -8, 7, "i4");
  // Stores the low four bits of the two's complement, so -1 becomes 0xF.
  return put_nibble(byte, odd, static_cast<std::uint8_t>(value & 0x0F));
}

std::int64_t unpack_i4(std::uint8_t byte, bool odd) noexcept {
  const std::int64_t nibble = unpack_u4(byte, odd);
  // For example, 0xF reads as -1 and 8 reads as -8.
  return nibble >= 8 ? nibble - 16 : nibble;
}

std::int64_t NibbleDataType::invert(std::int64_t value) const {
  if (!signed_) return invert_nibble(value);
  check_nibble_range(value, -8, 7, "i4");
  // Flips all four stored bits, which maps x to -x - 1: -1 becomes 0, and 3 becomes 0xC, read as
  // -4.
  return unpack_i4(static_cast<std::uint8_t>(pack_i4(0, false, value) ^ 0x0F), false);
}

std::optional<ValueSelect> vsflag_to_type(int code) noexcept {
  // Codes at or above the threshold stand for the inverted form of the code minus the threshold.
  // An unknown code gives nullopt.
  const bool inverted = code >= THRESHOLD_INVERSION;
  if (const auto* t = VSFLAG_TO_TYPE.find(inverted ? code - THRESHOLD_INVERSION : code)) {
    return ValueSelect{*t, inverted};
  }
  return std::nullopt;
}

// Returns the first matching code in the table, which is a non-inverted one, or nullopt if the
// type is absent.
std::optional<int> type_to_vsflag(const SimpleDataType* type) noexcept {
  for (const auto& [code, t] : VSFLAG_TO_TYPE) {
    if (t == type) return code;
  }
  return std::nullopt;
}

namespace {
// Logs at debug level, then raises with the same message.
[[noreturn]] void unknown_type(std::string_view cls, std::string_view name) {
  logger().debug("Not the name of a known {}: {}.", cls, name);
  throw builtin::ValueError(fmt::format("Not the name of a known {}: {}.", cls, name));
}
}  // namespace

// Returns a reference to one of the registered static types.
const CommonDataType& resolve_common_data_type(std::string_view name) {
  if (const auto* t = CommonDataType::by_name(name)) return *t;
  unknown_type("CommonDataType", name);
}

const PlatformDataType& resolve_platform_data_type(std::string_view name) {
  if (const auto* t = PlatformDataType::by_name(name)) return *t;
  unknown_type("PlatformDataType", name);
}

// Tries the common types first. On failure, the debug log names CommonDataType while the raised
// error names PlatformDataType.
MemberDataType resolve_member_data_type(std::string_view name) {
  if (const auto* t = CommonDataType::by_name(name)) return t;
  if (const auto* t = PlatformDataType::by_name(name)) return t;
  logger().debug("Not the name of a known {}: {}.", "CommonDataType", name);
  unknown_type("PlatformDataType", name);
}

namespace {

// The name a record field gives for a data type.
std::string candidate_name(const util::doc::Value& v) {
  // A map must carry `name_conf`; without it a warning is logged and KeyError is raised naming the
  // key.
  if (v.is_map()) {
    const auto* name = v.as_map().find("name_conf");
    if (name == nullptr) {
      logger().warning("dict does not identify data type: {}", util::doc::repr(v, 400));
      throw builtin::KeyError("'name_conf'");
    }
    // A non-text name is rendered with repr, so the error message shows what was given.
    return name->is_text() ? name->as_text() : util::doc::repr(*name);
  }
  return v.is_text() ? v.as_text() : util::doc::repr(v);
}

}  // namespace

const CommonDataType* common_data_type_from_doc(const util::doc::Value& v) {
  return &resolve_common_data_type(candidate_name(v));
}

const PlatformDataType* platform_data_type_from_doc(const util::doc::Value& v) {
  return &resolve_platform_data_type(candidate_name(v));
}

MemberDataType member_data_type_from_doc(const util::doc::Value& v) {
  return resolve_member_data_type(candidate_name(v));
}

// A zero of the type's value kind: 0.0 for real types, integer 0 otherwise.
util::Number nonnull_default(const CommonDataType& type) {
  return type.value_kind() == ValueKind::real ? util::Number(0.0) : util::Number(0);
}

// Doubles stay doubles, and every other alternative becomes an Integer.
PureValue to_pure_value(const util::Number& number) {
  return std::visit(
      [](auto x) -> PureValue {
        if constexpr (std::is_same_v<decltype(x), double>) {
          return x;
        } else {
          return Integer(x);
        }
      },
      number.real());
}

util::Number to_number(const PureValue& value) {
  if (const auto* real = std::get_if<double>(&value)) return util::Number(*real);
  const auto& integer = std::get<Integer>(value);
  // Values that fit int64 go as signed; larger ones go as unsigned 64-bit.
  if (const auto i = integer.to_i64()) return util::Number(static_cast<long long>(*i));
  return util::Number(static_cast<unsigned long long>(*integer.to_u64()));
}

}  // namespace revoziz::fw::data::type
