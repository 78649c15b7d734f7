/*
 * Tests reading production data records of layouts 0, 2 and 9 from bytes. It covers field-by-field
 * decoding of layout 2, dispatch on the first byte, and refusal of blank, short, unknown and
 * mismatched buffers. It also covers the byte round trip of layout 9 and the hiding of the crypto
 * key in every printed form. put and put_text write little-endian integers and text into a zeroed
 * buffer at fixed offsets to build the layout 2 record, and layout9 fills its buffer with a byte
 * pattern.
 */
#include "revoziz/prod/production_data.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "revoziz/exceptions.hpp"

namespace revoziz::prod {
namespace {

// Writes the low width bytes of value, least significant first; for example, put(b, 22, 650, 2)
// writes 0x8A and then 0x02. at() throws if the field runs past the buffer.
void put(Bytes& b, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
// Copies the text without a terminator, so the slot's remaining bytes stay zero from the buffer's
// initial fill.
void put_text(Bytes& b, std::size_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) b.at(offset + i) = static_cast<std::uint8_t>(text[i]);
}

// A record laid out field by field at the offsets of the bus layout.
Bytes layout2() {
  // 108 bytes is the shortest buffer layout 2 accepts, since 107 bytes is refused.
  Bytes b(108, 0);
  put(b, 0, 2, 1);
  put(b, 1, 0x11, 1);
  put(b, 2, 0x22, 1);
  put_text(b, 3, "SW0650-50");
  put(b, 20, 3, 1);
  put(b, 21, 50, 1);
  put(b, 22, 650, 2);
  put(b, 24, 0x0102, 2);
  put(b, 26, 0x0304, 2);
  put(b, 28, 0xA1B2C3D4, 4);
  put(b, 32, 1700000000, 4);
  put(b, 36, 512345, 4);
  put(b, 40, 0x01020304, 4);
  put_text(b, 44, "orgsw");
  put(b, 62, 7, 2);
  put(b, 64, 25, 2);
  put_text(b, 66, "Factory-17-chars!!");  // all 18 bytes used: no zero
  put_text(b, 84, "B42");
  put(b, 101, 55, 1);
  put(b, 102, 9, 2);
  // The CRC at bytes 104 to 107 reads back as 0xDEADBEEF, and the record is accepted with that
  // value.
  put(b, 104, 0xDEADBEEF, 4);
  return b;
}

TEST(ProductionData, ReadsLayoutTwoFieldByField) {
  const auto p = ProductionData2::from_buffer(layout2());
  EXPECT_EQ(p.structure_type(), 2);
  EXPECT_EQ(p.nurvbus_type1, 0x11);
  EXPECT_EQ(p.nurvbus_type2, 0x22);
  // Text fields come back without their trailing zeros: the product id is 9 bytes from the slot at
  // 3 to 19. The factory field fills its 18 bytes, so it keeps all 18.
  EXPECT_EQ(p.product_id, (Bytes{'S', 'W', '0', '6', '5', '0', '-', '5', '0'}));
  EXPECT_EQ(p.project_ordinal, 3);
  EXPECT_EQ(p.project_minor, 50);
  EXPECT_EQ(p.project_major, 650);
  EXPECT_EQ(p.version_org_prod, 0x0102);
  EXPECT_EQ(p.version_hw, 0x0304);
  EXPECT_EQ(p.purchase_order, 0xA1B2C3D4u);
  EXPECT_EQ(p.production_datetime_raw, 1700000000u);
  EXPECT_EQ(p.device_id, 512345u);
  EXPECT_EQ(p.serial_number, 0x01020304u);
  EXPECT_EQ(p.org_sw_name, (Bytes{'o', 'r', 'g', 's', 'w'}));
  EXPECT_EQ(p.version_org_sw, 7);
  EXPECT_EQ(p.temperature, 25);
  EXPECT_EQ(p.factory.size(), 18u);
  EXPECT_EQ(p.batch_number, (Bytes{'B', '4', '2'}));
  EXPECT_EQ(p.humidity, 55);
  EXPECT_EQ(p.version_test, 9);
  EXPECT_EQ(p.crc, 0xDEADBEEFu);
  // The project combines "SW" with the major 650 and minor 50 read above.
  EXPECT_EQ(p.get_project(), id::Project("SW", 650, 50));
  using namespace std::chrono;
  EXPECT_EQ(p.get_production_datetime(), datamodel::UtcTime(seconds(1700000000)));
  // Layout 2 can be read but not packed.
  EXPECT_THROW(p.pack(), builtin::NotImplementedError);
}

TEST(ProductionData, BlankBuffersAreRefused) {
  // All-0xFF, all-zero and all-0x02 buffers are refused as blank, even the 120-byte one. Two of
  // them start with a type byte other than 2, so the blank check comes before the type-byte check.
  const Bytes cases[] = {Bytes(108, 0xFF), Bytes(120, 0x00), Bytes(108, 0x02)};
  for (const auto& raw : cases) {
    try {
      ProductionData2::from_buffer(raw);
      ADD_FAILURE() << "accepted " << raw.size() << " bytes of " << int(raw[0]);
    } catch (const builtin::ValueError& e) {
      EXPECT_STREQ(e.what(), "Production data is blank.");
    }
  }
}

TEST(ProductionData, ChoosesTheRecordByItsFirstByte) {
  Bytes zero = {0, 7, 7, 7, 0xEE};
  // First byte 0 selects layout 0, which packs back as four zero bytes whatever followed.
  EXPECT_TRUE(std::holds_alternative<ProductionData0>(production_data_from_bytes(zero)));
  EXPECT_EQ(std::get<ProductionData0>(production_data_from_bytes(zero)).pack(), Bytes(4, 0));
  Bytes two = layout2();
  // Bytes beyond the first 108 are ignored, so the record read from 200 bytes equals the one read
  // from 108.
  two.resize(200, 0xAB);
  EXPECT_EQ(std::get<ProductionData2>(production_data_from_bytes(two)),
            ProductionData2::from_buffer(layout2()));
  Bytes nine(116, 0x5C);
  nine[0] = 9;
  EXPECT_TRUE(std::holds_alternative<ProductionData9>(production_data_from_bytes(nine)));
}

// Types 1 and 5 get the "isn't implemented" message, while 0x0A and 0xFF are unknown formats. A
// null message marks a short buffer, refused with any message: empty, three bytes of type 0, 107
// of type 2 and 115 of type 9.
TEST(ProductionData, RefusesUnknownTypesAndShortBuffers) {
  const struct {
    Bytes data;
    const char* message;
  } cases[] = {
      {Bytes(108, 5), "The production data type 5 isn\u2019t implemented."},
      {Bytes{1}, "The production data type 1 isn\u2019t implemented."},
      {Bytes(108, 0x0A), "Unknown format of production data."},
      {Bytes(108, 0xFF), "Unknown format of production data."},
      {Bytes{}, nullptr},
      {Bytes{0, 0, 0}, nullptr},
      {Bytes(107, 2), nullptr},
      {Bytes(115, 9), nullptr},
  };
  for (const auto& c : cases) {
    try {
      production_data_from_bytes(c.data);
      ADD_FAILURE() << "accepted " << c.data.size() << " bytes";
    } catch (const InvalidFormatError& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  // The readers called directly also refuse these lengths.
  EXPECT_THROW(ProductionData0::from_buffer(Bytes(5, 0)), InvalidFormatError);
  EXPECT_THROW(ProductionData9::from_buffer(Bytes(115, 9)), InvalidFormatError);
  EXPECT_THROW(ProductionData2::from_buffer(Bytes{2, 1, 2}), InvalidFormatError);
}

Bytes layout9() {
  Bytes b(116);
  // Byte i is i*7+1 cut to 8 bits, so neighbouring fields differ; for example, byte 8 is 57 and
  // byte 111 is 778 mod 256, which is 10.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  b[0] = 9;
  return b;
}

TEST(ProductionData, LayoutNineRoundTripsItsBytes) {
  const Bytes raw = layout9();
  const auto p = ProductionData9::from_buffer(raw);
  EXPECT_EQ(p.pad, raw[1]);
  EXPECT_EQ(p.ble_addr[0], raw[2]);
  // id_number is bytes 8 to 11, little-endian. Byte 11 is widened to 32 bits before the 24-bit
  // shift so that the shift does not go into the sign bit of int.
  EXPECT_EQ(p.id_number, raw[8] | raw[9] << 8 | raw[10] << 16 | std::uint32_t{raw[11]} << 24);
  EXPECT_EQ(p.hw_version, raw[12] | raw[13] << 8);
  EXPECT_EQ(p.hw_variant, raw[14] | raw[15] << 8);
  // The crypto key starts at byte 16, and calibration_data[63] is byte 111, so the calibration
  // data starts at byte 48.
  EXPECT_TRUE(std::equal(p.crypto_key().begin(), p.crypto_key().end(), raw.begin() + 16));
  EXPECT_EQ(p.calibration_data[63], raw[111]);
  // pack gives back all 116 bytes unchanged.
  EXPECT_EQ(p.pack(), raw);
}

// Each reader checks the type byte of its own layout, so that packing writes back what was read.
TEST(ProductionData, ReadersRefuseARecordOfAnotherLayout) {
  // Each case changes only the type byte of a record that is otherwise long enough, so the refusal
  // comes from the type byte and not from the size.
  const struct {
    Bytes data;
    void (*read)(ByteView);
    const char* message;
  } cases[] = {
      {Bytes{9, 0, 0, 0}, [](ByteView b) { ProductionData0::from_buffer(b); },
       "Production data of type 0 cannot start with type byte 9."},
      {[] { Bytes b = layout9(); b[0] = 2; return b; }(),
       [](ByteView b) { ProductionData9::from_buffer(b); },
       "Production data of type 9 cannot start with type byte 2."},
      {[] { Bytes b = layout9(); b[0] = 0; return b; }(),
       [](ByteView b) { ProductionData9::from_buffer(b); },
       "Production data of type 9 cannot start with type byte 0."},
      {[] { Bytes b = layout2(); b[0] = 9; return b; }(),
       [](ByteView b) { ProductionData2::from_buffer(b); },
       "Production data of type 2 cannot start with type byte 9."},
  };
  for (const auto& c : cases) {
    try {
      c.read(c.data);
      ADD_FAILURE() << c.message;
    } catch (const InvalidFormatError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Layout 0 reads from four bytes starting with 0, but pack writes four zeros, dropping the 1, 2
  // and 3.
  EXPECT_EQ(ProductionData0::from_buffer(Bytes{0, 1, 2, 3}).pack(), (Bytes{0, 0, 0, 0}));
}

TEST(ProductionData, NoPrintedFormShowsTheCryptoKey) {
  Bytes raw = layout9();
  for (std::size_t i = 16; i < 48; ++i) raw[i] = 0xC5;  // a recognisable dummy key
  const auto p = ProductionData9::from_buffer(raw);
  std::ostringstream streamed;
  // Streams the record directly and also through as_base on the dispatcher's variant, so two
  // printing routes go into one string.
  streamed << p << as_base(production_data_from_bytes(raw));
  // describe, operator<< and gtest's printer are checked separately, because each one could format
  // the key differently.
  const std::string forms[] = {p.describe(), streamed.str(), ::testing::PrintToString(p)};
  for (const auto& text : forms) {
    EXPECT_EQ(text.find("C5C5"), std::string::npos) << text;
    EXPECT_EQ(text.find("c5c5"), std::string::npos) << text;
    EXPECT_EQ(text.find("197"), std::string::npos) << text;  // 0xC5 in decimal
    // Each form still shows the key field, with a placeholder in place of its bytes.
    EXPECT_NE(text.find("crypto_key=<hidden>"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace revoziz::prod
