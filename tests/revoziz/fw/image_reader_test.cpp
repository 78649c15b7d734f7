/*
 * Tests read_image and its helpers, which turn Intel HEX, S-record or raw bytes into a FlatImage.
 * A FlatImage holds contiguous data and the address of its first byte. The ProducedImages fixture
 * runs make_images.py once per suite, which writes images with srec_cat and objcopy plus a
 * manifest of expected results; its tests loop over that manifest. The ImageReader tests use short
 * hand-written records instead. The format is chosen from the first line, and gaps between records
 * come back filled with 0xFF.
 */
#include "revoziz/fw/image_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/subprocess.hpp"

namespace revoziz::fw {
namespace {

ByteView text(std::string_view s) {
  // Views the characters in place, so the string must outlive the view; the literals passed here
  // do.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file in binary; a file that cannot be opened yields no bytes.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Images written by srec_cat and objcopy decode to what srec_cat itself reads from them.
class ProducedImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the folder name keeps concurrent runs of the suite apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("image_reader_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const auto result = revoziz::testing::run_process(
        {"python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/fw/make_images.py", dir_.string(), "7"});
    ASSERT_EQ(result.exit_status, 0) << "srec_cat or objcopy failed";
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  struct Case {
    std::string image, expected;
    std::uint64_t low;
  };
  // Rereads the manifest on each call, so it only works between SetUpTestSuite and
  // TearDownTestSuite. Each line holds the image path, the path of the bytes srec_cat reads from
  // it, and the lowest address in hex; reading stops at the first incomplete line.
  static std::vector<Case> cases() {
    std::vector<Case> out;
    std::ifstream manifest(dir_ / "manifest.txt");
    std::string image, expected, low;
    while (manifest >> image >> expected >> low) out.push_back({image, expected, std::stoull(low, nullptr, 16)});
    return out;
  }

  static inline std::filesystem::path dir_;
};

TEST_F(ProducedImages, DecodeToTheBytesAndLowestAddressThatSrecCatReads) {
  const auto all = cases();
  // A floor on the count catches a manifest that was cut short or left empty, which would
  // otherwise let the loop pass without checking anything.
  ASSERT_GE(all.size(), 24u);
  for (const auto& c : all) {
    const FlatImage image = read_image_file(c.image);
    EXPECT_EQ(image.start_address, c.low) << c.image;
    EXPECT_TRUE(image.data == read_file(c.expected)) << c.image;
  }
}

TEST_F(ProducedImages, RefuseARecordWithABadChecksum) {
  for (const auto& c : cases()) {
    Bytes bytes = read_file(c.image);
    // Change the last hex digit of the second record's checksum.
    std::size_t line_end = 0;
    // The first pass finds the first newline; the second starts just past it and finds the end of
    // the second record.
    for (int lines = 0; lines < 2; ++lines) {
      line_end = static_cast<std::size_t>(
          std::find(bytes.begin() + static_cast<std::ptrdiff_t>(line_end) + (lines ? 1 : 0), bytes.end(), '\n') -
          bytes.begin());
    }
    // The checksum's last digit sits just before the newline, or before a carriage return in CRLF
    // files.
    std::size_t digit = line_end - 1;
    while (bytes[digit] == '\r') --digit;
    // '0' becomes '1' and any other digit becomes '0', so the checksum always changes.
    bytes[digit] = bytes[digit] == '0' ? '1' : '0';
    EXPECT_THROW(read_image(bytes), InvalidFormatError) << c.image;
  }
}

TEST(ImageReader, DetectsTextFormatsAndTakesOtherBytesAsRaw) {
  // Only leading whitespace and a byte-order mark are skipped before the first record. A non-text
  // byte inside the first line makes the data raw, while one after that line still leaves it text,
  // for the reader to refuse.
  const struct {
    std::string_view data;
    ImageFormat format;
  } cases[] = {
      {":00000001FF\n", ImageFormat::INTEL_HEX},
      {"\r\n  :00000001FF", ImageFormat::INTEL_HEX},
      {"S9030000FC\n", ImageFormat::SRECORD},
      {"Some text\n", ImageFormat::RAW},
      {"", ImageFormat::RAW},
      {std::string_view("\x00\x20\x00\x20", 4), ImageFormat::RAW},
      // Text from its first line on: what follows is for the reader to refuse.
      {std::string_view(":00000001FF\n\x00", 13), ImageFormat::INTEL_HEX},
      {"\xEF\xBB\xBF:00000001FF\n", ImageFormat::INTEL_HEX},
      {"\xEF\xBB\xBFS9030000FC\n", ImageFormat::SRECORD},
      {":0000\xB5" "0001FF\n", ImageFormat::RAW},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_image_format(text(c.data)), c.format) << c.data;
  const Bytes raw = {0x00, 0x20, 0x00, 0x20, 0xFF};
  // Raw data is kept byte for byte, with start address 0.
  EXPECT_EQ(read_image(raw), (FlatImage{raw, 0}));
}

// A text editor's byte-order mark is skipped; a byte that is not text anywhere after the first
// line makes the file no image at all rather than raw bytes to write to a device.
TEST_F(ProducedImages, SkipAByteOrderMarkAndRefuseAStrayByte) {
  const Bytes bom = {0xEF, 0xBB, 0xBF};
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.image);
    const Bytes plain = read_file(c.image);
    Bytes marked = bom;
    marked.insert(marked.end(), plain.begin(), plain.end());
    // A copy with a byte-order mark must decode to the same image as the plain file.
    EXPECT_EQ(read_image(marked), read_image(plain));

    const auto first_line_end = std::find(plain.begin(), plain.end(), '\n');
    ASSERT_NE(first_line_end, plain.end());
    // This points halfway into the bytes after the first line, so the stray byte lands past the
    // point where the format is detected.
    const auto middle = first_line_end + 1 + (plain.end() - first_line_end - 1) / 2;
    for (const std::uint8_t stray : {std::uint8_t{0xB5}, std::uint8_t{0x00}}) {
      Bytes broken = plain;
      broken.insert(broken.begin() + (middle - plain.begin()), stray);
      EXPECT_THROW(read_image(broken), InvalidFormatError) << int{stray};
      broken.insert(broken.begin(), bom.begin(), bom.end());
      EXPECT_THROW(read_image(broken), InvalidFormatError) << int{stray};
    }
    Bytes trailing = plain;
    trailing.push_back(0xB5);
    // A stray byte at the very end is refused too.
    EXPECT_THROW(read_image(trailing), InvalidFormatError);
  }
}

TEST(ImageReader, ReadsAddressRecordsAndFillsGaps) {
  // Worked examples: the first case's data starts at 0x08000000, and records at offsets 0 and 4
  // leave two 0xFF filler bytes. In the segment case a two-byte record at offset 0xFFFF wraps
  // within the segment, so the image spans all 0x10000 bytes, with 0xBB first and 0xAA last.
  const struct {
    const char* name;
    std::string_view text;
    FlatImage image;
  } cases[] = {
      {"linear base and gap", ":020000040800F2\n:020000001122CB\n:02000400334483\n:00000001FF\n",
       {{0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44}, 0x08000000}},
      {"segment base, offset wraps in the segment", ":020000021000EC\n:02FFFF00AABB9B\n:00000001FF\n",
       {[] {
          Bytes b(0x10000, 0xFF);
          b.front() = 0xBB;
          b.back() = 0xAA;
          return b;
        }(),
        0x10000}},
      {"start records ignored, data after end ignored",
       ":0400000300001234B3\n:04000005080001C12D\n:01001000AB44\n:00000001FF\n:01002000CC13\n",
       {{0xAB}, 0x10}},
      {"S-record header, count and end records",
       "S007000048445220FA\nS208010000112233444C\nS5030001FB\nS804010000FA\nS106000000EEFF0C\n",
       {{0x11, 0x22, 0x33, 0x44}, 0x010000}},
      {"S3 with gap", "S30700000010AA013D\nS30600000014BB2A\n", {{0xAA, 0x01, 0xFF, 0xFF, 0xBB}, 0x10}},
      {"no data", ":00000001FF\n", {{}, 0}},
  };
  // The start address is the lowest data address; with no data the image is empty and starts at 0.
  for (const auto& c : cases) {
    const FlatImage image = read_image(text(c.text));
    EXPECT_EQ(image.start_address, c.image.start_address) << c.name;
    EXPECT_TRUE(image.data == c.image.data) << c.name;
  }
}

TEST(ImageReader, RefusesMalformedRecords) {
  // Every case, from a wrong checksum to a line of another record kind after a valid one, must
  // raise InvalidFormatError rather than yield a partial image.
  const struct {
    const char* name;
    std::string_view text;
  } cases[] = {
      {"hex bad checksum", ":0100000011EF\n"},
      {"hex count too large", ":0500000011EA\n"},
      {"hex too short", ":0000\n"},
      {"hex odd digits", ":01000000110\n"},
      {"hex not hex", ":0100000G11EE\n"},
      {"hex unknown type", ":00000006FA\n"},
      {"hex address record of 1 byte", ":0100000401FA\n"},
      {"hex line without colon", ":0100000011EE\n0100000011EE\n"},
      {"hex beyond 32 bits", ":02000004FFFFFC\n:02FFFF001122CD\n"},
      {"srec bad checksum", "S1050000EEFF0E\n"},
      {"srec count mismatch", "S1060000EEFF0D\n"},
      {"srec reserved S4", "S403000000FC\n"},
      {"srec too short for address", "S30300FC\n"},
      {"srec line not S", "S1050000EEFF0D\nX1050000EEFF0D\n"},
  };
  for (const auto& c : cases) EXPECT_THROW(read_image(text(c.text)), InvalidFormatError) << c.name;
}

TEST(ImageReader, RefusesImagesSpanningMoreThanTheLimit) {
  // Two bytes 4 GiB apart would otherwise need a 4 GiB buffer.
  const std::string_view far = "S30600000000AA4F\nS306FFFFFFFEBB43\n";
  EXPECT_THROW(read_image(text(far)), InvalidFormatError);
  // The second argument caps the span from the lowest to the highest address. Bytes at 0 and 0x10
  // span 17 and are refused; bytes at 0 and 0xF span exactly 16 and are kept, with the 14 between
  // them filled.
  EXPECT_THROW(read_image(text("S30600000000AA4F\nS30600000010BB2E\n"), 16), InvalidFormatError);
  EXPECT_EQ(read_image(text("S30600000000AA4F\nS3060000000FBB2F\n"), 16).data.size(), 16u);
}

TEST(ImageReader, FilesAreReadWithinTheSizeCapOrNotFound) {
  // A missing path raises FileNotFoundError rather than being read as an empty raw image.
  EXPECT_THROW(read_image_file("/nonexistent/image.hex"), builtin::FileNotFoundError);
  revoziz::testing::TempFolder tmp;
  const auto path = tmp.path() / "raw.bin";
  std::ofstream(path, std::ios::binary) << std::string(100, 'x');
  {
    // The archive member-size cap also applies to image files: a cap of 99 refuses the 100-byte
    // file, and once the scope closes the same file reads in full.
    ScopedArchiveLimits limits({.max_member_size = 99});
    EXPECT_THROW(read_image_file(path), InvalidFileError);
  }
  EXPECT_EQ(read_image_file(path).data.size(), 100u);
}

}  // namespace
}  // namespace revoziz::fw
