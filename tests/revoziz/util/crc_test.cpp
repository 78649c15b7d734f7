/*
 * Tests the checksum functions: several CRC families and a byte sum. They are checked against
 * fixed values on two short texts, along with their byte layouts and widths, and chaining from
 * legacy start values. Other tests cover mutate_crc writing safety and block checksums into a
 * block's tail. Thousands of random cases are also compared with independent implementations run
 * by a Python script. Some functions return integers and others return little-endian Bytes, which
 * as_u32 turns into integers for comparison.
 */
#include "revoziz/util/crc.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "revoziz/datamodel/types.hpp"
#include "revoziz/exceptions.hpp"
#include "support/subprocess.hpp"

namespace revoziz::util {
namespace {

// Views the string's bytes without copying; the view is valid only while the string's data is.
ByteView text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads the bytes from last to first as a little-endian number, so {0x57, 0x90} gives 0x9057.
std::uint32_t as_u32(const Bytes& b) {
  std::uint32_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

// One function under test, adapted to a uint32 result, with its expected values on "123456789" and
// "abc".
struct CheckCase {
  const char* name;
  std::function<std::uint32_t(ByteView)> function;
  std::uint32_t digits;
  std::uint32_t letters;
};

TEST(Checksums, MatchCheckValuesOnDigitsAndLetters) {
  // The type dispatchers must agree with the class functions: type 0 with GD, 1 with TI and 3 with
  // legacy. calculate_crc must agree with CRCLegacy::crc16.
  const CheckCase cases[] = {
      {"CRCGD::crc32", [](ByteView d) { return as_u32(CRCGD::crc32(d)); }, 0xAFF19057, 0xE1208697},
      {"CRCGD::crc16", [](ByteView d) { return as_u32(CRCGD::crc16(d)); }, 0x9057, 0x8697},
      {"CRCTI::crc16", [](ByteView d) { return CRCTI::crc16(d); }, 0xFEE8, 0xCADB},
      {"CRCLegacy::crc16", [](ByteView d) { return CRCLegacy::crc16(d); }, 0xBB3D, 0x9738},
      {"calculate_crc", [](ByteView d) { return calculate_crc(d); }, 0xBB3D, 0x9738},
      {"CRCLegacy::crc32", [](ByteView d) { return CRCLegacy::crc32(d, 0xFFFFFFFF); }, 0x340BC6D9,
       0xCADBBE3D},
      {"calc_ti_crc16", [](ByteView d) { return calc_ti_crc16(d); }, 0xDD, 0x26},
      {"calc_ti_crc32", [](ByteView d) { return calc_ti_crc32(d); }, 0xCBF43926, 0x352441C2},
      {"calc_pd_crc32", [](ByteView d) { return as_u32(calc_pd_crc32(d)); }, 0xCBF43926,
       0x352441C2},
      {"crc16 type 0", [](ByteView d) { return as_u32(crc16(TYPE_GD, d)); }, 0x9057, 0x8697},
      {"crc16 type 1", [](ByteView d) { return as_u32(crc16(TYPE_TI, d)); }, 0xFEE8, 0xCADB},
      {"crc16 type 3", [](ByteView d) { return as_u32(crc16(TYPE_LEGACY, d)); }, 0xBB3D, 0x9738},
      {"crc32 type 0", [](ByteView d) { return as_u32(crc32(TYPE_GD, d)); }, 0xAFF19057,
       0xE1208697},
      {"crc32 type 3", [](ByteView d) { return as_u32(crc32(TYPE_LEGACY, d)); }, 0x340BC6D9,
       0xCADBBE3D},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.function(text("123456789")), c.digits) << c.name;
    EXPECT_EQ(c.function(text("abc")), c.letters) << c.name;
  }
}

TEST(Checksums, GdBytesAreLittleEndianAndSixteenBitsAreTheLowHalf) {
  EXPECT_EQ(CRCGD::crc32(text("123456789")), (Bytes{0x57, 0x90, 0xF1, 0xAF}));
  // The 16-bit GD value is the low half of the 32-bit one: 0xAFF19057 gives the bytes 57 90.
  EXPECT_EQ(crc16(TYPE_GD, text("123456789")), (Bytes{0x57, 0x90}));
  EXPECT_EQ(crc16(TYPE_TI, text("123456789")), (Bytes{0xE8, 0xFE}));
  // The widths are those of the legacy u16 and u32 types.
  EXPECT_EQ(crc16.width, datamodel::u16.size());
  EXPECT_EQ(crc32.width, datamodel::u32.size());
}

TEST(Checksums, GdUnpaddedWordsAndEmptyData) {
  // GD works on 4-byte words. Eight bytes need no padding, and empty data leaves the register at
  // all ones.
  EXPECT_EQ(as_u32(CRCGD::crc32(text("12345678"))), 0xFEFC54F9u);
  EXPECT_EQ(as_u32(CRCGD::crc32({})), 0xFFFFFFFFu);
  // Padding is with zeros: explicit zeros up to the word give the same value.
  EXPECT_EQ(CRCGD::crc32(text("12345")), CRCGD::crc32(text(std::string_view("12345\0\0\0", 8))));
}

TEST(Checksums, TiByteSumWrapsToZero) {
  // calc_ti_crc16 keeps only the low byte of the byte sum. "abc" sums to 0x126 and checks as 0x26,
  // while 256 ones sum to 256, which wraps to 0.
  const Bytes ones(256, 0x01);
  EXPECT_EQ(calc_ti_crc16(ones), 0);
}

TEST(Checksums, TypesWithoutImplementationRaiseNotImplemented) {
  const struct {
    const CRC* crc;
    int type;
  } cases[] = {{&crc16, 2}, {&crc16, 4}, {&crc16, -1}, {&crc32, 1}, {&crc32, 2}, {&crc32, 7}};
  for (const auto& c : cases)
    EXPECT_THROW((*c.crc)(c.type, text("abc")), builtin::NotImplementedError)
        << c.crc->width << " " << c.type;
  EXPECT_TRUE(is_known_crc_type(0));
  EXPECT_TRUE(is_known_crc_type(1));
  EXPECT_FALSE(is_known_crc_type(3));
}

TEST(Checksums, LegacyStartValuesLoadTheRegisterAsGiven) {
  // Continuing from an intermediate register equals one pass over the joined data.
  const std::uint16_t mid16 = CRCLegacy::crc16(text("1234"), 0);
  EXPECT_EQ(CRCLegacy::crc16(text("56789"), mid16), 0xBB3D);
  const std::uint32_t mid32 = CRCLegacy::crc32(text("1234"), 0xFFFFFFFF);
  EXPECT_EQ(CRCLegacy::crc32(text("56789"), mid32), 0x340BC6D9u);
  const std::uint16_t ti_mid = CRCTI::crc16(text("1234"));
  EXPECT_EQ(CRCTI::crc16(text("56789"), ti_mid), 0xFEE8);
  // calculate_crc continues from a given register the same way; at 808 it throws
  // NotImplementedError when its second argument is 2.
  EXPECT_EQ(calculate_crc(text("56789"), 4, mid16), 0xBB3D);
  // With code 0, the safety CRC is the plain legacy CRC of the data, 0xBB3D here, xored with the
  // mask.
  EXPECT_EQ(calculate_safetycrc(text("123456789"), 0, 0x1234), 0xBB3D ^ 0x1234);
  EXPECT_THROW(calculate_crc(text("1"), 2), builtin::NotImplementedError);
}

TEST(MutateCrc, WritesSafetyThenBlockCrcInLegacyLayout) {
  // Five payload bytes, then four placeholder bytes that mutate_crc overwrites.
  Bytes block = {1, 2, 3, 4, 5, 0xAA, 0xBB, 0xCC, 0xDD};
  const std::uint16_t code = 0x1D0F, mask = 0x5A5A;
  // With safety on, bytes 5 and 6 get the safety CRC of the first five bytes, low byte first.
  // Bytes 7 and 8 then get the legacy CRC of the first seven bytes, so the block CRC covers the
  // safety CRC.
  mutate_crc(block, true, code, mask);
  const std::uint16_t safety = calculate_safetycrc(ByteView(block).first(5), code, mask);
  EXPECT_EQ(block[5], safety & 0xFF);
  EXPECT_EQ(block[6], safety >> 8);
  const std::uint16_t whole = calculate_crc(ByteView(block).first(7));
  EXPECT_EQ(block[7], whole & 0xFF);
  EXPECT_EQ(block[8], whole >> 8);
  // A block that ends in its own CRC checks to zero under the reflected CRC.
  EXPECT_EQ(calculate_crc(block), 0);
}

TEST(MutateCrc, UnsafeBlockKeepsBytesBeforeTheBlockCrc) {
  // With safety off, only the last two bytes are written, with the legacy CRC of the first five.
  Bytes block = {9, 8, 7, 0xAA, 0xBB, 0, 0};
  mutate_crc(block, false, 0x1111, 0x2222);
  EXPECT_EQ(block[3], 0xAA);
  EXPECT_EQ(block[4], 0xBB);
  EXPECT_EQ(calculate_crc(block), 0);
}

TEST(MutateCrc, RefusesBlocksTooShortForTheirChecksums) {
  // A safe block needs at least four bytes and an unsafe one two, so the minimal sizes pass with
  // no payload at all.
  Bytes three(3), one(1), two(2), four(4);
  EXPECT_THROW(mutate_crc(three, true, 0, 0), builtin::ValueError);
  EXPECT_THROW(mutate_crc(one, false, 0, 0), builtin::ValueError);
  EXPECT_NO_THROW(mutate_crc(two, false, 0, 0));
  EXPECT_NO_THROW(mutate_crc(four, true, 0, 0));
}

// Thousands of random inputs against zlib and crcmod run by a Python script.
TEST(Checksums, AgreeWithIndependentImplementationsOnRandomInputs) {
  // The fixed seed makes every run produce the same inputs.
  std::mt19937_64 rng(20261215);
  struct Algorithm {
    const char* name;
    std::uint32_t start_mask;  // zero: the algorithm takes no start value
    std::function<std::uint32_t(std::uint32_t, ByteView)> function;
  };
  const Algorithm algorithms[] = {
      {"gd32", 0xFFFFFFFF, [](std::uint32_t s, ByteView d) { return CRCGD::crc32_update(s, d); }},
      {"ti16", 0xFFFF,
       [](std::uint32_t s, ByteView d) { return CRCTI::crc16(d, static_cast<std::uint16_t>(s)); }},
      {"arc16", 0xFFFF,
       [](std::uint32_t s, ByteView d) {
         return CRCLegacy::crc16(d, static_cast<std::uint16_t>(s));
       }},
      {"legacy32", 0xFFFFFFFF, [](std::uint32_t s, ByteView d) { return CRCLegacy::crc32(d, s); }},
      {"zip32", 0, [](std::uint32_t, ByteView d) { return calc_ti_crc32(d); }},
      {"sum8", 0, [](std::uint32_t, ByteView d) { return std::uint32_t{calc_ti_crc16(d)}; }},
  };
  constexpr int kPerAlgorithm = 700;
  std::ostringstream input;
  std::vector<std::uint32_t> expected;
  std::vector<std::string> labels;
  for (const auto& algorithm : algorithms) {
    for (int i = 0; i < kPerAlgorithm; ++i) {
      // Each input is 0 to 300 random bytes.
      Bytes data(rng() % 301);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      // Every fourth case from the algorithm's usual start value: all ones or zero.
      std::uint32_t start = static_cast<std::uint32_t>(rng()) & algorithm.start_mask;
      if (i % 4 == 0) start = algorithm.start_mask == 0xFFFFFFFF ? 0xFFFFFFFF : 0;
      // Each line holds the name, the start and the data as two hex digits per byte; std::hex
      // stays set on the stream, so every number is written in hex.
      input << algorithm.name << ' ' << std::hex << start << ' ';
      for (auto b : data) input << std::hex << (b >> 4) << (b & 15);
      input << '\n';
      // The expected values are computed here in input order, which is the order the script's
      // result lines must follow.
      expected.push_back(algorithm.function(start, data));
      labels.push_back(std::string(algorithm.name) + " len " + std::to_string(data.size()));
    }
  }
  // The process id keeps the case file's name apart from other runs; the file is removed once the
  // script has run.
  const auto path = std::filesystem::temp_directory_path() /
                    ("crc_cases_" + std::to_string(getpid()) + ".txt");
  std::ofstream(path) << input.str();
  const auto result = revoziz::testing::run_process(
      {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/util/crc_reference.py"},
      path.string());
  std::filesystem::remove(path);
  ASSERT_EQ(result.exit_status, 0);
  std::istringstream lines(result.out);
  std::size_t index = 0;
  // Each result line is parsed as hex. ASSERT_LT stops on extra lines, and the final count check
  // catches missing ones.
  for (std::string line; std::getline(lines, line); ++index) {
    ASSERT_LT(index, expected.size());
    EXPECT_EQ(std::stoul(line, nullptr, 16), expected[index]) << labels[index];
  }
  EXPECT_EQ(index, expected.size());
}

}  // namespace
}  // namespace revoziz::util
