/*
 * Tests the data-type layer: the thirteen registered common types, the platform type usize, the
 * sub-byte bit and nibble helpers, value-select codes, text formatters, and the Integer and range
 * helpers. The main test replays a reference table of pack, unpack and invert lines. It compares
 * bytes as lowercase hex and values with same_value, so integer versus real, the sign of zero and
 * NaN all count. Other tests pin edge values directly: fixed-point rounding, range limits,
 * overflow refused as ValueError, and lookups by name. Two tests attach a MemoryHandler to the
 * revoziz.fw.data.type logger to check what failed resolutions log.
 */
#include "revoziz/fw/data/type/data_type.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/number.hpp"

namespace revoziz::fw::data::type {
namespace {

// Turns each pair of hex digits into a byte; an odd trailing digit is dropped because the loop
// needs two characters, and a pair starting with a non-hex digit makes std::stoul throw.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes each byte high nibble first in lowercase, so 0xA2 gives "a2", the form the table's
// expected column is compared against.
std::string hex_of(const Bytes& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0xF]);
  }
  return out;
}

// A value of the reference table: decimal integers, or reals as hexadecimal floats; none when
// the integer lies outside what Integer holds (those cannot be passed in at all).
std::optional<PureValue> parse_value(const std::string& text) {
  // Text holding p or x is a hexadecimal float, which strtod reads exactly; nan, inf and -inf also
  // go to strtod.
  if (text.find_first_of("px") != std::string::npos || text == "nan" || text == "inf" ||
      text == "-inf") {
    return PureValue(std::strtod(text.c_str(), nullptr));
  }
  const bool negative = text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // errno must be cleared first because strtoull only sets it on failure; a magnitude above
  // UINT64_MAX sets ERANGE and yields no value.
  errno = 0;
  const auto magnitude = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  if (negative) {
    // A negative Integer reaches down to INT64_MIN, so a magnitude up to 2^63 fits and anything
    // larger makes negative_of return nothing.
    const auto v = Integer::negative_of(magnitude);
    if (!v) return std::nullopt;
    return PureValue(*v);
  }
  return PureValue(Integer(magnitude));
}

// Values of different kinds never match, so integer 1 and real 1.0 differ. Reals match when both
// are NaN, or when they are equal with the same sign bit, so 0.0 and -0.0 differ.
bool same_value(const PureValue& a, const PureValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    return (std::isnan(*x) && std::isnan(y)) || (*x == y && std::signbit(*x) == std::signbit(y));
  }
  return std::get<Integer>(a) == std::get<Integer>(b);
}

// The table that Python's struct and round produced (scalar_reference.py); a ctest check keeps
// it equal to what the script computes.
TEST(CommonDataType, PackUnpackAndInvertAgreeWithTheReferenceTable) {
  // REVOZIZ_SOURCE_DIR is a string literal, joined to the relative path by literal concatenation.
  std::ifstream in(REVOZIZ_SOURCE_DIR "/tests/revoziz/fw/data/type/scalar_reference.txt");
  ASSERT_TRUE(in) << "reference table missing";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    std::string op, name, input, expected;
    // Each line holds four whitespace-separated fields: operation, type name, input and expected
    // result; unpack inputs and pack results are hex bytes.
    fields >> op >> name >> input >> expected;
    const auto* type = CommonDataType::by_name(name);
    ASSERT_NE(type, nullptr);
    if (op == "unpack") {
      const auto want = parse_value(expected);
      // An unpack line's expected value must parse, or the test stops at that line.
      ASSERT_TRUE(want.has_value());
      EXPECT_TRUE(same_value(type->unpack(hex(input)), *want)) << to_text(type->unpack(hex(input)));
      ++checked;
      continue;
    }
    const auto value = parse_value(input);
    if (!value) {
      // Outside every C++ integer; Python refuses it as well.
      EXPECT_EQ(expected, "error");
      continue;
    }
    if (op == "pack") {
      if (expected == "error") {
        EXPECT_THROW(type->pack(*value), builtin::ValueError);
      } else {
        // A packed result is compared as hex text, so an expected field such as "0200" means byte
        // 0x00 then 0x02.
        EXPECT_EQ(hex_of(type->pack(*value)), expected);
      }
    } else if (op == "invert") {
      if (expected == "error") {
        EXPECT_THROW(type->invert(*value), builtin::ValueError);
      } else {
        // The expected inverted value is dereferenced without a check, so a non-error invert line
        // must give a value within Integer.
        EXPECT_TRUE(same_value(type->invert(*value), *parse_value(expected)));
      }
    } else {
      FAIL() << "unknown operation";
    }
    ++checked;
  }
  // Fails if no line was checked, so an empty table cannot pass.
  EXPECT_GT(checked, 0);
}

// fp0412 has 12 fraction bits, so one unit is 1/4096. 1/8192 is half a unit and rounds to even 0;
// 3/8192 is 1.5 units and rounds to 2, bytes "0200"; -3/8192 rounds to -2, bytes "feff".
TEST(CommonDataType, FixedPointRoundsHalfToEvenAndRefusesTheOverflowingTie) {
  EXPECT_EQ(T_FP0412.pack(1.0 / 8192), hex("0000"));
  EXPECT_EQ(T_FP0412.pack(3.0 / 8192), hex("0200"));
  EXPECT_EQ(T_FP0412.pack(-1.0 / 8192), hex("0000"));
  EXPECT_EQ(T_FP0412.pack(-3.0 / 8192), hex("feff"));
  // 7.999755859375 is 32767/4096, the largest value, stored as 0x7fff; -8.0 is -32768 units,
  // stored as 0x8000.
  EXPECT_EQ(T_FP0412.pack(7.999755859375), hex("ff7f"));
  EXPECT_EQ(T_FP0412.pack(-8.0), hex("0080"));
  EXPECT_EQ(T_FP0412.pack(Integer(-8)), hex("0080"));
  // 7.9999 times 4096 is about 32767.6, which rounds to 32768 and leaves the 16-bit range; Integer
  // 8 likewise scales to 32768.
  EXPECT_THROW(T_FP0412.pack(7.9999), builtin::ValueError);
  EXPECT_THROW(T_FP0412.pack(Integer(8)), builtin::ValueError);
  // Non-finite values and magnitudes far beyond any fixed-point range, including ±9.3e18 just past
  // the int64 range, must throw on pack and fail validation for every fixed-point type.
  const double edges[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          9.3e18,
                          -9.3e18};
  for (const auto* t : TYPES_FIXEDPOINT) {
    for (double v : edges) {
      EXPECT_THROW(t->pack(v), builtin::ValueError) << t->name_conf() << " " << v;
      EXPECT_FALSE(t->validate_literal(v));
    }
    // The extremes of Integer also overflow once scaled, whether unsigned or negative.
    EXPECT_THROW(t->pack(Integer(UINT64_MAX)), builtin::ValueError);
    EXPECT_THROW(t->pack(Integer(INT64_MIN)), builtin::ValueError);
  }
  // fp1616 bytes 00 00 01 00 are 65536 units, or 1.0; bytes 00 80 ff ff are 0xffff8000, or -32768
  // units, giving -0.5.
  EXPECT_EQ(T_FP1616.unpack(hex("00000100")), PureValue(1.0));
  EXPECT_EQ(T_FP1616.unpack(hex("0080ffff")), PureValue(-0.5));
  EXPECT_EQ(T_FP0824.unpack(hex("ffffff7f")), PureValue(2147483647.0 / 16777216));
}

// The cases show that integer types refuse a real even when it is whole (3.0) and that fixed-point
// types accept an integer (7). The range is checked on the value itself, so 7.99985 fails although
// it rounds into 16 bits.
TEST(CommonDataType, ValidateLiteralNeedsAPackableValueWithinTheRange) {
  const struct {
    const CommonDataType* type;
    PureValue value;
    bool valid;
  } cases[] = {
      {&T_U8, Integer(255), true},
      {&T_U8, Integer(256), false},
      {&T_U8, Integer(-1), false},
      {&T_U8, 3.0, false},
      {&T_I8, Integer(-128), true},
      {&T_I64, Integer(INT64_MIN), true},
      {&T_U64, Integer(UINT64_MAX), true},
      {&T_I64, Integer(UINT64_MAX), false},
      {&T_BIN, Integer(0), true},
      {&T_UTF8, Integer(256), false},
      {&T_FP0412, -8.0, true},
      {&T_FP0412, 7.999755859375, true},
      // Packs (rounds to 32767) but lies above the type's maximum.
      {&T_FP0412, 7.99985, false},
      {&T_FP0412, Integer(7), true},
      {&T_FP1616, -32768.0, true},
      {&T_FP1616, -32768.00001, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->validate_literal(c.value), c.valid)
        << c.type->name_conf() << " " << to_text(c.value);
  }
}

// Unsigned, bin and utf8 inverts flip every bit within the width (1 gives 65534 for u16, 0x0F
// gives 0xF0 for bin), while signed inverts negate (5 gives -5).
TEST(CommonDataType, InvertFollowsEachTypesRuleAndNeverOverflows) {
  EXPECT_EQ(T_U16.invert(Integer(1)), PureValue(Integer(65534)));
  EXPECT_EQ(T_I16.invert(Integer(5)), PureValue(Integer(-5)));
  EXPECT_EQ(T_U64.invert(Integer(0)), PureValue(Integer(UINT64_MAX)));
  EXPECT_EQ(T_I64.invert(Integer(INT64_MAX)), PureValue(Integer(-INT64_MAX)));
  EXPECT_EQ(T_BIN.invert(Integer(0x0F)), PureValue(Integer(0xF0)));
  EXPECT_EQ(T_UTF8.invert(Integer(1)), PureValue(Integer(254)));
  // Negating the lowest value of a signed type leaves its range.
  for (const auto* t : {&T_I8, &T_I16, &T_I32, &T_I64}) {
    EXPECT_THROW(t->invert(t->value_min()), builtin::ValueError) << t->name_conf();
  }
  // Inputs outside the type's range, or of the real kind, throw ValueError; fixed-point types have
  // no invert at all and throw TypeError instead.
  EXPECT_THROW(T_U8.invert(Integer(256)), builtin::ValueError);
  EXPECT_THROW(T_U8.invert(2.0), builtin::ValueError);
  for (const auto* t : TYPES_FIXEDPOINT) {
    EXPECT_FALSE(t->has_invert());
    EXPECT_THROW(t->invert(1.0), builtin::TypeError);
  }
}

// get_array_size multiplies the element byte size by the count, so three u16 take 6 bytes. It
// throws rather than wrapping: UINT64_MAX / 4 elements of 8 bytes would exceed uint64.
TEST(CommonDataType, ArraysPackBackToBackAndRefuseAShortTail) {
  EXPECT_EQ(T_U16.get_array_size(3), 6u);
  EXPECT_EQ(T_U8.get_array_size(0), 0u);
  EXPECT_EQ(T_U64.get_byte_size(), 8u);
  EXPECT_THROW(T_U64.get_array_size(UINT64_MAX / 4), builtin::ValueError);
  const std::vector<PureValue> values{Integer(1), Integer(0x1234), Integer(0xFFFF)};
  // Elements pack little-endian back to back, so 0x1234 becomes bytes 34 12.
  const auto packed = T_U16.pack_array(values);
  EXPECT_EQ(packed, hex("01003412ffff"));
  EXPECT_EQ(T_U16.unpack_array(packed), values);
  EXPECT_TRUE(T_U16.unpack_array({}).empty());
  // Five bytes are not a whole number of u16 elements, so the array unpack throws. A single unpack
  // needs exactly the byte size and refuses both one and three bytes.
  EXPECT_THROW(T_U16.unpack_array(hex("0100341200")), builtin::ValueError);
  EXPECT_THROW(T_U16.unpack(hex("01")), builtin::ValueError);
  EXPECT_THROW(T_U16.unpack(hex("010203")), builtin::ValueError);
}

// Each row pins one registered type's config, C, C alias, C suffix and Rust names, its width,
// whether it is scalar, its value kind and its range as text; the size assertion makes these rows
// the whole registry.
TEST(CommonDataType, RegistryHoldsTheThirteenTypesWithTheirNames) {
  const struct {
    const CommonDataType* type;
    const char* name, *name_c, *alias_c, *suffix_c, *name_rust;
    int bits;
    bool scalar;
    ValueKind kind;
    const char* min, *max;
  } cases[] = {
      {&T_U8, "u8", "uint8_t", "", "U", "u8", 8, true, ValueKind::integer, "0", "255"},
      {&T_I8, "i8", "int8_t", "", "", "i8", 8, true, ValueKind::integer, "-128", "127"},
      {&T_U16, "u16", "uint16_t", "", "U", "u16", 16, true, ValueKind::integer, "0", "65535"},
      {&T_I16, "i16", "int16_t", "", "", "i16", 16, true, ValueKind::integer, "-32768", "32767"},
      {&T_U32, "u32", "uint32_t", "", "UL", "u32", 32, true, ValueKind::integer, "0", "4294967295"},
      {&T_I32, "i32", "int32_t", "", "L", "i32", 32, true, ValueKind::integer, "-2147483648",
       "2147483647"},
      {&T_U64, "u64", "uint64_t", "", "ULL", "u64", 64, true, ValueKind::integer, "0",
       "18446744073709551615"},
      {&T_I64, "i64", "int64_t", "", "LL", "i64", 64, true, ValueKind::integer,
       "-9223372036854775808", "9223372036854775807"},
      {&T_FP0412, "fp0412", "fix0412_t", "int16_t", "", "I4F12", 16, true, ValueKind::real,
       "-8.0", "7.999755859375"},
      {&T_FP0824, "fp0824", "fix0824_t", "int32_t", "", "I8F24", 32, true, ValueKind::real,
       "-128.0", "127.99999994039536"},
      {&T_FP1616, "fp1616", "fix1616_t", "int32_t", "", "I16F16", 32, true, ValueKind::real,
       "-32768.0", "32767.99998474121"},
      {&T_UTF8, "utf8", "uint8_t", "", "U", "u8", 8, false, ValueKind::integer, "0", "255"},
      {&T_BIN, "bin", "uint8_t", "", "U", "u8", 8, false, ValueKind::integer, "0", "255"},
  };
  ASSERT_EQ(CommonDataType::registry().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommonDataType::by_name(c.name), c.type);
    EXPECT_EQ(c.type->name_conf(), c.name);
    EXPECT_EQ(c.type->name_c(), c.name_c);
    EXPECT_EQ(c.type->alias_c(), c.alias_c);
    EXPECT_EQ(c.type->suffix_c(), c.suffix_c);
    EXPECT_EQ(c.type->name_rust(), c.name_rust);
    EXPECT_EQ(c.type->size_bits(), c.bits);
    EXPECT_EQ(c.type->scalar(), c.scalar);
    EXPECT_EQ(c.type->value_kind(), c.kind);
    EXPECT_TRUE(c.type->is_numeric());
    EXPECT_EQ(to_text(c.type->value_min()), c.min);
    EXPECT_EQ(to_text(c.type->value_max()), c.max);
    EXPECT_EQ(c.type->str(), std::string("CommonDataType[") + c.name + "]");
  }
  // Lookup is by the exact config name, so a platform type name and a capitalised name both return
  // null.
  EXPECT_EQ(CommonDataType::by_name("usize"), nullptr);
  EXPECT_EQ(CommonDataType::by_name("U8"), nullptr);
}

// The level is lowered to DEBUG so the debug refusal is recorded, then reset with nullopt. The
// handler is removed before the records are read, so the list is fixed to the three calls above.
TEST(DataTypeResolution, UnknownNamesAreLoggedAndRefused) {
  auto handler = std::make_shared<util::logging::MemoryHandler>();
  auto& logger = util::logging::get_logger("revoziz.fw.data.type");
  logger.set_level(util::logging::DEBUG);
  logger.add_handler(handler);
  EXPECT_THROW(resolve_common_data_type("u9"), builtin::ValueError);
  EXPECT_THROW(resolve_member_data_type("u9"), builtin::ValueError);
  EXPECT_THROW(resolve_platform_data_type("u8"), builtin::ValueError);
  logger.remove_handler(handler);
  logger.set_level(std::nullopt);
  const auto records = handler->records();
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records[0].level, util::logging::DEBUG);
  EXPECT_EQ(records[0].message, "Not the name of a known CommonDataType: u9.");
  EXPECT_EQ(records.back().message, "Not the name of a known PlatformDataType: u8.");

  // Successful resolutions return the registered objects themselves, compared by address;
  // resolve_member_data_type chooses the platform or common alternative by name.
  EXPECT_EQ(&resolve_common_data_type("fp1616"), &T_FP1616);
  EXPECT_EQ(&resolve_platform_data_type("usize"), &T_USIZE);
  EXPECT_EQ(std::get<const PlatformDataType*>(resolve_member_data_type("usize")), &T_USIZE);
  EXPECT_EQ(std::get<const CommonDataType*>(resolve_member_data_type("u8")), &T_U8);
}

// Record fields take a type name or a map whose name_conf names the type; an unknown name and a
// plain integer both throw ValueError.
TEST(DataTypeResolution, RecordFieldsTakeNamesAndMapsWithAName) {
  using util::doc::Map;
  using util::doc::Value;
  EXPECT_EQ(common_data_type_from_doc(Value("u16")), &T_U16);
  EXPECT_EQ(common_data_type_from_doc(Value(Map{{"name_conf", "fp0824"}, {"size_bits", 32}})),
            &T_FP0824);
  EXPECT_EQ(platform_data_type_from_doc(Value("usize")), &T_USIZE);
  EXPECT_EQ(std::get<const PlatformDataType*>(member_data_type_from_doc(Value("usize"))),
            &T_USIZE);
  EXPECT_THROW(common_data_type_from_doc(Value("u9")), builtin::ValueError);
  EXPECT_THROW(common_data_type_from_doc(Value(8)), builtin::ValueError);

  auto handler = std::make_shared<util::logging::MemoryHandler>();
  auto& logger = util::logging::get_logger("revoziz.fw.data.type");
  logger.add_handler(handler);
  // A map without a name passes the key error on rather than a validation failure.
  EXPECT_THROW(common_data_type_from_doc(Value(Map{{"size_bits", 8}})), builtin::KeyError);
  logger.remove_handler(handler);
  const auto records = handler->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, util::logging::WARNING);
  // rfind at position 0 tests that the message starts with the prefix, whatever text of the map
  // follows it.
  EXPECT_EQ(records[0].message.rfind("dict does not identify data type: ", 0), 0u);
}

// nonnull_default is zero in the type's own value kind; it equals Number(0) either way, so is_real
// is what tells real from integer.
TEST(DataTypeResolution, DefaultsAndNumbersKeepTheValueKind) {
  for (const auto* t : CommonDataType::registry()) {
    const auto zero = nonnull_default(*t);
    EXPECT_EQ(zero.is_real(), t->value_kind() == ValueKind::real) << t->name_conf();
    EXPECT_EQ(zero, util::Number(0));
  }
  // Conversions between Number and PureValue keep integer versus real and the full span from
  // INT64_MIN to UINT64_MAX.
  EXPECT_EQ(to_pure_value(util::Number(1.0)), PureValue(1.0));
  EXPECT_EQ(to_pure_value(util::Number(-1)), PureValue(Integer(-1)));
  EXPECT_EQ(to_pure_value(util::Number(18446744073709551615ULL)), PureValue(Integer(UINT64_MAX)));
  EXPECT_TRUE(to_number(PureValue(Integer(UINT64_MAX))).as_uint64() == UINT64_MAX);
  EXPECT_TRUE(to_number(PureValue(Integer(INT64_MIN))).as_int64() == INT64_MIN);
  EXPECT_TRUE(to_number(PureValue(0.5)).is_real());
}

// common_type maps a word size in bytes to the unsigned type of that width (1, 2 and 8 give u8,
// u16 and u64) and throws KeyError for a size with no such type, such as 3.
TEST(PlatformDataType, UsizeStandsForTheCommonTypeOfTheWordSize) {
  EXPECT_EQ(&T_USIZE.common_type(1), &T_U8);
  EXPECT_EQ(&T_USIZE.common_type(2), &T_U16);
  EXPECT_EQ(&T_USIZE.common_type(WORD_SIZE_32BIT), &T_U32);
  EXPECT_EQ(&T_USIZE.common_type(8), &T_U64);
  EXPECT_THROW(T_USIZE.common_type(3), builtin::KeyError);
  EXPECT_EQ(T_USIZE.name_rust(), "usize");
  EXPECT_EQ(T_USIZE.value_kind(), ValueKind::integer);
  EXPECT_EQ(T_USIZE.str(), "PlatformDataType[usize]");
  EXPECT_EQ(PlatformDataType::by_name("usize"), &T_USIZE);
  EXPECT_FALSE(T_UNDEFINED.is_numeric());
  EXPECT_FALSE(T_DISABLED.is_numeric());
}

TEST(SubByte, BitsAndNibblesChangeOnlyTheirOwnPart) {
  // The flag true selects the high nibble and false the low one: writing 0xA into 0x12 gives 0xA2
  // or 0x1A.
  EXPECT_EQ(pack_u4(0x12, true, 0xA), 0xA2);
  EXPECT_EQ(pack_u4(0x12, false, 0xA), 0x1A);
  EXPECT_EQ(unpack_u4(0xA2, true), 0xA);
  EXPECT_EQ(unpack_u4(0xA2, false), 2);
  // pack_bit sets or clears a single bit at the given position: a non-zero value such as 5 at bit
  // 7 gives 0x80, and 0 at bit 0 turns 0xFF into 0xFE.
  EXPECT_EQ(pack_bit(0x00, 7, 5), 0x80);
  EXPECT_EQ(pack_bit(0xFF, 0, 0), 0xFE);
  EXPECT_EQ(unpack_bit(0x80, 7), 1);
  EXPECT_EQ(unpack_bit(0x7F, 7), 0);
  EXPECT_EQ(invert_bit(0), 1);
  EXPECT_EQ(invert_bit(7), 0);
  // invert_nibble flips all four bits, so 3 (0011) becomes 12 (1100).
  EXPECT_EQ(invert_nibble(3), 12);
  EXPECT_EQ(T_U4.invert(0), 15);
  // Bit positions outside 0 to 7 and nibble values outside 0 to 15 unsigned, or -8 to 7 signed,
  // throw ValueError.
  EXPECT_THROW(pack_bit(0, 8, 1), builtin::ValueError);
  EXPECT_THROW(unpack_bit(0, -1), builtin::ValueError);
  EXPECT_THROW(pack_u4(0, true, 16), builtin::ValueError);
  EXPECT_THROW(pack_u4(0, true, -1), builtin::ValueError);
  EXPECT_THROW(pack_i4(0, true, 8), builtin::ValueError);
  EXPECT_THROW(pack_i4(0, true, -9), builtin::ValueError);
  EXPECT_EQ(T_BIT.value_max(), 1);
  EXPECT_EQ(T_I4.value_min(), -8);
}

// Every signed nibble value is packed into each half of 0x5A and read back, checking that invert
// stays within -8 to 7 and undoes itself.
TEST(SubByte, SignedNibblesRoundTripTheirWholeRange) {
  for (std::int64_t v = -8; v <= 7; ++v) {
    for (bool odd : {false, true}) {
      const auto byte = pack_i4(0x5A, odd, v);
      EXPECT_EQ(unpack_i4(byte, odd), v);
      // The other half is kept.
      EXPECT_EQ(unpack_u4(byte, !odd), unpack_u4(0x5A, !odd));
      EXPECT_EQ(T_I4.unpack(T_I4.pack(0, odd, v), odd), v);
    }
    const auto inverted = T_I4.invert(v);
    EXPECT_GE(inverted, -8);
    EXPECT_LE(inverted, 7);
    EXPECT_EQ(T_I4.invert(inverted), v);
  }
  // -8 is 1000 in four-bit two's complement, so it lands as 0x08 in the low half and reads back
  // from 0x80 in the high half.
  EXPECT_EQ(pack_i4(0, false, -8), 0x08);
  EXPECT_EQ(unpack_i4(0x80, true), -8);
}

// Codes 0 to 11 map to types, and adding THRESHOLD_INVERSION gives the same type marked inverted;
// type_to_vsflag maps back to the plain code.
TEST(DataTypeSets, ValueSelectCodesAndFixedSets) {
  const struct {
    int code;
    const SimpleDataType* type;
  } codes[] = {{0, &T_DISABLED}, {1, &T_U8},     {2, &T_I8},      {3, &T_U16},
               {4, &T_I16},      {5, &T_U32},    {6, &T_I32},     {7, &T_I4},
               {8, &T_BIT},      {9, &T_FP1616}, {10, &T_FP0824}, {11, &T_FP0412}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    const auto plain = vsflag_to_type(c.code);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->type, c.type);
    EXPECT_FALSE(plain->inverted);
    const auto inverted = vsflag_to_type(c.code + THRESHOLD_INVERSION);
    ASSERT_TRUE(inverted);
    EXPECT_EQ(inverted->type, c.type);
    EXPECT_TRUE(inverted->inverted);
    EXPECT_EQ(type_to_vsflag(c.type), c.code);
  }
  // Codes that map to nothing give an empty result, and a type without a code, such as u64, has no
  // flag.
  for (int code : {-1, 12, 127, 140, 255}) EXPECT_FALSE(vsflag_to_type(code)) << code;
  EXPECT_EQ(type_to_vsflag(&T_U64), std::nullopt);

  // Across the whole registry, the device-log set is exactly the scalar types not stored as fixed
  // point, and the fixed-point set is exactly those stored as fixed point.
  for (const auto* t : CommonDataType::registry()) {
    const bool devlog = t->storage() != CommonDataType::Storage::fixed_point && t->scalar();
    EXPECT_EQ(contains_type(TYPES_DEVLOG, t), devlog) << t->name_conf();
    EXPECT_EQ(contains_type(TYPES_FIXEDPOINT, t),
              t->storage() == CommonDataType::Storage::fixed_point);
  }
}

TEST(DataTypeText, FormattersAndLiterals) {
  // Binary and hexadecimal formatters zero-pad to the type's full width, and C literals append the
  // type's suffix, with none for i8.
  EXPECT_EQ(T_U8.get_binary_string_formatter()(Integer(5)), "0b00000101");
  EXPECT_EQ(T_U16.get_hexadecimal_string_formatter()(Integer(255)), "0x00ff");
  EXPECT_EQ(T_U64.get_hexadecimal_string_formatter()(Integer(UINT64_MAX)), "0xffffffffffffffff");
  EXPECT_EQ(T_U32.compose_c_literal(Integer(5)), "5UL");
  EXPECT_EQ(T_I8.compose_c_literal(Integer(-5)), "-5");
  EXPECT_EQ(T_FP1616.compose_c_literal(0.5), "0.5");
  // The rows show real_text keeping .0 on whole numbers and the sign of -0.0, and switching to
  // exponent form at 1e16 and for 1e-5 while 0.0001 stays plain.
  const struct {
    double value;
    const char* text;
  } reals[] = {{1.0, "1.0"},          {0.5, "0.5"},          {-0.0, "-0.0"},
               {1e16, "1e+16"},       {1e-5, "1e-05"},       {0.0001, "0.0001"},
               {123456789012345.0, "123456789012345.0"},     {5e-324, "5e-324"},
               {1.5e300, "1.5e+300"}, {-2.25, "-2.25"},      {0.1, "0.1"}};
  for (const auto& r : reals) EXPECT_EQ(real_text(r.value), r.text);
  EXPECT_EQ(real_text(std::nan("")), "nan");
  EXPECT_EQ(real_text(-std::numeric_limits<double>::infinity()), "-inf");
}

// Widths must lie between 1 and 64, so 0, -1 and 65 throw. Fixed-point bounds are the signed
// bounds divided by 2 to the fraction bits, so 32767/4096 gives 7.999755859375.
TEST(RangeFunctions, SpanEveryWidthUpTo64Bits) {
  EXPECT_EQ(unsigned_max(64), Integer(UINT64_MAX));
  EXPECT_EQ(unsigned_max(1), Integer(1));
  EXPECT_EQ(signed_min(64), Integer(INT64_MIN));
  EXPECT_EQ(signed_max(64), Integer(INT64_MAX));
  EXPECT_EQ(signed_min(4), Integer(-8));
  EXPECT_EQ(signed_fixed_point_min(4, 12), -8.0);
  EXPECT_EQ(signed_fixed_point_max(4, 12), 7.999755859375);
  EXPECT_EQ(signed_fixed_point_max(16, 16), 2147483647.0 / 65536);
  for (int bits : {0, -1, 65}) {
    EXPECT_THROW(unsigned_max(bits), builtin::ValueError);
    EXPECT_THROW(signed_min(bits), builtin::ValueError);
  }
}

TEST(Integer, ArithmeticStaysWithinTheRange) {
  // 2^63 is an Integer; only the i64 type refuses it.
  EXPECT_EQ(Integer(INT64_MIN).negated(), Integer(std::uint64_t{1} << 63));
  EXPECT_EQ(Integer(INT64_MAX).negated(), Integer(-INT64_MAX));
  // Negation yields nullopt when the result leaves Integer's span of INT64_MIN to UINT64_MAX;
  // UINT64_MAX has no negative counterpart.
  EXPECT_EQ(Integer(UINT64_MAX).negated(), std::nullopt);
  EXPECT_EQ(Integer(0).negated(), Integer(0));
  // minus works across the signed and unsigned halves, so INT64_MAX minus INT64_MIN is exactly
  // UINT64_MAX, and results past either end give nullopt.
  EXPECT_EQ(Integer(UINT64_MAX).minus(Integer(-1)), std::nullopt);
  EXPECT_EQ(Integer(INT64_MIN).minus(Integer(1)), std::nullopt);
  EXPECT_EQ(Integer(-5).minus(Integer(-7)), Integer(2));
  EXPECT_EQ(Integer(5).minus(Integer(7)), Integer(-2));
  EXPECT_EQ(Integer(-1).minus(Integer(INT64_MAX)), Integer(INT64_MIN));
  EXPECT_EQ(Integer(INT64_MAX).minus(Integer(INT64_MIN)), Integer(UINT64_MAX));
  // Ordering compares the true values, so every negative sorts below every value in the unsigned
  // half.
  EXPECT_LT(Integer(INT64_MIN), Integer(-1));
  EXPECT_LT(Integer(-1), Integer(0));
  EXPECT_LT(Integer(INT64_MAX), Integer(UINT64_MAX));
  // to_u64 and to_i64 return nothing when the value does not fit the target type.
  EXPECT_EQ(Integer(-1).to_u64(), std::nullopt);
  EXPECT_EQ(Integer(UINT64_MAX).to_i64(), std::nullopt);
  EXPECT_EQ(Integer(INT64_MIN).to_i64(), INT64_MIN);
  EXPECT_EQ(Integer(INT64_MIN).str(), "-9223372036854775808");
}

}  // namespace
}  // namespace revoziz::fw::data::type
