/*
 * Table-driven tests of the write decision and of the wording of schedule rows. would_write is
 * checked against DecisionCase rows whose bids come from three factories, where incompatible_bid
 * and redundant_bid each change one field of clean_bid. describe_action is checked against
 * WordingCase rows, and payload_type_to_description against two payload types. Parameterized rows
 * are named by their `name` field, both in test names and in failure output.
 */
#include <gtest/gtest.h>

#include "revoziz/flashing/event/decision.hpp"
#include "revoziz/flashing/event/words.hpp"
#include "revoziz/id/kvid.hpp"

namespace revoziz::flashing::event {
namespace {

// Shorthand for the payload type that most rows use.
constexpr auto FIRMWARE = PayloadType::FIRMWARE;

// A bid that needs nothing, INCOMPATIBLE, or REDUNDANT_NONSNAPSHOT (the same version again).
bid::Bid clean_bid() {
  // Starts from a default Bid and sets only the fields the decision reads, so each derived bid
  // differs from this one in exactly one place.
  bid::Bid b;
  b.payload_namespace = std::string(id::NAMESPACE_FIRMWARE);
  // interpretable is false but interpretability_knowable is also false, so the bid is not treated
  // as incompatible; incompatible_bid sets only the knowable flag to make it so.
  b.screening_verdict = {.mcu_in_scope = true, .project_compared = true, .project_allowed = true,
                         .interpretability_knowable = false, .interpretable = false};
  // With upgrade true the bid is not a repeat of the installed version; redundant_bid clears only
  // this flag.
  b.medial = true;
  b.upgrade = true;
  return b;
}
bid::Bid incompatible_bid() {
  bid::Bid b = clean_bid();
  // Interpretability is now known and still false, so writing needs Override::INCOMPATIBLE.
  b.screening_verdict.interpretability_knowable = true;
  return b;
}
bid::Bid redundant_bid() {
  bid::Bid b = clean_bid();
  // Not an upgrade, so writing needs Override::REDUNDANT_NONSNAPSHOT.
  b.upgrade = false;
  return b;
}

// One row of the decision table; `bid` is optional so a row can pass a null pointer. An empty
// `expected` means no write, and {true, {...}} means a write that uses the listed overrides.
struct DecisionCase {
  const char* name;
  DeviceStatus status;
  bool swinfo_known;
  std::optional<bid::Bid> bid;
  std::optional<PayloadType> payload;
  Overrides granted;
  WriteDecision expected;
  // Makes gtest print a failing row by its name instead of as raw bytes.
  friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};

class WouldWrite : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(WouldWrite, Decides) {
  const auto& c = GetParam();
  // An absent bid reaches would_write as nullptr, which covers the NoBid row.
  EXPECT_EQ(would_write(c.status, c.swinfo_known, c.bid ? &*c.bid : nullptr, c.payload, c.granted), c.expected);
}

// Grants three overrides; none of the snapshot overrides or DIFFERENT_PROJECT_DDB is included.
const Overrides ALL{Override::INCOMPATIBLE, Override::REDUNDANT_NONSNAPSHOT, Override::DIFFERENT_PROJECT_PX};

// With every override granted, a missing bid or payload type or a silent device still gives no
// write. An unknown identity (swinfo_known false) writes even an incompatible bid and reports no
// overrides used. A redundant bid with only INCOMPATIBLE granted is refused. The lambda turns each
// row's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Table, WouldWrite,
    ::testing::Values(
        DecisionCase{"NoBid", DeviceStatus::NORMAL, true, std::nullopt, FIRMWARE, ALL, {}},
        DecisionCase{"NoPayloadType", DeviceStatus::NORMAL, true, clean_bid(), std::nullopt, ALL, {}},
        DecisionCase{"SilentTarget", DeviceStatus::NO_REPLY, false, clean_bid(), FIRMWARE, ALL, {}},
        // A rescue: the bootloader takes firmware and plug-ins without any override.
        DecisionCase{"BootloaderFirmware", DeviceStatus::IN_BOOTLOADER, true, incompatible_bid(), FIRMWARE, {},
                     {true, {}}},
        DecisionCase{"BootloaderPlugin", DeviceStatus::IN_BOOTLOADER, true, incompatible_bid(),
                     PayloadType::HABI_PLUGIN, {}, {true, {}}},
        DecisionCase{"BootloaderAssets", DeviceStatus::IN_BOOTLOADER, true, clean_bid(), PayloadType::ASSETS, ALL,
                     {}},
        DecisionCase{"UnknownIdentityDespiteNeededOverride", DeviceStatus::NORMAL, false, incompatible_bid(),
                     FIRMWARE, {}, {true, {}}},
        DecisionCase{"ActionableWithoutOverrides", DeviceStatus::NORMAL, true, clean_bid(), FIRMWARE, ALL,
                     {true, {}}},
        // Only the granted overrides that the bid needs are reported as used.
        DecisionCase{"GrantedOverrideUsed", DeviceStatus::NORMAL, true, incompatible_bid(), FIRMWARE, ALL,
                     {true, {Override::INCOMPATIBLE}}},
        DecisionCase{"OverrideNotGranted", DeviceStatus::NORMAL, true, redundant_bid(), FIRMWARE,
                     {Override::INCOMPATIBLE}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One wording row: the device status, the action, the overrides applied, the behaviours, the
// verbosity and the exact text expected.
struct WordingCase {
  DeviceStatus status;
  Action action;
  std::optional<PayloadType> payload;
  Overrides applied;
  Behaviours behaviours;
  bool verbose;
  const char* expected;
};

// Each override adds its own phrase in the order given, and a behaviour list is added only when
// verbose is true and the action is WRITE; RESTORE ignores it even when verbose.
TEST(DescribeAction, ReadsAsScheduleRows) {
  const WordingCase cases[] = {
      {DeviceStatus::NORMAL, Action::WRITE, FIRMWARE, {}, {}, false, "write new firmware"},
      {DeviceStatus::NORMAL, Action::WRITE, FIRMWARE, {Override::REDUNDANT_NONSNAPSHOT}, {}, false,
       "write the same firmware again"},
      {DeviceStatus::NORMAL, Action::WRITE, PayloadType::ASSETS, {Override::REDUNDANT_SNAPSHOT_DDB}, {}, false,
       "write the same assets in development"},
      {DeviceStatus::NORMAL, Action::WRITE, PayloadType::SETTINGS, {Override::INCOMPATIBLE}, {}, false,
       "write incompatible settings (HIGH RISK)"},
      {DeviceStatus::NORMAL, Action::WRITE, PayloadType::HABI_PLUGIN, {Override::DIFFERENT_PROJECT_PX}, {}, false,
       "write new plugin from a different project"},
      {DeviceStatus::IN_BOOTLOADER, Action::WRITE, FIRMWARE, {}, {}, false, "write firmware; device in bootloader"},
      {DeviceStatus::NORMAL, Action::RESET, PayloadType::SETTINGS, {}, {}, false, "reset settings"},
      {DeviceStatus::NO_REPLY, Action::NONE, FIRMWARE, {}, {}, false, "no action; device NOT REPLYING"},
      // Further overrides follow in parentheses.
      {DeviceStatus::NORMAL, Action::WRITE, FIRMWARE, {Override::INCOMPATIBLE, Override::REDUNDANT_SNAPSHOT_SW}, {},
       false, "write incompatible firmware (HIGH RISK) (in development)"},
      {DeviceStatus::NORMAL, Action::WRITE, PayloadType::ASSETS,
       {Override::DIFFERENT_PROJECT_DDB, Override::REDUNDANT_NONSNAPSHOT}, {}, false,
       "write the same assets from a different project (again)"},
      // Behaviours only when verbose, and only for a write.
      {DeviceStatus::NORMAL, Action::WRITE, FIRMWARE, {}, {Behaviour::FLASH_BOOTLOADER, Behaviour::ERASE_PRODDATA},
       true, "write new firmware, with FLASH_BOOTLOADER and ERASE_PRODDATA"},
      {DeviceStatus::NORMAL, Action::WRITE, FIRMWARE, {}, {Behaviour::FLASH_BOOTLOADER}, false, "write new firmware"},
      {DeviceStatus::NORMAL, Action::RESTORE, PayloadType::SETTINGS, {}, {Behaviour::FLASH_BOOTLOADER}, true,
       "restore settings"},
  };
  for (const auto& c : cases) {
    // Compares whole strings, so the spacing, punctuation and parentheses must match exactly.
    EXPECT_EQ(describe_action(c.status, c.action, c.payload, c.applied, c.behaviours, c.verbose), c.expected);
  }
}

// PLUGIN_SETTINGS reads as "settings" like SETTINGS, not as "plugin".
TEST(PayloadWords, BothSettingsKindsReadSettings) {
  EXPECT_EQ(payload_type_to_description(PayloadType::PLUGIN_SETTINGS), "settings");
  EXPECT_EQ(payload_type_to_description(PayloadType::HABI_PLUGIN), "plugin");
}

}  // namespace
}  // namespace revoziz::flashing::event
