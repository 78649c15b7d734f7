// The run's steps on their own, against profiles and events made in code: the device check's
// rules for device ids and MCU sets, and the outcome log.
#include <gtest/gtest.h>

#include "revoziz/flashing/run/run_fixtures.hpp"
#include "support/log_capture.hpp"

namespace revoziz::flashing::run {
namespace {

using revoziz::testing::LogCapture;
using util::logging::DEBUG;
using util::logging::ERROR;
using util::logging::INFO;
using util::logging::WARNING;

// The device check on its own, against profiles made in code: the device id rules.
TEST(CheckState, DeviceIdRules) {
  // Each case gives the device id before and after flashing, whether the schedule expected the id
  // to be lost, and the verdict the check must reach; a null line skips the log check, so its
  // level is then unused.
  struct Case {
    const char* name;
    std::optional<std::int64_t> before, after;
    bool expect_loss;
    bool passes;
    int level;
    const char* line;
  };
  // Only a known id that vanishes without being expected fails the check. An id that stays while
  // its loss was expected still passes, but is logged at ERROR.
  const std::vector<Case> cases = {
      {"kept", 1234, 1234, false, true, 0, nullptr},
      {"kept though lost expected", 1234, 1234, true, true, ERROR, "Device ID not lost."},
      {"lost", 1234, std::nullopt, false, false, WARNING,
       "Unable to reidentify device after flashing. This would happen if the device failed to boot."},
      {"lost as expected", 1234, std::nullopt, true, true, INFO, "Device ID lost."},
      {"acquired", std::nullopt, 99, false, true, DEBUG, "Device ID acquired."},
      {"unknown", std::nullopt, std::nullopt, false, true, DEBUG, "Device ID unknown before and after flashing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("revoziz.flashing.run", DEBUG);
    // The profile after flashing copies the one before, so the device id is the only thing that
    // differs between them.
    auto before = revoziz::testing::device({{1, FIRMWARE_1}, {2, FIRMWARE_2}});
    before.device_id = c.before;
    auto after = before;
    after.device_id = c.after;
    EventSchedule schedule;
    schedule.initial_profile = before;
    std::vector<std::string> statuses;
    // Statuses pass through shown, so a failing one is collected as "FAIL ..." text, exactly as
    // the window would show it.
    const bool passed = _check_state(before, schedule, after, {}, c.expect_loss,
                                     [&](const Status& s) { statuses.push_back(shown(s)); });
    EXPECT_EQ(passed, c.passes);
    // A passing check reports no status at all; every failing case here reports exactly one.
    EXPECT_EQ(statuses, c.passes ? Strings{} : Strings{"FAIL Device ID lost"});
    if (c.line) {
      EXPECT_TRUE(log.has(c.level, c.line));
    }
  }
}

TEST(CheckState, McuSetsAndAMissingProfile) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> after;
    bool passes;
    int level;
    const char* line;
  };
  // A grown or shrunk MCU set still passes, with its own log line. Only a set that both loses and
  // gains MCUs fails: 1 and 3 against 1 and 2 loses 2 and gains 3.
  const std::vector<Case> cases = {
      {"grown", {{1, FIRMWARE_1}, {2, FIRMWARE_2}, {3, ""}, {4, ""}}, true, INFO,
       "Previously occluded microcontroller(s): 3 and 4."},
      {"shrunk", {{1, FIRMWARE_1}}, true, WARNING, "Newly occluded microcontroller(s): 2."},
      {"disjoint", {{1, FIRMWARE_1}, {3, ""}}, false, 0, nullptr},
  };
  // Built once and shared by every case; each case varies only the profile after flashing.
  const auto before = revoziz::testing::device({{1, FIRMWARE_1}, {2, FIRMWARE_2}});
  EventSchedule schedule;
  schedule.initial_profile = before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("revoziz.flashing.run", DEBUG);
    std::vector<std::string> statuses;
    const auto status = [&](const Status& s) { statuses.push_back(shown(s)); };
    EXPECT_EQ(_check_state(before, schedule, revoziz::testing::device(c.after), {}, false, status), c.passes);
    if (c.line) {
      EXPECT_TRUE(log.has(c.level, c.line));
    }
    EXPECT_EQ(statuses, c.passes ? Strings{} : Strings{"FAIL Microcontroller set disjoint on bus"});
  }
  std::vector<std::string> statuses;
  // With no profile after flashing, the check fails on that alone and reports its own phrase.
  EXPECT_FALSE(_check_state(before, schedule, std::nullopt, {}, false,
                            [&](const Status& s) { statuses.push_back(shown(s)); }));
  EXPECT_EQ(statuses, (Strings{"FAIL Failed to profile flashed device"}));
}

TEST(LogOutcomes, CountsAndNamesTheActions) {
  const bid::Report report = firmware_report();
  const bid::Bid b = report.bids.front();
  auto firmware = std::make_shared<event::GenericEvent>(report, b);
  auto settings = std::make_shared<event::V3SettingsEvent>(report, std::nullopt);
  LogCapture log("revoziz.flashing.run", DEBUG);
  // The null entry is counted in neither total: one completed firmware and one uncompleted
  // SETTINGS give 1 and 1.
  _log_outcomes({{firmware, std::nullopt, true}, {nullptr, std::nullopt, false}, {settings, std::nullopt, false}});
  EXPECT_EQ(log.messages(), (Strings{"1 action completed as scheduled.",
                                     "1 action not completed as scheduled: SETTINGS."}));
  log.clear();
  // Two of each outcome give 2 and 2. The uncompleted actions are named in the order they appear,
  // joined with "and".
  _log_outcomes({{firmware, std::nullopt, false}, {settings, std::nullopt, false}, {firmware, std::nullopt, true},
                 {settings, std::nullopt, true}});
  EXPECT_EQ(log.messages(), (Strings{"2 actions completed as scheduled.",
                                     "2 actions not completed as scheduled: firmware to MCU 1 and SETTINGS."}));
}

}  // namespace
}  // namespace revoziz::flashing::run
