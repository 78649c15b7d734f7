/*
 * Checks that read_image_headers follows the header chain of a flash image. A bootloader header is
 * found by scanning for FWINFO1_MAGIC, its firmware-start address leads to a start record, and
 * that record's pointer leads to the firmware header. gd32_image builds a valid 0x1200-byte chain
 * with little-endian words. The tests then corrupt single words or cut the buffer, showing that
 * each bad link raises InvalidFormatError. Addresses inside the image are flash addresses, turned
 * into offsets by subtracting FLASH.
 */
#include "revoziz/fw/headers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "revoziz/exceptions.hpp"

namespace revoziz::fw {
namespace {

constexpr std::uint64_t FLASH = 0x08000000;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Writes the least significant byte first; at() throws rather than writing past the buffer.
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A bootloader of 4096 bytes with its header at 0x100, firmware from 0x1000 with its header
// at 0x1100.
Bytes gd32_image() {
  Bytes b(0x1200, 0xFF);
  // The bootloader fields follow the magic, up to 0x114: a two-byte little-endian major, then
  // minor, software type, size, firmware start and plugin address.
  put32(b, 0x100, FWINFO1_MAGIC);
  b[0x104] = 0x52;  // major 0x0252
  b[0x105] = 0x02;
  b[0x106] = 7;
  b[0x107] = 0xA5;
  // 0xFFC bytes plus a four-byte CRC give the 0x1000-byte bootloader area checked in the first
  // test.
  put32(b, 0x108, 0xFFC);
  put32(b, 0x10C, FLASH + 0x1000);
  put32(b, 0x110, FLASH + 0x40000);
  // The start record at offset 0x1000 is a word followed by the flash address of the firmware
  // header, which is offset 0x1100.
  put32(b, 0x1000, 0x12345678);
  put32(b, 0x1004, FLASH + 0x1100);
  put32(b, 0x1100, 0xCAFEF00D);
  b[0x1104] = 5;
  b[0x1105] = 3;
  put32(b, 0x1108, 0xFC);
  put32(b, 0x110C, 0x10000);
  put32(b, 0x1110, FLASH + 0x3F000);
  put32(b, 0x1114, 0x800);
  put32(b, 0x1118, FLASH + 0x1201);
  // Eight commit bytes, 0xA0 to 0xA7, close the firmware header at 0x1124.
  for (int i = 0; i < 8; ++i) b[0x111C + i] = static_cast<std::uint8_t>(0xA0 + i);
  return b;
}

TEST(FirmwareHeaders, ReadTheChainOfAGd32Image) {
  const Bytes image = gd32_image();
  const ImageHeaders h = read_image_headers(image, FLASH);
  EXPECT_EQ(h.bootloader_header_offset, 0x100u);
  EXPECT_EQ(h.bootloader.major_id, 0x0252);
  EXPECT_EQ(h.bootloader.minor_id, 7);
  EXPECT_EQ(h.bootloader.sw_type, 0xA5);
  EXPECT_EQ(h.bootloader.bootloader_size_excl_crc, 0xFFCu);
  EXPECT_EQ(h.bootloader.plugin_start_addr, FLASH + 0x40000);
  EXPECT_EQ(h.firmware_start, (FirmwareStart{0x12345678, FLASH + 0x1100}));
  EXPECT_EQ(h.firmware.magic, 0xCAFEF00Du);
  EXPECT_EQ(h.firmware.version_major, 5);
  EXPECT_EQ(h.firmware.version_pre, 3);
  EXPECT_EQ(h.firmware.firmware_size_excl_crc, 0xFCu);
  EXPECT_EQ(h.firmware.plugin_max_size, 0x10000u);
  EXPECT_EQ(h.firmware.settings_start_addr, FLASH + 0x3F000);
  EXPECT_EQ(h.firmware.settings_total_size, 0x800u);
  EXPECT_EQ(h.firmware.entry_function, FLASH + 0x1201);
  EXPECT_EQ(h.firmware.git_commit[7], 0xA7);
  EXPECT_EQ(bootloader_area(image, h.bootloader).size(), 0x1000u);
  const ByteView fw = firmware_area(image, FLASH, h);
  // The firmware area begins at the start record and spans 0xFC plus 4 CRC bytes, which is 0x100.
  // It is a view into the image, not a copy.
  EXPECT_EQ(fw.size(), 0x100u);
  EXPECT_EQ(fw.data(), image.data() + 0x1000);
}

TEST(FirmwareHeaders, MagicStoredBigEndianIsNotFound) {
  Bytes image = gd32_image();
  // The magic's bytes are written in reverse order, so no little-endian match exists; the error
  // names the sought word in hex.
  image[0x100] = 0xFE;
  image[0x101] = 0xCA;
  image[0x102] = 0xBE;
  image[0x103] = 0xEF;
  try {
    BootloaderHeader::from_buffer(ByteView(image).first(4096));
    ADD_FAILURE() << "found a big-endian magic";
  } catch (const InvalidFormatError& e) {
    EXPECT_STREQ(e.what(),
                 "Couldn\u2019t find word 0xFECABEEF in requested data. This normally means that "
                 "an expected pattern was not added in the source file.");
  }
}

TEST(FirmwareHeaders, FindsTheFirstMagicAtAnyByteOffset) {
  // Offset 4096-20 leaves exactly the twenty bytes the header's fields span, so a header ending at
  // the buffer's end still counts.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{0x103}, std::size_t{4096 - 20}}) {
    Bytes area(4096, 0);
    put32(area, at, FWINFO1_MAGIC);
    // This is the low byte of the little-endian major id; its high byte stays zero.
    area[at + 4] = 0x11;
    const auto [header, offset] = BootloaderHeader::from_buffer(area);
    EXPECT_EQ(offset, at);
    EXPECT_EQ(header.major_id, 0x11);
  }
}

TEST(FirmwareHeaders, MagicTooCloseToTheEndCountsAsNone) {
  // With anything from the magic alone up to one byte short of a full header after it, the match
  // cannot hold a header and counts as none.
  for (std::size_t tail = 4; tail < BootloaderHeader::length; ++tail) {
    Bytes area(100, 0);
    area.resize(100 + tail, 0);
    put32(area, 100, FWINFO1_MAGIC);
    EXPECT_THROW(BootloaderHeader::from_buffer(area), InvalidFormatError) << tail;
  }
  EXPECT_THROW(BootloaderHeader::from_buffer({}), InvalidFormatError);
}

TEST(FirmwareHeaders, TruncatedChainsFailCleanly) {
  const Bytes image = gd32_image();
  // The chain is whole once the firmware header at 0x1100 fits. Every shorter prefix must fail and
  // every longer one must parse.
  const std::size_t complete = 0x1100 + FirmwareHeader::length;
  for (std::size_t n = 0; n <= image.size(); ++n) {
    // A copy of exactly n bytes, so that ASan sees any read past it.
    const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < complete) {
      EXPECT_THROW(read_image_headers(cut, FLASH), InvalidFormatError) << n;
    } else {
      EXPECT_NO_THROW(read_image_headers(cut, FLASH)) << n;
    }
  }
}

TEST(FirmwareHeaders, PointersOutsideTheImageAreRefused) {
  // Each case overwrites one pointer of a valid image. A firmware start 4 bytes before the end
  // leaves no room for the start record's two words. A header pointer at offset 0x11DD leaves 35
  // bytes, one short of the firmware header.
  const struct {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {
      {"firmware start below flash", 0x10C, FLASH - 4},
      {"firmware start far beyond", 0x10C, 0xFFFFFFFC},
      {"firmware start at the last bytes", 0x10C, FLASH + 0x1200 - 4},
      {"header pointer zero", 0x1004, 0},
      {"header pointer beyond", 0x1004, FLASH + 0x1200 - 35},
      {"header pointer wraps", 0x1004, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    Bytes image = gd32_image();
    put32(image, c.at, c.value);
    EXPECT_THROW(read_image_headers(image, FLASH), InvalidFormatError) << c.name;
  }
  // Sizes that reach past the image.
  Bytes image = gd32_image();
  ImageHeaders h = read_image_headers(image, FLASH);
  h.bootloader.bootloader_size_excl_crc = 0xFFFFFFFF;
  EXPECT_THROW(bootloader_area(image, h.bootloader), InvalidFormatError);
  // 0x1FD plus the 4-byte CRC runs from 0x1000 to 0x1201, one byte past the image.
  h.firmware.firmware_size_excl_crc = 0x1FD;
  EXPECT_THROW(firmware_area(image, FLASH, h), InvalidFormatError);
  // A position at the top of the 64-bit range must be refused, not wrapped around to the start.
  EXPECT_THROW(FirmwareStart::from_buffer(0xFFFFFFFFFFFFFFFFull, image), InvalidFormatError);
  // The firmware header needs 36 bytes from its offset: with 35 left it fails, with 36 it parses.
  EXPECT_THROW(FirmwareHeader::from_buffer(image.size() - 35, image), InvalidFormatError);
  EXPECT_NO_THROW(FirmwareHeader::from_buffer(image.size() - 36, image));
}

}  // namespace
}  // namespace revoziz::fw
