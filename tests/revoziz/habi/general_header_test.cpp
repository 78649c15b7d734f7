/*
 * Tests GeneralHeader, the HABI plug-in header parsed from bytes. The tests cover field decoding,
 * zero-filling of short input, the magic and name checks, the KVID string, whether a plug-in fits
 * an area, cutting a plug-in out of a flat flash image, and reading the header back from files
 * that srec_cat wrote. plugin_image builds a 74-byte little-endian header followed by a 64-byte
 * body of 0xEE, and most tests parse it or change a few bytes of it.
 */
#include "revoziz/habi/general_header.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "revoziz/exceptions.hpp"
#include "revoziz/gen/nurvbus3c/catalogue.hpp"
#include "support/subprocess.hpp"

namespace revoziz::habi {
namespace {

void put(Bytes& b, std::size_t at, std::uint64_t v, std::size_t width) {
  // Writes v little-endian into width bytes starting at offset at. at() throws if the field runs
  // past the buffer.
  for (std::size_t i = 0; i < width; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A plug-in image: the header, then a body.
Bytes plugin_image(std::string_view name = "Crane control") {
  Bytes b(74 + 64, 0xEE);
  // Offsets: magic 0, crc 4, table_length 8, variant 10, version 12, address 14, byte 15, flash
  // size 16, flash start 20, flash crc 24, RAM size 28, RAM start 32, name 36 to 67, major_id 68,
  // minor_id 70, version_major 72, version_pre 73.
  put(b, 0, HABI_MAGIC1, 4);
  put(b, 4, 0x01020304, 4);
  put(b, 8, 74, 2);
  put(b, 10, 2, 2);
  put(b, 12, 3, 2);
  put(b, 14, 0x21, 1);
  put(b, 15, 0, 1);
  put(b, 16, 0x10000, 4);
  put(b, 20, 0x08040000, 4);
  put(b, 24, 0xAABBCCDD, 4);
  put(b, 28, 0x400, 4);
  put(b, 32, 0x20004000, 4);
  // The name is zero-padded to 32 bytes, and a longer name is cut at 32.
  for (std::size_t i = 0; i < 32; ++i) b[36 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
  put(b, 68, 3, 2);
  put(b, 70, 256, 2);
  put(b, 72, 1, 1);
  put(b, 73, 0, 1);
  return b;
}

TEST(HabiHeader, ParsesEveryField) {
  const GeneralHeader h = GeneralHeader::parse(plugin_image());
  EXPECT_EQ(h.crc, 0x01020304u);
  EXPECT_EQ(h.table_length, 74);
  EXPECT_EQ(h.header_variant, 2);
  EXPECT_EQ(h.header_version, 3);
  EXPECT_EQ(h.nurvbus_addr, 0x21);
  EXPECT_EQ(h.flash_size, 0x10000u);
  EXPECT_EQ(h.flash_start_addr, 0x08040000u);
  EXPECT_EQ(h.flash_crc, 0xAABBCCDDu);
  EXPECT_EQ(h.ram_size, 0x400u);
  EXPECT_EQ(h.ram_start_addr, 0x20004000u);
  EXPECT_EQ(h.plugin_name, "Crane control");
  EXPECT_EQ(h.major_id, 3);
  EXPECT_EQ(h.minor_id, 256);
  EXPECT_EQ(h.version_major, 1);
  EXPECT_EQ(h.version_pre, 0);
}

TEST(HabiHeader, PrefixIsFilledUpWithZeros) {
  const Bytes image = plugin_image();
  // With only the first 20 bytes, fields that end by byte 19 read normally, later fields read as
  // zero, and the all-zero name reads as empty.
  const GeneralHeader h = GeneralHeader::parse(ByteView(image).first(20));
  EXPECT_EQ(h.magic1, HABI_MAGIC1);
  EXPECT_EQ(h.crc, 0x01020304u);
  EXPECT_EQ(h.table_length, 74);
  EXPECT_EQ(h.flash_size, 0x10000u);
  EXPECT_EQ(h.flash_start_addr, 0u);
  EXPECT_EQ(h.plugin_name, "");
  EXPECT_EQ(h.major_id, 0);
}

TEST(HabiHeader, RefusesWrongMagicAndBadName) {
  Bytes wrong = plugin_image();
  // Flipping one bit of the first magic byte is enough for the check to fail.
  wrong[0] ^= 1;
  try {
    GeneralHeader::parse(wrong);
    ADD_FAILURE();
  } catch (const builtin::ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid HABI header: Incorrect magic number.");
  }
  EXPECT_THROW(GeneralHeader::parse({}), builtin::ValueError);
  // A name that is not valid UTF-8 is refused with ValueError.
  EXPECT_THROW(GeneralHeader::parse(plugin_image("bad \xC3(")), builtin::ValueError);
  // A name filling all 32 bytes has no terminator and is taken whole.
  const std::string full(32, 'n');
  EXPECT_EQ(GeneralHeader::parse(plugin_image(full)).plugin_name, full);
}

TEST(HabiHeader, KvidIsInNamespacePxWithFourDigitMinor) {
  // major_id 3 and minor_id 256 give PX0003-0256, and version_major 1 gives v01.
  EXPECT_EQ(GeneralHeader::parse(plugin_image()).get_kvid().str(), "PX0003-0256v01");
}

struct Area {
  std::uint32_t area_start;
  std::uint32_t area_size;
};

// The header's flash starts at 0x08040000 with size 0x10000. An area fits only when it starts
// exactly there and is at least that large, so a larger area fits, while a smaller one or a
// shifted start does not.
TEST(HabiHeader, PluginFitsOnlyAnAreaAtItsStartWithRoomEnough) {
  const GeneralHeader h = GeneralHeader::parse(plugin_image());
  const struct {
    Area area;
    bool fits;
  } cases[] = {
      {{0x08040000, 0x20000}, true},
      {{0x08040000, 0x10000}, true},
      {{0x08030000, 0x20000}, false},
      {{0x08040000, 0x8000}, false},
      {{0x08040004, 0x20000}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_supportresponse(c.area, h), c.fits) << std::hex << c.area.area_start << " " << c.area.area_size;
  // Replies that expose their fields through signed accessors.
  struct Reply {
    std::int64_t start, size;
    std::int64_t area_start() const { return start; }
    std::int64_t area_size() const { return size; }
  };
  EXPECT_TRUE(check_supportresponse(Reply{0x08040000, 0x20000}, h));
  // With signed accessors, a negative size fails, and so does a start that equals the flash start
  // only after being cut to 32 bits.
  EXPECT_FALSE(check_supportresponse(Reply{0x08040000, -1}, h));
  EXPECT_FALSE(check_supportresponse(Reply{0x08040000 - (std::int64_t{1} << 32), 0x20000}, h));
  // The bus reply of area 0; variant and version are not compared.
  using gen::nurvbus3c::QueryPluginSupportResponse;
  // The fourth and fifth values are the area start and size.
  const QueryPluginSupportResponse fits(0, 1, 1, 0x08040000, 0x20000, 99, 99);
  const QueryPluginSupportResponse elsewhere(0, 1, 1, 0x08030000, 0x20000, 2, 3);
  const QueryPluginSupportResponse small(0, 1, 1, 0x08040000, 0x8000, 2, 3);
  EXPECT_TRUE(check_supportresponse(fits, h));
  EXPECT_FALSE(check_supportresponse(elsewhere, h));
  EXPECT_FALSE(check_supportresponse(small, h));
}

TEST(HabiHeader, CutsAPluginOutOfAFlatImage) {
  // The header sits 0x40000 bytes into an image based at FLASH, with its 0x40-byte body directly
  // after its 74 bytes.
  constexpr std::uint64_t FLASH = 0x08000000;
  Bytes image(0x40000 + 0x100, 0x00);
  Bytes header = plugin_image();
  put(header, 16, 0x40, 4);                  // flash_size
  put(header, 20, FLASH + 0x40000 + 74, 4);  // body right after the header
  std::copy(header.begin(), header.begin() + 74, image.begin() + 0x40000);
  const PluginCut cut = cut_plugin(image, FLASH, FLASH + 0x40000);
  EXPECT_EQ(cut.header.plugin_name, "Crane control");
  EXPECT_EQ(cut.body.size(), 0x40u);
  // The equal pointer shows that the body is a view into the image, not a copy.
  EXPECT_EQ(cut.body.data(), image.data() + 0x40000 + 74);
  // A header address that leaves only 73 bytes, or one below the image base, is refused.
  EXPECT_THROW(cut_plugin(image, FLASH, FLASH + image.size() - 73), InvalidFormatError);
  EXPECT_THROW(cut_plugin(image, FLASH, FLASH - 1), InvalidFormatError);
  put(image, 0x40000 + 16, 0xFFFFFFFF, 4);  // a body larger than the image
  EXPECT_THROW(cut_plugin(image, FLASH, FLASH + 0x40000), InvalidFormatError);
}

TEST(HabiHeader, ReadsTheHeaderFromAnImageFileWrittenBySrecCat) {
  // The directory name includes the process id so that test runs in parallel do not collide.
  const auto dir = std::filesystem::temp_directory_path() / ("habi_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const Bytes image = plugin_image();
  std::ofstream(dir / "plugin.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  for (const char* format : {"-motorola", "-intel"}) {
    const auto out = dir / (std::string("plugin") + format);
    // srec_cat places the raw image at 0x08040000 and writes S-record and Intel hex files.
    // from_file must read the same header back from each as parsing the raw bytes does.
    const auto result = revoziz::testing::run_process(
        {"srec_cat", (dir / "plugin.bin").string(), "-binary", "-offset", "0x08040000", "-o",
         out.string(), format});
    ASSERT_EQ(result.exit_status, 0);
    EXPECT_EQ(GeneralHeader::from_file(out), GeneralHeader::parse(image)) << format;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace revoziz::habi
