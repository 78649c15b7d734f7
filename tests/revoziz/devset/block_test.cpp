/*
 * Checks how a devset Block combines its data with a byte mask. Each case covers whether the block
 * writes whole, whether it is skipped, and what merge_with returns against the device's bytes. It
 * also covers Write::skipped for a fully masked block, and util::Uuid parsing, which accepts the
 * canonical hyphenated form only.
 */
#include "revoziz/devset/block.hpp"

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::devset {
namespace {

const auto KEY = *util::Uuid::parse("5F0B6C1E-2D3A-4B4C-8D9E-0A1B2C3D4E5F");

TEST(Block, MaskDecidesWhatIsWritten) {
  const Bytes data{0x12, 0x34, 0x56, 0x78};
  const Bytes device{0xAA, 0xBB, 0xCC, 0xDD};
  // An empty or all-0xFF mask writes whole. An all-zero mask skips the block, even when it is
  // shorter than the data.
  const struct {
    Bytes mask;
    bool whole, skipped;
    Bytes merged;
  } cases[] = {
      {{}, true, false, data},
      {{0xFF, 0xFF, 0xFF, 0xFF}, true, false, data},
      {{0x00, 0x00, 0x00, 0x00}, false, true, device},
      {{0x00}, false, true, device},
      // Bit 1 takes the block's bit, bit 0 keeps the device's; beyond the mask the device's
      // bytes stay.
      {{0xF0, 0x0F}, false, false, {0x1A, 0xB4, 0xCC, 0xDD}},
      {{0xFF, 0x00, 0xFF, 0x00}, false, false, {0x12, 0xBB, 0x56, 0xDD}},
  };
  // Worked case {0xF0, 0x0F}: byte 0 is (0x12 & 0xF0) | (0xAA & 0x0F) = 0x1A, byte 1 is (0x34 &
  // 0x0F) | (0xBB & 0xF0) = 0xB4, and bytes 2 and 3 stay 0xCC and 0xDD.
  for (const auto& c : cases) {
    const Block block(3, data, KEY, c.mask);
    EXPECT_EQ(block.writes_whole(), c.whole);
    EXPECT_EQ(block.is_skipped(), c.skipped);
    EXPECT_EQ(block.merge_with(device), c.merged);
  }
  // A mask longer than the data is refused, and so is merging with device bytes of a different
  // length.
  EXPECT_THROW(Block(3, data, std::nullopt, Bytes(5, 0xFF)), builtin::ValueError);
  EXPECT_THROW(Block(3, data).merge_with(Bytes{1, 2, 3}), builtin::ValueError);
}

TEST(Block, FullyMaskedBlockReportsAnEmptySuccessfulWrite) {
  // An all-zero mask, no key and a final true argument, which makes safe() report true below.
  const Block block(7, {1, 2, 3}, std::nullopt, {0, 0, 0}, true);
  // A skipped write carries no data and result 0, and keeps the block it stands for.
  const auto write = Write::skipped(block);
  EXPECT_TRUE(write.data.empty());
  EXPECT_EQ(write.result, 0);
  EXPECT_EQ(write.block, block);
  EXPECT_TRUE(write.block.safe());
  EXPECT_FALSE(write.block.key());
}

// str() gives lower case. The version is the first hex digit of the third group, here '4'.
TEST(Uuid, ParsesTheCanonicalFormOnly) {
  EXPECT_EQ(KEY.str(), "5f0b6c1e-2d3a-4b4c-8d9e-0a1b2c3d4e5f");
  EXPECT_EQ(KEY.version(), 4);
  EXPECT_EQ(util::Uuid::parse(KEY.str()), KEY);
  // Refused: empty text, no hyphens, one digit short, a non-hex 'g', braces, and '+' in place of a
  // hyphen.
  for (const char* bad : {"", "5f0b6c1e2d3a4b4c8d9e0a1b2c3d4e5f", "5f0b6c1e-2d3a-4b4c-8d9e-0a1b2c3d4e5",
                          "5f0b6c1e-2d3a-4b4c-8d9e-0a1b2c3d4e5g", "{5f0b6c1e-2d3a-4b4c-8d9e-0a1b2c3d4e5}",
                          "5f0b6c1e-2d3a-4b4c+8d9e-0a1b2c3d4e5f"}) {
    EXPECT_EQ(util::Uuid::parse(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace revoziz::devset
