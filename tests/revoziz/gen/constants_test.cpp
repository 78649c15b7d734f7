/*
 * Pins protocol constants and modes to their numbers, checks the MCUTypeID lookups and display,
 * and covers the guard-value configuration that supplies password constants at run time. A
 * ScopedGuardValues object installs its values for its lifetime. After it ends, the earlier
 * configuration is back, and here that configuration has nothing set, so reads throw.
 */
#include "revoziz/gen/nurvbus3c/constants.hpp"

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"

namespace revoziz::gen::nurvbus3c {
namespace {

TEST(ProtocolConstants, ModesKeepTheirFirmwareNumbers) {
  struct Case {
    int value;
    int expected;
  };
  const Case cases[] = {
      {SET_DEBUG_MODE_DBGMODE_ALLOW_FAKE, 1},
      {SET_DEBUG_MODE_PRODTEST, 16},
      {SET_DEBUG_MODE_DBGMODE_BROADCAST_SLOW, 254},
      {SET_NURVBUS_OP_MODE_OP_CONFIG, 10},
      {SET_NURVBUS_OP_MODE_OP_RESET, 255},
      {PRE_RESULT_REPLY_THEN_REBOOT, 6},
      {CPU_QUERY_FLAGS_HESTBUS4, 0x20},
      {CPU_QUERY_FLAGS_IN_BOOTLOADER_MODE, 0x08},
      {UNDEFINED_ARRAY_LEN, -1},
      {SW0612_03__SET_ANALOGUE_OUTPUT_V2_RESD_VECTOR_SIZE, 8},
      {LOW_LVL_RADIO_PROBE_FRQBAND_2400_AND_SUB_GHZ, 5},
      {SW0781_CPU_INTERCOM_COMMAND_ID_CPU1_FLAGS_PROD_TEST, 0x400},
  };
  // Each constant is compared with its number. The two ordering checks below keep the debug modes
  // ascending.
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
  EXPECT_LT(SET_DEBUG_MODE_DBGMODE_ALLOW_FAKE, SET_DEBUG_MODE_PRODTEST);
  EXPECT_LT(SET_DEBUG_MODE_PRODTEST, SET_DEBUG_MODE_DBGMODE_BROADCAST_SLOW);
}

TEST(ProtocolConstants, BothUnknownCpuCountsAreSeparateConstantsOf255) {
  EXPECT_EQ(INTERFACE_QUERY_NUM_OF_CPUS_UNKNOWN, 255);
  EXPECT_EQ(INTERFACE_QUERY_HB4_NUM_OF_CPUS_UNKNOWN, 255);
  // The values are equal but the objects differ, so these are two separate constants rather than
  // aliases.
  EXPECT_NE(&INTERFACE_QUERY_NUM_OF_CPUS_UNKNOWN, &INTERFACE_QUERY_HB4_NUM_OF_CPUS_UNKNOWN);
}

TEST(MCUTypeID, MembersCompareEqualToTheirIds) {
  // An MCUTypeID member compares directly with a plain integer id.
  EXPECT_TRUE(MCUTypeID::CC2538_NF11 == 0x0704);
  EXPECT_TRUE(MCUTypeID::ESP32_C3_FN4 == CPU_QUERY_CPUID_ESP32_C3_FN4);
  EXPECT_EQ(mcu_type_id(0x0704), MCUTypeID::CC2538_NF11);
  EXPECT_EQ(name(MCUTypeID::CC2538_NF11), "CC2538_NF11");
  EXPECT_EQ(mcu_type_id(CPU_QUERY_CPUID_CC2541), MCUTypeID::CC2541);
}

TEST(MCUTypeID, EveryMemberIsUniqueAndRoundTrips) {
  std::set<int> ids;
  std::set<std::string> names;
  for (MCUTypeID id : MCU_TYPE_IDS) {
    ids.insert(static_cast<int>(id));
    names.insert(std::string(name(id)));
    EXPECT_EQ(mcu_type_id(static_cast<int>(id)), id);
    EXPECT_NE(static_cast<int>(id) >> 8, 0) << name(id);  // a chip family in the high byte
  }
  // Set sizes equal to the list size mean that no id and no name repeats.
  EXPECT_EQ(ids.size(), MCU_TYPE_IDS.size());
  EXPECT_EQ(names.size(), MCU_TYPE_IDS.size());
}

TEST(MCUTypeID, UnknownIdIsAValueErrorAndPrintsAsHexWithQuestionMark) {
  EXPECT_THROW(mcu_type_id(0x0705), builtin::ValueError);
  // find_mcu_type_id returns an empty optional where mcu_type_id would throw.
  EXPECT_FALSE(find_mcu_type_id(-1).has_value());
  struct Case {
    std::int64_t id;
    const char* shown;
  };
  const Case cases[] = {
      {0x0705, "0x705?"}, {0x00AB, "0xab?"}, {0x0704, "CC2538_NF11"}, {0x1600, "ESP32_C3_FN4"}};
  // A known id shows by name. An unknown id shows as lowercase hex without leading zeros followed
  // by "?", so 0x00AB shows as "0xab?".
  for (const auto& c : cases) EXPECT_EQ(mcu_type_display(c.id), c.shown);
}

// Dummy values: the real ones are deployment configuration.
GuardValues dummy_guards() {
  return GuardValues()
      .set(GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, 0x11111111u)
      .set(GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD, 0x22222222u)
      .set(GuardConstant::SET_DEBUG_MODE_PASSWORD, 0x33333333u);
}

TEST(GuardValues, ConfiguredValuesAreReturnedAndUnsetOnesRaiseNamingTheConstant) {
  // These values stay installed only until the scope object is destroyed at the end of the test.
  ScopedGuardValues scope(dummy_guards());
  EXPECT_EQ(guard_value(GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD), 0x11111111u);
  EXPECT_EQ(guard_value(GuardConstant::SET_DEBUG_MODE_PASSWORD), 0x33333333u);
  try {
    guard_value(GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD);
    FAIL() << "an unset guard value was returned";
  } catch (const RevozizException& e) {
    // The error text has to contain the name of the constant that is not set.
    EXPECT_NE(std::string(e.what()).find("ERASE_FLASH_LOG_FS_PASSWORD"), std::string::npos);
  }
}

TEST(GuardValues, ScopeRestoresThePreviousConfiguration) {
  {
    ScopedGuardValues scope(dummy_guards());
  }
  EXPECT_THROW(guard_value(GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD), RevozizException);
}

TEST(GuardValues, MappingKeysAreTheConstantNamesAndUnknownKeysAreRefused) {
  // Keys must be exact constant names. Constants that are not mentioned stay unset, and a misspelt
  // key throws KeyError instead of being ignored.
  auto values = GuardValues::from_mapping({{"ERASE_FLASH_LOG_FS_PASSWORD", 7u}});
  EXPECT_EQ(values.get(GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD), 7u);
  EXPECT_FALSE(values.get(GuardConstant::SET_DEBUG_MODE_PASSWORD).has_value());
  EXPECT_THROW(GuardValues::from_mapping({{"SET_DEBUG_MODE_PASSWD", 7u}}), builtin::KeyError);
}

}  // namespace
}  // namespace revoziz::gen::nurvbus3c
