/*
 * Tests mode values that are read from devices: OpMode and DebugMode keep any integer, compare by
 * that number, and give a name only to listed members. Also covers the default operating mode
 * after defusing, the size limit constants, MemorySpaceList equality, and whether a software code
 * gets the 32 KB I/O flash.
 */
#include "revoziz/fw/modes.hpp"

#include <gtest/gtest.h>

#include "revoziz/fw/io_flash.hpp"
#include "revoziz/fw/limits.hpp"
#include "revoziz/fw/memory_space.hpp"

namespace revoziz::fw {
namespace {

TEST(OpMode, KeepsUnknownNumbersAndComparesByValue) {
  // 32 is no member, but it still orders by number between CONFIG (10) and RESET (255).
  const OpMode read_from_device(32);
  EXPECT_EQ(read_from_device.value(), 32);
  for (auto member : OpMode::MEMBERS) EXPECT_NE(read_from_device, member);
  EXPECT_GT(read_from_device, OpMode::CONFIG);
  EXPECT_LT(read_from_device, OpMode::RESET);
  EXPECT_FALSE(read_from_device.is_member());
  EXPECT_EQ(read_from_device.name(), std::nullopt);
  // The nearest lower member is the greatest member not above the value: 32 gives CONFIG (10), 3
  // gives FORWARDING (2), and -1 gives none because the lowest member, IDLE, is 0.
  EXPECT_EQ(read_from_device.nearest_lower_member(), OpMode::CONFIG);
  EXPECT_EQ(OpMode(10), OpMode::CONFIG);
  EXPECT_EQ(OpMode(10).name(), "CONFIG");
  EXPECT_EQ(OpMode(-1).nearest_lower_member(), std::nullopt);
  EXPECT_EQ(OpMode(3).nearest_lower_member(), OpMode::FORWARDING);

  const struct {
    OpMode mode;
    int value;
    const char* name;
  } members[] = {{OpMode::IDLE, 0, "IDLE"},
                 {OpMode::CONTACT, 1, "CONTACT"},
                 {OpMode::FORWARDING, 2, "FORWARDING"},
                 {OpMode::CONFIG, 10, "CONFIG"},
                 {OpMode::RESET, 255, "RESET"}};
  for (const auto& m : members) {
    EXPECT_EQ(m.mode.value(), m.value);
    EXPECT_EQ(m.mode.name(), m.name);
    EXPECT_TRUE(m.mode.is_member());
    // A member is its own nearest lower member.
    EXPECT_EQ(m.mode.nearest_lower_member(), m.mode);
  }
}

TEST(DebugMode, MembersAndUnknownNumbers) {
  const struct {
    DebugMode mode;
    int value;
    const char* name;
  } members[] = {{DebugMode::INIT, 0, "INIT"},
                 {DebugMode::ALLOW_FAKE, 1, "ALLOW_FAKE"},
                 {DebugMode::PRODTEST, 16, "PRODTEST"},
                 {DebugMode::BROADCAST_SLOW, 254, "BROADCAST_SLOW"},
                 {DebugMode::BROADCAST_FAST, 255, "BROADCAST_FAST"}};
  for (const auto& m : members) {
    EXPECT_EQ(m.mode.value(), m.value);
    EXPECT_EQ(m.mode.name(), m.name);
  }
  // An unlisted number such as 66 has no name.
  EXPECT_EQ(DebugMode(66).name(), std::nullopt);
  EXPECT_LT(DebugMode(DebugMode::ALLOW_FAKE), DebugMode(DebugMode::PRODTEST));
}

TEST(OpMode, DefaultModeAfterDefusing) {
  const struct {
    bool external, booted;
    OpMode mode;
  } cases[] = {{true, false, OpMode::CONFIG},
               {false, false, OpMode::CONFIG},
               {true, true, OpMode::IDLE},
               {false, true, OpMode::CONTACT}};
  for (const auto& c : cases) {
    // When not booted the result is CONFIG whether external or not; once booted, external gives
    // IDLE and internal gives CONTACT.
    EXPECT_EQ(default_op_mode(c.external, c.booted), c.mode) << c.external << c.booted;
  }
}

TEST(SizeLimits, Values) {
  EXPECT_EQ(WEAR_MAX, 255u);
  EXPECT_EQ(SETTINGSBLOCK_MAX, 247u);
  EXPECT_EQ(MEMMAP_MAX, 242u);
  const MemorySpaceList spaces{{pd::meta::InterfaceID::fwmm_ro, 0x10, 242},
                               {pd::meta::InterfaceID::fwmm_rw, 0x8000, 4}};
  EXPECT_EQ(spaces[1].interface, pd::meta::InterfaceID::fwmm_rw);
  // Lists built from differing entries compare unequal.
  EXPECT_NE(spaces[0], spaces[1]);
}

TEST(IoFlash, ThirtyTwoKilobytesFromVersion05pre5) {
  const struct {
    const char* code;
    std::optional<bool> big;
  } cases[] = {
      {"SW0745-06v05pre4", false}, {"SW0745-06v05pre5", true}, {"SW0745-06v05pre254", true},
      {"SW0745-06v05pre", true},   {"SW0745-06v05", true},     {"SW0745-06v06pre1", true},
      {"SW0745-06v05pre1", false}, {"SW0745-06v04", false},    {"SW0745-06v04pre", false},
      {"SW0745-26v05pre5", true},  {"SW0745-07v05pre4", false}, {"SW0745-27v05", true},
      {"SW0745-08v05", std::nullopt}, {"SW0745-08v03", std::nullopt},
      {"DDB0745-06v05", std::nullopt}, {"SW0650-50v05", std::nullopt},
  };
  // From the cases: v05pre5 and higher, a plain v05, a bare "pre" and any v06 give true, while
  // v05pre1 to pre4 and v04 give false. Codes with -08, a DDB prefix or another first number give
  // nullopt.
  for (const auto& c : cases) {
    EXPECT_EQ(io_32kb(id::KVID::from_str(c.code)), c.big) << c.code;
  }
}

}  // namespace
}  // namespace revoziz::fw
