/*
 * Defines the legacy data types as constant Type objects, together with the functions that turn
 * values into little-endian bytes and back. Each Type carries a table of function pointers.
 * Whole-byte types fill the pack, unpack and invert_data slots; the sub-byte types bit, u4 and i4
 * fill the slots that take a byte and a position. Type's pack, unpack, invert_data and
 * invert_value dispatch through that table and throw TypeError when the slot they need is null.
 * Integer work runs through the 128-bit Wide, so both i64 and u64 values are range-checked without
 * overflow. The file also builds the tables between types and their one-byte selector flags, and
 * the lookup of types by key.
 */
#include "revoziz/datamodel/types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/datetime.hpp"
#include "revoziz/util/le_reader.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::datamodel {

namespace {

using Wide = __int128;  // spans every value from the lowest i64 to the highest u64

// Every range failure is a ValueError naming the offending value as text and the type's name.
[[noreturn]] void range_error(const Type& type, std::string_view what) {
  throw builtin::ValueError(fmt::format("{} is out of range for {}.", what, type.name()));
}

// Decimal text of a Wide, built from the lowest digit up and then reversed. For example, -42 gives
// a magnitude of 42, pushes '2', '4' and then '-', and reverses to "-42".
std::string wide_text(Wide v) {
  const bool negative = v < 0;
  auto magnitude = static_cast<unsigned __int128>(v);
  // Negating in unsigned 128-bit arithmetic wraps modulo 2^128, so even the lowest Wide gets its
  // true magnitude without signed overflow.
  if (negative) magnitude = 0 - magnitude;
  std::string reversed;
  do {
    reversed.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

// Only the two integer alternatives are accepted; a double is a TypeError, not truncated.
// Returning a Wide keeps u64 values above the i64 maximum exact.
Wide integer_of(const Type& type, const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return *u;
  throw builtin::TypeError(fmt::format("{} takes an integer value.", type.name()));
}

// Any numeric alternative is accepted. Large integers may round when converted to double, as the
// language's conversion does.
double real_of(const Type& type, const Value& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*u);
  throw builtin::TypeError(fmt::format("{} takes a number.", type.name()));
}

// Prefers i64 whenever the value fits and uses u64 above it. For example, 2^63 comes back as the
// uint64 9223372036854775808.
Value from_wide(Wide v) {
  if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(v);
  return static_cast<std::uint64_t>(v);
}

// Every caller passes a type with a fixed size, so the dereference holds. A buffer of any other
// length is a ValueError, never a partial read.
void check_size(const Type& type, ByteView data) {
  if (data.size() != *type.size())
    throw builtin::ValueError(fmt::format("{} unpacks exactly {} bytes, not {}.", type.name(),
                                          *type.size(), data.size()));
}

// Limits of the packed form of an n-byte integer.
Wide width_min(std::size_t bytes, bool is_signed) {
  // For 2 bytes this gives -32768 when signed and 0 when unsigned; the matching maxima are 32767
  // and 65535. For 8 unsigned bytes, 1 << 64 still fits in 128 bits, so the maximum is 2^64 - 1.
  return is_signed ? -(Wide{1} << (8 * bytes - 1)) : 0;
}
Wide width_max(std::size_t bytes, bool is_signed) {
  return is_signed ? (Wide{1} << (8 * bytes - 1)) - 1 : (Wide{1} << (8 * bytes)) - 1;
}

// Both the range check and the error text work in Wide. For example, u8 with 256 fails because
// width_max(1, false) is 255, giving "256 is out of range for u8.".
Bytes pack_wide(const Type& type, Wide v, bool is_signed) {
  const std::size_t n = *type.size();
  if (v < width_min(n, is_signed) || v > width_max(n, is_signed)) range_error(type, wide_text(v));
  // In range, the value fits the low 64 bits of its two's complement.
  return util::to_le(static_cast<std::uint64_t>(static_cast<unsigned __int128>(v)), n);
}

// In little-endian order the last byte holds the sign bit, so a set top bit means the value is
// read back by subtracting 2^(8n). For example, i16 bytes FF FF load as 65535, and 65535 - 65536 =
// -1.
Wide unpack_wide(const Type& type, ByteView data, bool is_signed) {
  check_size(type, data);
  Wide v = static_cast<Wide>(util::load_le(data));
  if (is_signed && (data.back() & 0x80)) v -= Wide{1} << (8 * data.size());
  return v;
}

// Signedness is fixed per wrapper, so one function table (UNSIGNED or SIGNED) serves every width;
// the width comes from the type's size.
Bytes pack_unsigned(const Type& t, const Value& v) { return pack_wide(t, integer_of(t, v), false); }
Bytes pack_signed(const Type& t, const Value& v) { return pack_wide(t, integer_of(t, v), true); }
Value unpack_unsigned(const Type& t, ByteView d) { return from_wide(unpack_wide(t, d, false)); }
Value unpack_signed(const Type& t, ByteView d) { return from_wide(unpack_wide(t, d, true)); }

// Fixed point: the scale is 2 to the number of fraction bits.
double fixed_scale(const Type& t) {
  // Types are compared by address, so only the three fixed-point constants are recognised. Any
  // type other than fp0412 and fp1616 gets 2^24, the scale of fp0824.
  if (&t == &fp0412) return 4096.0;
  if (&t == &fp1616) return 65536.0;
  return 16777216.0;
}

// Multiplies by the scale and truncates toward zero. For example, fp0412 with 1.5 scales to 6144
// and packs as that i16. With 8.0 it scales to 32768, which exceeds 32767 and fails. With -8.0 it
// scales to -32768, which fits.
Bytes pack_fixed(const Type& t, const Value& v) {
  const double scaled = real_of(t, v) * fixed_scale(t);
  const std::size_t n = *t.size();
  // Checked as a real before any conversion: NaN and infinities fail here too.
  const double truncated = std::trunc(scaled);
  // Converting an out-of-range double to an integer is undefined behaviour, hence the check on the
  // double. The negated conjunction also fails when either comparison is false, which is the case
  // for NaN.
  if (!(truncated >= static_cast<double>(width_min(n, true)) &&
        truncated <= static_cast<double>(width_max(n, true))))
    range_error(t, fmt::format("{}", real_of(t, v)));
  return pack_wide(t, static_cast<Wide>(static_cast<std::int64_t>(truncated)), true);
}

// Sign-extends first, then divides. For example, fp0412 bytes 00 18 unpack to 6144, and 6144 /
// 4096 = 1.5.
Value unpack_fixed(const Type& t, ByteView d) {
  return static_cast<double>(static_cast<std::int64_t>(unpack_wide(t, d, true))) / fixed_scale(t);
}


// The text's bytes are packed as they are, with no terminator or length prefix. str has no fixed
// size, so any length is accepted once the text passes the UTF-8 check.
Bytes pack_str(const Type& t, const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  if (!s) throw builtin::TypeError(fmt::format("{} takes a text.", t.name()));
  if (!util::is_valid_utf8(*s)) throw builtin::ValueError("The text is not valid UTF-8.");
  return Bytes(s->begin(), s->end());
}

// All the given bytes form one text; nothing is trimmed or split.
Value unpack_str(const Type&, ByteView d) {
  if (!util::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()))) throw builtin::ValueError("The bytes are not valid UTF-8.");
  return std::string(d.begin(), d.end());
}

// Used by bin and by the structural types block, array, union, struct and collection. It accepts
// only the Bytes alternative and returns it unchanged.
Bytes pack_passthrough(const Type& t, const Value& v) {
  const auto* b = std::get_if<Bytes>(&v);
  if (!b) throw builtin::TypeError(fmt::format("{} takes bytes.", t.name()));
  return *b;
}

Value unpack_passthrough(const Type&, ByteView d) { return Bytes(d.begin(), d.end()); }

// Whole seconds since the epoch of a date-time, the fraction dropped.
std::int64_t epoch_seconds(const Type& t, const Value& v) {
  if (const auto* utc = std::get_if<UtcTime>(&v))
    return std::chrono::floor<std::chrono::seconds>(*utc).time_since_epoch().count();
  if (const auto* local = std::get_if<LocalTime>(&v)) {
    const auto placed = util::local_to_sys(std::chrono::floor<std::chrono::seconds>(*local));
    if (!placed) range_error(t, "The local date-time");
    return placed->time_since_epoch().count();
  }
  throw builtin::TypeError(fmt::format("{} takes a date-time.", t.name()));
}

// The packed form is 4 unsigned bytes of seconds, so only 0 to 4294967295 fit. Both time and
// localtime pack this way and differ only in how they unpack.
Bytes pack_time(const Type& t, const Value& v) {
  const std::int64_t secs = epoch_seconds(t, v);
  if (secs < 0 || secs > 0xFFFFFFFFll) range_error(t, fmt::format("{} s", secs));
  return util::to_le(static_cast<std::uint32_t>(secs), 4);
}

std::uint32_t unpack_u32(const Type& t, ByteView d) {
  check_size(t, d);
  return static_cast<std::uint32_t>(util::load_le(d));
}

Value unpack_utc(const Type& t, ByteView d) {
  return UtcTime(std::chrono::seconds(unpack_u32(t, d)));
}

// localtime_r splits the seconds into local calendar fields in the process's time zone. Because
// tm_year counts from 1900 and tm_mon from 0, both are shifted before the LocalTime is rebuilt.
Value unpack_local(const Type& t, ByteView d) {
  const std::time_t secs = unpack_u32(t, d);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) range_error(t, "The time stamp");
  using namespace std::chrono;
  const local_days day{year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                       static_cast<unsigned>(tm.tm_mday)};
  return LocalTime(day + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec));
}

// Sub-byte positions for a bit are 0 to 7; anything else is a ValueError before any shift.
void check_bit_index(const Type& t, int index) {
  if (index < 0 || index > 7)
    throw builtin::ValueError(fmt::format("Bit index {} of {} is not 0 to 7.", index, t.name()));
}

// Any nonzero integer sets the bit, and zero clears it. For example, byte 0x00 with index 3 and
// value 5 gives 0x08.
std::uint8_t pack_bit(const Type& t, std::uint8_t byte, int index, const Value& v) {
  check_bit_index(t, index);
  const auto mask = static_cast<std::uint8_t>(1u << index);
  return integer_of(t, v) != 0 ? static_cast<std::uint8_t>(byte | mask)
                               : static_cast<std::uint8_t>(byte & ~mask);
}

Value unpack_bit(const Type& t, std::uint8_t byte, int index) {
  check_bit_index(t, index);
  return std::int64_t{(byte >> index) & 1};
}

// The odd flag selects the high nibble.
std::uint8_t put_nibble(std::uint8_t byte, int odd, unsigned nibble) {
  return odd % 2 ? static_cast<std::uint8_t>((byte & 0x0F) | nibble << 4)
                 : static_cast<std::uint8_t>((byte & 0xF0) | nibble);
}
unsigned get_nibble(std::uint8_t byte, int odd) { return odd % 2 ? byte >> 4 : byte & 0x0Fu; }

// Only 0 to 15 are accepted; a value outside that range is a ValueError naming the value.
std::uint8_t pack_u4(const Type& t, std::uint8_t byte, int odd, const Value& v) {
  const Wide value = integer_of(t, v);
  if (value < 0 || value > 15) range_error(t, wide_text(value));
  return put_nibble(byte, odd, static_cast<unsigned>(value));
}

Value unpack_u4(const Type&, std::uint8_t byte, int odd) {
  return std::int64_t{get_nibble(byte, odd)};
}

// Signed nibbles in two's complement: 0..7 as themselves, -8..-1 as 8..15.
std::uint8_t pack_i4(const Type& t, std::uint8_t byte, int odd, const Value& v) {
  const Wide value = integer_of(t, v);
  if (value < -8 || value > 7) range_error(t, wide_text(value));
  return put_nibble(byte, odd, static_cast<unsigned>(value) & 0x0Fu);
}

// Reverses pack_i4, so 13 reads back as 13 - 16 = -3.
Value unpack_i4(const Type&, std::uint8_t byte, int odd) {
  const auto n = static_cast<std::int64_t>(get_nibble(byte, odd));
  return n >= 8 ? n - 16 : n;
}

// Zero becomes 1, and every other integer becomes 0.
Value invert_bit_value(const Type& t, const Value& v) {
  return std::int64_t{integer_of(t, v) == 0 ? 1 : 0};
}

// Mirrors a u4 value within 0 to 15; for example, 3 gives 12. The value is not range-checked here.
Value invert_nibble_value(const Type& t, const Value& v) {
  return from_wide(integer_of(t, v) ^ 15);
}

// Double bounds stay doubles, while integer bounds go through make_integer. The u64 maximum
// therefore stays uint64, and every other integer bound comes back as int64.
Value bound_value(const Bound& b) {
  return std::visit([](auto x) -> Value {
    if constexpr (std::is_same_v<decltype(x), double>) return x;
    else return make_integer(x);
  }, b);
}

// The positional slots stay null, so calling the byte-and-position overloads on these types throws
// TypeError. Inverting the data always flips every byte.
constexpr TypeFunctions whole(Bytes (*pack)(const Type&, const Value&),
                              Value (*unpack)(const Type&, ByteView),
                              Value (*invert_value)(const Type&, const Value&)) {
  return {pack, unpack, nullptr, nullptr, &general_invert_data, nullptr, invert_value};
}

// The whole-byte slots stay null, so a sub-byte type cannot pack or unpack a byte buffer on its
// own.
constexpr TypeFunctions sub_byte(std::uint8_t (*pack)(const Type&, std::uint8_t, int, const Value&),
                                 Value (*unpack)(const Type&, std::uint8_t, int),
                                 std::uint8_t (*invert_data)(const Type&, std::uint8_t, int),
                                 Value (*invert_value)(const Type&, const Value&)) {
  return {nullptr, nullptr, pack, unpack, nullptr, invert_data, invert_value};
}

constexpr auto UNSIGNED = whole(&pack_unsigned, &unpack_unsigned, &invert_value_unsigned);
constexpr auto SIGNED = whole(&pack_signed, &unpack_signed, &invert_value_signed);
// Fixed-point types share the signed integer packing code but invert by negating the real value.
constexpr auto FIXED = whole(&pack_fixed, &unpack_fixed, &invert_value_signed);
constexpr auto PASSTHROUGH = whole(&pack_passthrough, &unpack_passthrough, &general_invert_value);

constexpr Range int_range(std::int64_t lo, std::int64_t hi) { return {Bound{lo}, Bound{hi}}; }

constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();

}  // namespace

// Values below 2^63 always come back as int64, so each integer has a single alternative there. For
// example, 5u gives int64 5, while 2^63 stays uint64.
Value make_integer(std::int64_t v) { return v; }
Value make_integer(std::uint64_t v) {
  if (v <= static_cast<std::uint64_t>(I64_MAX)) return static_cast<std::int64_t>(v);
  return v;
}

// Sized types report 8 bits per byte. Unsized types report their declared bit count: 1 for bit, 4
// for u4 and i4, and none for str, bin and the structural types.
std::optional<int> Type::bit_size() const noexcept {
  if (size_) return static_cast<int>(*size_ * 8);
  return declared_bit_size_;
}

// The types constructed without a range here (str, bin, time, localtime and the structural types)
// throw ValueError.
Value Type::min_value() const {
  if (!range_) throw builtin::ValueError(fmt::format("{} has no range.", name_));
  return bound_value(range_->min);
}

Value Type::max_value() const {
  if (!range_) throw builtin::ValueError(fmt::format("{} has no range.", name_));
  return bound_value(range_->max);
}

Bytes Type::pack(const Value& value) const {
  if (!functions_.pack)
    throw builtin::TypeError(fmt::format("{} packs into a byte at a position.", name_));
  return functions_.pack(*this, value);
}

Value Type::unpack(ByteView data) const {
  if (!functions_.unpack)
    throw builtin::TypeError(fmt::format("{} unpacks from a byte at a position.", name_));
  return functions_.unpack(*this, data);
}

std::uint8_t Type::pack(std::uint8_t byte, int position, const Value& value) const {
  if (!functions_.pack_bits)
    throw builtin::TypeError(fmt::format("{} is not a sub-byte type.", name_));
  return functions_.pack_bits(*this, byte, position, value);
}

Value Type::unpack(std::uint8_t byte, int position) const {
  if (!functions_.unpack_bits)
    throw builtin::TypeError(fmt::format("{} is not a sub-byte type.", name_));
  return functions_.unpack_bits(*this, byte, position);
}

// Each element is packed, and thereby range-checked, separately. An empty list gives empty bytes
// without any check, even for a type that cannot pack.
Bytes Type::pack_array(const std::vector<Value>& values) const {
  // For bin and str, packing the pieces one after another is packing the whole at once.
  Bytes out;
  for (const auto& v : values) {
    const Bytes packed = pack(v);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// Cuts the data into pieces of the type's size. A short last piece is passed at its real length,
// so check_size throws ValueError on it. For example, u16 with 5 bytes yields two values and then
// fails on the final byte. Empty data gives an empty vector.
std::vector<Value> Type::unpack_array(ByteView data) const {
  if (this == &bin_ || this == &str_) return {unpack(data)};
  if (!size_ || *size_ == 0 || is_sub_byte())
    throw builtin::TypeError(fmt::format("{} has no array form.", name_));
  std::vector<Value> out;
  for (std::size_t pos = 0; pos < data.size(); pos += *size_)
    out.push_back(unpack(data.subspan(pos, std::min(*size_, data.size() - pos))));
  return out;
}

Bytes Type::invert_data(ByteView data) const {
  if (!functions_.invert_data)
    throw builtin::TypeError(fmt::format("{} inverts a byte at a position.", name_));
  return functions_.invert_data(*this, data);
}

std::uint8_t Type::invert_data(std::uint8_t byte, int position) const {
  if (!functions_.invert_bits)
    throw builtin::TypeError(fmt::format("{} is not a sub-byte type.", name_));
  return functions_.invert_bits(*this, byte, position);
}

Value Type::invert_value(const Value& value) const {
  if (!functions_.invert_value) throw builtin::TypeError(fmt::format("{} has no values.", name_));
  return functions_.invert_value(*this, value);
}

// Flips every bit of every byte, so 0x0F becomes 0xF0.
Bytes general_invert_data(const Type&, ByteView data) {
  Bytes out(data.begin(), data.end());
  for (auto& b : out) b ^= 0xFF;
  return out;
}

// Toggles the one bit at the index and leaves the rest of the byte alone.
std::uint8_t bit_invert_data(const Type& type, std::uint8_t byte, int index) {
  check_bit_index(type, index);
  return static_cast<std::uint8_t>(byte ^ (1u << index));
}

// Toggles the selected nibble, so 0xAB with an odd flag gives 0x5B.
std::uint8_t x4_invert_data(const Type&, std::uint8_t byte, int odd) {
  return static_cast<std::uint8_t>(byte ^ (odd % 2 ? 0xF0 : 0x0F));
}

// Packs the value, flips the bytes and unpacks them, so it fails wherever any of those three steps
// fails for the type.
Value general_invert_value(const Type& type, const Value& value) {
  return type.unpack(type.invert_data(type.pack(value)));
}

// Mirrors the value against the type's maximum. For example, u8 10 gives 255 - 10 = 245, and for
// u64 the maximum stays exact in Wide.
Value invert_value_unsigned(const Type& type, const Value& value) {
  type.pack(value);  // the value must fit before it is mirrored
  return from_wide(integer_of(type, type.max_value()) - integer_of(type, value));
}

// Negation; the result must fit the packed form, so the lowest value has no inverse.
Value invert_value_signed(const Type& type, const Value& value) {
  Value negated;
  if (type.value_kind() == ValueKind::REAL) {
    negated = -real_of(type, value);
  } else {
    negated = from_wide(-integer_of(type, value));
  }
  // Both packs serve only as checks, and their bytes are discarded. For example, i8 -128 negates
  // to 128, which the second pack rejects.
  type.pack(value);
  type.pack(negated);
  return negated;
}

// Sub-byte types have no byte size; the 1 or 4 is the declared bit count that bit_size reports.
constinit const Type bit{"bit", std::nullopt, ValueKind::INTEGER, int_range(0, 1), 1,
                         sub_byte(&pack_bit, &unpack_bit, &bit_invert_data, &invert_bit_value)};
constinit const Type u4{"u4", std::nullopt, ValueKind::INTEGER, int_range(0, 15), 4,
                        sub_byte(&pack_u4, &unpack_u4, &x4_invert_data, &invert_nibble_value)};
constinit const Type i4{"i4", std::nullopt, ValueKind::INTEGER, int_range(-8, 7), 4,
                        sub_byte(&pack_i4, &unpack_i4, &x4_invert_data, &invert_nibble_value)};
// The sizes set the packed width used by pack_wide and check_size. The ranges equal the limits
// that width_min and width_max compute, and they feed min_value and max_value.
constinit const Type u8{"u8", 1, ValueKind::INTEGER, int_range(0, 255), std::nullopt, UNSIGNED};
constinit const Type i8{"i8", 1, ValueKind::INTEGER, int_range(-128, 127), std::nullopt, SIGNED};
constinit const Type u16{"u16", 2, ValueKind::INTEGER, int_range(0, 65535), std::nullopt, UNSIGNED};
constinit const Type i16{"i16", 2, ValueKind::INTEGER, int_range(-32768, 32767), std::nullopt, SIGNED};
constinit const Type u32{"u32", 4, ValueKind::INTEGER, int_range(0, 4294967295), std::nullopt,
                         UNSIGNED};
constinit const Type i32{"i32", 4, ValueKind::INTEGER, int_range(-2147483648, 2147483647),
                         std::nullopt, SIGNED};
// The upper bound is a uint64 because it lies above the i64 maximum.
constinit const Type u64{"u64", 8, ValueKind::INTEGER,
                         Range{Bound{std::int64_t{0}}, Bound{std::numeric_limits<std::uint64_t>::max()}},
                         std::nullopt, UNSIGNED};
constinit const Type i64{"i64", 8, ValueKind::INTEGER, int_range(I64_MIN, I64_MAX), std::nullopt,
                         SIGNED};
// The upper ends of the two wider ranges are the decimals as the definitions have always
// written them, slightly below the exact largest values.
constinit const Type fp0412{"fp0412", 2, ValueKind::REAL, Range{Bound{-8.0}, Bound{7.999755859375}},
                            std::nullopt, FIXED};
constinit const Type fp0824{"fp0824", 4, ValueKind::REAL, Range{Bound{-128.0}, Bound{127.99999994}},
                            std::nullopt, FIXED};
constinit const Type fp1616{"fp1616", 4, ValueKind::REAL,
                            Range{Bound{-32768.0}, Bound{32767.999984741}}, std::nullopt, FIXED};
// With no size, unpack_array treats a str or bin buffer as one value rather than splitting it.
constinit const Type str_{"str", std::nullopt, ValueKind::TEXT, std::nullopt, std::nullopt,
                          whole(&pack_str, &unpack_str, &general_invert_value)};
constinit const Type bin_{"bin", std::nullopt, ValueKind::BYTES, std::nullopt, std::nullopt,
                          PASSTHROUGH};
constinit const Type utctime{"time", 4, ValueKind::DATETIME, std::nullopt, std::nullopt,
                             whole(&pack_time, &unpack_utc, &general_invert_value)};
constinit const Type localtime{"localtime", 4, ValueKind::DATETIME, std::nullopt, std::nullopt,
                               whole(&pack_time, &unpack_local, &general_invert_value)};
constinit const Type block{"block", std::nullopt, ValueKind::UNDEFINED, std::nullopt, std::nullopt,
                           PASSTHROUGH};
constinit const Type array{"array", std::nullopt, ValueKind::UNDEFINED, std::nullopt, std::nullopt,
                           PASSTHROUGH};
constinit const Type union_{"union", std::nullopt, ValueKind::UNDEFINED, std::nullopt, std::nullopt,
                            PASSTHROUGH};
constinit const Type struct_{"struct", std::nullopt, ValueKind::UNDEFINED, std::nullopt,
                             std::nullopt, PASSTHROUGH};
constinit const Type collection{"collection", std::nullopt, ValueKind::UNDEFINED, std::nullopt,
                                std::nullopt, PASSTHROUGH};

// Maps each key to its constant. No entry has the key of localtime, so find_type returns null for
// it.
constinit const std::array<TypeEntry, 22> TYPES = {{
    {"bit", &bit},       {"u4", &u4},         {"i4", &i4},         {"u8", &u8},
    {"i8", &i8},         {"u16", &u16},       {"i16", &i16},       {"u32", &u32},
    {"i32", &i32},       {"u64", &u64},       {"i64", &i64},       {"fp0412", &fp0412},
    {"fp0824", &fp0824}, {"fp1616", &fp1616}, {"str", &str_},      {"bin", &bin_},
    {"time", &utctime},  {"block", &block},   {"array", &array},   {"union", &union_},
    {"struct", &struct_}, {"collection", &collection},
}};

// Stand for flag 0 and for flags that name no type, so that flag_to_type never returns null.
constinit const FalseType type_disabled{"Disabled"};
constinit const FalseType type_undefined{"Undefined"};

namespace {
// Flag n from 1 to 11 selects FLAG_TYPES[n - 1], so this order fixes the meaning of every flag
// number.
constexpr std::array<const Type*, 11> FLAG_TYPES{&u8,  &i8,  &u16,    &i16,    &u32,   &i32,
                                                 &i4,  &bit, &fp1616, &fp0824, &fp0412};

// Bit 7 is ignored. For example, 0x83 has base 3 and gives u16, while 0x80 gives type_disabled;
// bases 12 to 127 give type_undefined.
constexpr std::array<const Type*, 256> make_flag_table() {
  std::array<const Type*, 256> table{};
  for (std::size_t flag = 0; flag < table.size(); ++flag) {
    const std::size_t base = flag & 0x7F;
    if (base == 0) table[flag] = &type_disabled;
    else if (base <= FLAG_TYPES.size()) table[flag] = FLAG_TYPES[base - 1];
    else table[flag] = &type_undefined;
  }
  return table;
}

// type_undefined maps to 0 and FLAG_TYPES[i] maps to i + 1. A type outside these twelve, such as
// u4, u64 or type_disabled, has no flag.
constexpr util::ConstMap<const Type*, std::uint8_t, 12> make_type_flags() {
  util::ConstMap<const Type*, std::uint8_t, 12> map{};
  map.items[0] = {&type_undefined, 0};
  for (std::size_t i = 0; i < FLAG_TYPES.size(); ++i)
    map.items[i + 1] = {FLAG_TYPES[i], static_cast<std::uint8_t>(i + 1)};
  return map;
}
}  // namespace

constinit const std::array<const Type*, 256> FLAG_TO_TYPE = make_flag_table();
constinit const util::ConstMap<const Type*, std::uint8_t, 12> TYPE_TO_FLAG = make_type_flags();

std::uint8_t type_to_flag(const Type& type) {
  if (const auto* flag = TYPE_TO_FLAG.find(&type)) return *flag;
  throw builtin::KeyError(fmt::format("Type {} has no selector flag.", type.name()));
}

// Negative flags and flags of 256 or more give type_undefined instead of throwing.
const Type& flag_to_type(std::int64_t flag) noexcept {
  if (flag < 0 || flag >= static_cast<std::int64_t>(FLAG_TO_TYPE.size())) return type_undefined;
  return *FLAG_TO_TYPE[static_cast<std::size_t>(flag)];
}

// A linear search over the 22 entries that returns null when no key matches.
const Type* find_type(std::string_view key) noexcept {
  for (const auto& entry : TYPES)
    if (entry.key == key) return entry.type;
  return nullptr;
}

const Type& type_by_key(std::string_view key) {
  if (const Type* t = find_type(key)) return *t;
  throw builtin::KeyError(fmt::format("No legacy type {}.", util::quoted_literal(key)));
}

}  // namespace revoziz::datamodel
