/*
 * Checks the legacy value types: each Type packs a Value into little-endian bytes and unpacks it
 * back, sub-byte types work on one byte at an index, and fixed-point types scale and truncate
 * toward zero. Values outside the packed width, of the wrong kind or with the wrong byte length
 * raise ValueError or TypeError. Other tests cover inverting a value or its bits, the TYPES table
 * with key lookup, and the 256-entry selector flag table, where the high bit marks inversion and
 * the low seven bits pick the type.
 */
#include "revoziz/datamodel/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {
namespace {

using std::int64_t;
using std::uint64_t;

// One row, checked both ways: pack(value) must give bytes, and unpack(bytes) must give value.
struct PackCase {
  const Type* type;
  Value value;
  Bytes bytes;
};

TEST(LegacyTypes, PackAndUnpackWholeByteTypesLittleEndian) {
  // The fixed-point rows follow from their scale: fp0412 stores value * 4096, so 7.999755859375
  // gives 32767 = FF 7F; fp1616 stores value * 65536, so -0.5 gives 0xFFFF8000 = 00 80 FF FF;
  // fp0824 stores value * 2^24, so 1.5 gives 0x01800000 = 00 00 80 01.
  const PackCase cases[] = {
      {&u8, int64_t{255}, {0xFF}},
      {&i8, int64_t{-128}, {0x80}},
      {&u16, int64_t{0x1234}, {0x34, 0x12}},
      {&i16, int64_t{-2}, {0xFE, 0xFF}},
      {&u32, int64_t{4294967295}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {&i32, int64_t{-2147483648}, {0x00, 0x00, 0x00, 0x80}},
      {&u64, uint64_t{18446744073709551615u}, Bytes(8, 0xFF)},
      {&i64, std::numeric_limits<int64_t>::min(), {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {&fp0412, 7.999755859375, {0xFF, 0x7F}},
      {&fp0412, -8.0, {0x00, 0x80}},
      {&fp1616, 1.0, {0x00, 0x00, 0x01, 0x00}},
      {&fp1616, -0.5, {0x00, 0x80, 0xFF, 0xFF}},
      {&fp0824, 1.5, {0x00, 0x00, 0x80, 0x01}},
      {&str_, std::string("h\xC3\xA9"), {'h', 0xC3, 0xA9}},
      {&bin_, Bytes{1, 2, 3}, {1, 2, 3}},
      {&block, Bytes{9}, {9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->pack(c.value), c.bytes) << c.type->name();
    EXPECT_EQ(c.type->unpack(c.bytes), c.value) << c.type->name();
  }
}

TEST(LegacyTypes, FixedPointTruncatesTowardZero) {
  // Truncation goes toward zero: 1.00001 * 4096 = 4096.04 gives 0x1000, and -4096.04 gives -4096 =
  // 0xF000 rather than -4097; -0.99999 * 65536 = -65535.34 gives -65535 = 0xFFFF0001.
  const PackCase cases[] = {
      {&fp0412, 1.00001, {0x00, 0x10}},
      {&fp0412, -1.00001, {0x00, 0xF0}},
      {&fp0412, 1.0 / 8192 * 3, {0x01, 0x00}},  // 1.5 after scaling: 1, not 2
      {&fp0412, 7.9999, {0xFF, 0x7F}},          // 32767.59 truncates into range
      {&fp1616, -0.99999, {0x01, 0x00, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type->pack(c.value), c.bytes) << c.type->name();
}

TEST(LegacyTypes, PackingOutsideThePackedWidthIsARangeError) {
  const struct {
    const Type* type;
    Value value;
  } cases[] = {
      {&u8, int64_t{256}},
      {&u8, int64_t{-1}},
      {&i8, int64_t{128}},
      {&u16, int64_t{65536}},
      {&i32, int64_t{2147483648}},
      {&u64, int64_t{-1}},
      {&i64, uint64_t{9223372036854775808u}},
      {&fp0412, 8.0},
      {&fp0412, -8.0003},
      {&fp1616, 32768.0},
      {&fp0824, std::nan("")},
      {&fp0824, std::numeric_limits<double>::infinity()},
      {&u4, int64_t{16}},
      {&i4, int64_t{-9}},
  };
  // Sub-byte types have no whole-value pack, so they are checked through the byte-and-index
  // overload; 8.0 * 4096 = 32768 and -8.0003 * 4096 = -32769.2 both fall outside fp0412's 16 bits.
  for (const auto& c : cases) {
    if (c.type->is_sub_byte())
      EXPECT_THROW(c.type->pack(0, 0, c.value), builtin::ValueError) << c.type->name();
    else
      EXPECT_THROW(c.type->pack(c.value), builtin::ValueError) << c.type->name();
  }
  EXPECT_THROW(u8.pack(3.0), builtin::TypeError);
  EXPECT_THROW(str_.pack(int64_t{1}), builtin::TypeError);
}

TEST(LegacyTypes, UnpackingNeedsExactlyTheSize) {
  EXPECT_THROW(u16.unpack(Bytes{1}), builtin::ValueError);
  EXPECT_THROW(u16.unpack(Bytes{1, 2, 3}), builtin::ValueError);
  EXPECT_THROW(utctime.unpack(Bytes{}), builtin::ValueError);
  // Strings must be valid UTF-8: a lone lead byte and an encoded surrogate are both refused.
  EXPECT_THROW(str_.unpack(Bytes{0xC3}), builtin::ValueError);
  EXPECT_THROW(str_.unpack(Bytes{0xED, 0xA0, 0x80}), builtin::ValueError);  // a surrogate
  // bit has no whole-byte unpack and raises TypeError.
  EXPECT_THROW(bit.unpack(Bytes{1}), builtin::TypeError);
}

TEST(LegacyTypes, SubByteTypesWorkOnOneByte) {
  // The index counts in units of the type's width: bit index 3 is mask 0x08, and u4 index 1 is the
  // high nibble, so 0x12 with 0xA becomes 0xA2.
  EXPECT_EQ(bit.pack(0x00, 3, int64_t{1}), 0x08);
  EXPECT_EQ(bit.pack(0xFF, 7, int64_t{0}), 0x7F);
  EXPECT_EQ(bit.unpack(0x08, 3), Value(int64_t{1}));
  EXPECT_EQ(bit.unpack(0x08, 2), Value(int64_t{0}));
  EXPECT_THROW(bit.pack(0, 8, int64_t{1}), builtin::ValueError);
  EXPECT_EQ(u4.pack(0x12, 1, int64_t{0xA}), 0xA2);
  EXPECT_EQ(u4.unpack(0xA2, 1), Value(int64_t{0xA}));
  EXPECT_EQ(u4.unpack(0xA2, 0), Value(int64_t{2}));
  // All sixteen i4 values round-trip through the high nibble while the low nibble 0x0A of 0x5A
  // stays untouched.
  for (int64_t v = -8; v <= 7; ++v) {
    const std::uint8_t packed = i4.pack(0x5A, 1, v);
    EXPECT_EQ(packed & 0x0F, 0x0A);
    EXPECT_EQ(i4.unpack(packed, 1), Value(v));
  }
  // -8 is stored as the two's-complement nibble 1000, i.e. 8.
  EXPECT_EQ(i4.pack(0, 0, int64_t{-8}), 8);
  EXPECT_THROW(u4.pack(Value(int64_t{1})), builtin::TypeError);
}

TEST(LegacyTypes, InvertValue) {
  const struct {
    const Type* type;
    Value value;
    Value inverted;
  } cases[] = {
      {&u16, int64_t{1}, int64_t{65534}},
      {&u8, int64_t{0}, int64_t{255}},
      {&u64, int64_t{0}, uint64_t{18446744073709551615u}},
      {&i16, int64_t{5}, int64_t{-5}},
      {&i64, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() + 1},
      {&u4, int64_t{3}, int64_t{12}},
      {&bit, int64_t{1}, int64_t{0}},
      {&bit, int64_t{0}, int64_t{1}},
      {&bit, int64_t{5}, int64_t{0}},
      {&fp1616, 2.5, -2.5},
      {&bin_, Bytes{0x0F, 0xFF}, Bytes{0xF0, 0x00}},
      {&utctime, UtcTime(std::chrono::seconds(0)), UtcTime(std::chrono::seconds(0xFFFFFFFF))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type->invert_value(c.value), c.inverted) << c.type->name();
}

TEST(LegacyTypes, NegatingTheLowestSignedValueIsARangeError) {
  const struct {
    const Type* type;
    Value value;
  } cases[] = {
      {&i8, int64_t{-128}},
      {&i16, int64_t{-32768}},
      {&i32, int64_t{-2147483648}},
      {&i64, std::numeric_limits<int64_t>::min()},
      {&fp0412, -8.0},
      {&fp1616, -32768.0},
      {&u8, int64_t{256}},  // outside the width before mirroring
  };
  for (const auto& c : cases)
    EXPECT_THROW(c.type->invert_value(c.value), builtin::ValueError) << c.type->name();
}

TEST(LegacyTypes, InvertDataFlipsOnlyTheSelectedBits) {
  // Only the selected bits flip: u4 index 0 turns 0x5A into 0x55 and index 1 turns it into 0xAA,
  // and bit index 6 sets 0x40 in a zero byte.
  EXPECT_EQ(u4.invert_data(0x5A, 0), 0x55);
  EXPECT_EQ(u4.invert_data(0x5A, 1), 0xAA);
  EXPECT_EQ(i4.invert_data(0x5A, 1), 0xAA);
  EXPECT_EQ(bit.invert_data(0x00, 6), 0x40);
  EXPECT_EQ(u16.invert_data(Bytes{0x00, 0x5A}), (Bytes{0xFF, 0xA5}));
}

TEST(LegacyTypes, TimesAreWholeSecondsSinceTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(utctime.unpack(Bytes{0, 0, 0, 0}), Value(UtcTime(sys_days(1970y / 1 / 1))));
  const UtcTime with_fraction = sys_days(2024y / 2 / 29) + hours(13) + milliseconds(999);
  // Packing keeps whole seconds, so the 999 ms are dropped, and unpack returns 13:00:00.
  const Bytes packed = utctime.pack(with_fraction);
  EXPECT_EQ(utctime.unpack(packed), Value(UtcTime(sys_days(2024y / 2 / 29) + hours(13))));
  EXPECT_THROW(utctime.pack(UtcTime(sys_days(1969y / 12 / 31))), builtin::ValueError);
  // Times are unsigned 32-bit seconds since 1970, a count that ends in 2106, so 2107 is out of
  // range just as 1969 is.
  EXPECT_THROW(utctime.pack(UtcTime(sys_days(2107y / 1 / 1))), builtin::ValueError);
  // localtime reads the same seconds as a local date-time and packs it back to them.
  const Value local = localtime.unpack(packed);
  ASSERT_TRUE(std::holds_alternative<LocalTime>(local));
  EXPECT_EQ(localtime.pack(local), packed);
}

TEST(LegacyTypes, ArraysConcatenateOrCutBySize) {
  // Arrays pack by concatenation: [1, 0x0203] gives 01 00 03 02; unpacking cuts by the element
  // size, so 5 bytes do not divide into u16 elements.
  EXPECT_EQ(u16.pack_array({int64_t{1}, int64_t{0x0203}}), (Bytes{1, 0, 3, 2}));
  EXPECT_EQ(u16.unpack_array(Bytes{1, 0, 3, 2}), (std::vector<Value>{int64_t{1}, int64_t{0x0203}}));
  EXPECT_THROW(u16.unpack_array(Bytes{1, 0, 3, 2, 5}), builtin::ValueError);
  // str_ has no fixed size, so the whole buffer unpacks as one value.
  EXPECT_EQ(str_.unpack_array(Bytes{'a', 'b'}), (std::vector<Value>{std::string("ab")}));
  EXPECT_EQ(bin_.pack_array({Bytes{1, 2}}), (Bytes{1, 2}));
  EXPECT_THROW(bit.unpack_array(Bytes{1}), builtin::TypeError);
}

TEST(LegacyTypes, TableSizesRangesAndKinds) {
  EXPECT_EQ(TYPES.size(), 22u);
  for (const auto& entry : TYPES) EXPECT_EQ(entry.key, entry.type->name());
  // The key "time" resolves to utctime, while localtime has no table entry and find_type returns
  // null for it.
  EXPECT_EQ(&type_by_key("time"), &utctime);
  EXPECT_EQ(find_type("localtime"), nullptr);
  EXPECT_THROW(type_by_key("u9"), builtin::KeyError);
  EXPECT_EQ(bit.bit_size(), 1);
  EXPECT_EQ(u4.bit_size(), 4);
  EXPECT_EQ(u16.bit_size(), 16);
  EXPECT_EQ(str_.bit_size(), std::nullopt);
  EXPECT_TRUE(fp0824.is_number());
  EXPECT_FALSE(utctime.is_number());
  EXPECT_FALSE(block.is_number());
  EXPECT_EQ(u64.max_value(), Value(uint64_t{18446744073709551615u}));
  EXPECT_EQ(i8.min_value(), Value(int64_t{-128}));
  EXPECT_EQ(fp0824.max_value(), Value(127.99999994));
  EXPECT_EQ(fp1616.max_value(), Value(32767.999984741));
  // Strings and collections have no numeric range, so min_value and max_value raise ValueError.
  EXPECT_THROW(str_.min_value(), builtin::ValueError);
  EXPECT_THROW(collection.max_value(), builtin::ValueError);
}

TEST(LegacyTypes, SameNameHashesEqualButIsAnotherType) {
  const Type twin{"u8", 1, ValueKind::INTEGER, std::nullopt, std::nullopt, {}};
  // The hash uses the name alone, so twin hashes like u8, while == still tells twin from the
  // table's u8.
  EXPECT_EQ(std::hash<Type>{}(twin), std::hash<Type>{}(u8));
  EXPECT_FALSE(twin == u8);
  EXPECT_TRUE(u8 == *find_type("u8"));
}

TEST(SelectorFlags, EveryFlagHasItsType) {
  const Type* const types[] = {&u8, &i8, &u16, &i16, &u32, &i32, &i4, &bit, &fp1616, &fp0824, &fp0412};
  // The base is the flag's low seven bits: 0 is Disabled, 1 to 11 follow the types array in order,
  // 12 to 127 are Undefined, and bit 7 only marks inversion, so 135 reads as i4 inverted.
  for (int flag = 0; flag < 256; ++flag) {
    const Type* t = FLAG_TO_TYPE[static_cast<std::size_t>(flag)];
    const int base = flag & 0x7F;
    if (base == 0) {
      EXPECT_EQ(t, &type_disabled) << flag;
    } else if (base <= 11) {
      EXPECT_EQ(t, types[base - 1]) << flag;
      // type_to_flag returns the base flag, never an inverted one.
      EXPECT_EQ(type_to_flag(*t), base) << flag;  // always the uninverted flag
    } else {
      EXPECT_EQ(t, &type_undefined) << flag;
    }
    EXPECT_EQ(&flag_to_type(flag), t) << flag;
    EXPECT_EQ(is_type_inverted(flag), flag > 127) << flag;
  }
  EXPECT_EQ(FLAG_TO_TYPE[135], &i4);
  EXPECT_TRUE(is_type_inverted(135));
  EXPECT_EQ(type_to_flag(type_undefined), 0);
  EXPECT_THROW(type_to_flag(type_disabled), builtin::KeyError);
  EXPECT_THROW(type_to_flag(struct_), builtin::KeyError);
  // Integers outside 0 to 255 map to Undefined instead of indexing past the table.
  EXPECT_EQ(&flag_to_type(-1), &type_undefined);
  EXPECT_EQ(&flag_to_type(256), &type_undefined);
}

// Disabled and Undefined test false as a bool, have no size, bit size or range, and raise
// TypeError on pack, unpack and invert; every entry in TYPES tests true.
TEST(SelectorFlags, FalseTypesCountAsFalseAndHaveNoProperties) {
  EXPECT_FALSE(*FLAG_TO_TYPE[12]);
  EXPECT_FALSE(*FLAG_TO_TYPE[128]);
  EXPECT_EQ(type_disabled.name(), "Disabled");
  EXPECT_EQ(type_undefined.name(), "Undefined");
  for (const Type* t : {static_cast<const Type*>(&type_disabled), static_cast<const Type*>(&type_undefined)}) {
    EXPECT_FALSE(*t);
    EXPECT_EQ(t->size(), std::nullopt);
    EXPECT_EQ(t->bit_size(), std::nullopt);
    EXPECT_FALSE(t->range().has_value());
    EXPECT_THROW((void)t->pack(Value(int64_t{1})), builtin::TypeError);
    EXPECT_THROW((void)t->unpack(Bytes{1}), builtin::TypeError);
    EXPECT_THROW((void)t->invert_value(Value(int64_t{1})), builtin::TypeError);
  }
  for (const auto& entry : TYPES) EXPECT_TRUE(*entry.type) << entry.key;
}

}  // namespace
}  // namespace revoziz::datamodel
