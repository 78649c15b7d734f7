// The end-to-end fixture on its own: the device that the profile describes, paced at 115200,
// reports what the package's offers expect to replace, and every offer but the settings one
// is an upgrade the engine may act on without overrides.
#include <gtest/gtest.h>

#include "revoziz/comm/test_support.hpp"
#include "revoziz/flashing/bid/evaluation.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/flashing/profile/profiler.hpp"
#include "revoziz/flashing/schedule/schedule.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"

namespace revoziz::flashing {
namespace {

TEST(FlashRunFixture, DeviceReportsWhatThePackageUpgrades) {
  testing::FlashRunFiles files;
  devsim::Simulation sim(files.profile());
  // The test clock's callback always returns false, so no request is ever treated as expected to
  // go unanswered.
  util::ScopedClock clock{std::make_shared<testing::SilenceAwareClock>([] { return false; })};
  sim.start();
  auto comm = testing::pty_communicator(sim.path());
  profile::ProfileOptions options;
  // The profiler may change the communicator's settings while it profiles the device.
  options.mutate_communicator = true;
  const auto profile = profile::profile_communicator(comm, options);
  ASSERT_TRUE(profile);
  // Each MCU listed under firmware_before must report a firmware identity, and that identity must
  // equal the listed code.
  for (const auto& [mcu, code] : files.expected()["firmware_before"].items()) {
    const auto* kvid = profile->find_kvid(std::stoi(mcu), PayloadType::FIRMWARE);
    // Both the returned pointer and the value it points to must be present.
    ASSERT_TRUE(kvid && *kvid) << mcu;
    EXPECT_EQ((*kvid)->str(), code.get<std::string>());
  }
  EXPECT_EQ(profile->answered, (std::set<int>{1, 2, 3}));
  // Paced at 115200 throughout: the rate was never raised.
  EXPECT_EQ(sim.device().baudrate(), 115200);

  auto plan = std::make_shared<plan::FilePlan>(plan::FilePlan::from_kpk(files.kpk()));
  // The settings override is granted here, and the schedule below uses the same override.
  const auto report = bid::evaluate_plan(*profile, plan, bid::Overrides{bid::Override::SETTINGS});
  ASSERT_TRUE(report);
  int firmware = 0, settings = 0;
  for (const auto& b : report->bids) {
    // Bids that carry no offer are skipped.
    if (!b.offer_index) continue;
    const auto type = plan->offers.at(*b.offer_index).payload_type;
    if (type == PayloadType::FIRMWARE) {
      ++firmware;
      EXPECT_TRUE(b.upgrade) << b.mcu_ordinal;
      EXPECT_TRUE(b.actionable_without_overrides()) << b.mcu_ordinal;
    }
    if (type == PayloadType::SETTINGS) {
      ++settings;
      EXPECT_TRUE(b.screening_verdict.interpretable);
    }
  }
  // The three firmware bids are upgrades that need no override, and the one settings bid is
  // interpretable.
  EXPECT_EQ(firmware, 3);
  EXPECT_EQ(settings, 1);

  schedule::ScheduleOptions so;
  so.overrides = bid::Overrides{bid::Override::SETTINGS};
  const auto laid = schedule::EventSchedule::from_com_and_file(comm, files.kpk(), *profile, {}, so);
  ASSERT_TRUE(laid);
  std::vector<std::string> rows;
  // Each row joins MCU, device state, file state and action with " | ", as the schedule table
  // lists them.
  for (const auto& r : laid->get_table()) rows.push_back(r.mcu + " | " + r.on_device + " | " + r.on_file + " | " + r.action);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "1 (main) | DDB0001-02v03 | DDB0001-02v04 | Write new assets",
                      "1 (main) | SW0650-50v04 | SW0650-50v05 | Write new firmware",
                      "2 | SW0650-51v04 | SW0650-51v05 | Write new firmware",
                      "3 | SW0650-52v04 | SW0650-52v05 | Write new firmware",
                      "\u2014 | Settings | \u2014 | Reset settings",
                      "1 (main) | Settings | Settings for firmware | Write new settings",
                  }));
  sim.stop();
}

}  // namespace
}  // namespace revoziz::flashing
