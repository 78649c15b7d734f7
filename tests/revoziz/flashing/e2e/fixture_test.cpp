// The end-to-end fixture on its own: the device that the profile describes, paced at 115200,
// reports what the package's offers expect to replace, and every offer but the settings one
// is an upgrade the engine may act on without overrides.
#include <gtest/gtest.h>

#include <iostream>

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
  util::ScopedClock clock{std::make_shared<testing::SilenceAwareClock>([] { return false; })};
  sim.start();
  auto comm = testing::pty_communicator(sim.path());
  profile::ProfileOptions options;
  options.mutate_communicator = true;
  const auto profile = profile::profile_communicator(comm, options);
  ASSERT_TRUE(profile);
  for (const auto& [mcu, code] : files.expected()["firmware_before"].items()) {
    const auto* kvid = profile->find_kvid(std::stoi(mcu), PayloadType::FIRMWARE);
    ASSERT_TRUE(kvid && *kvid) << mcu;
    EXPECT_EQ((*kvid)->str(), code.get<std::string>());
  }
  EXPECT_EQ(profile->answered, (std::set<int>{1, 2, 3}));
  // Paced at 115200 throughout: the rate was never raised.
  EXPECT_EQ(sim.device().baudrate(), 115200);

  auto plan = std::make_shared<plan::FilePlan>(plan::FilePlan::from_kpk(files.kpk()));
  const auto report = bid::evaluate_plan(*profile, plan, bid::Overrides{bid::Override::SETTINGS});
  ASSERT_TRUE(report);
  int firmware = 0, settings = 0;
  for (const auto& b : report->bids) {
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
  EXPECT_EQ(firmware, 3);
  EXPECT_EQ(settings, 1);

  schedule::ScheduleOptions so;
  so.overrides = bid::Overrides{bid::Override::SETTINGS};
  const auto laid = schedule::EventSchedule::from_com_and_file(comm, files.kpk(), *profile, {}, so);
  ASSERT_TRUE(laid);
  for (const auto& r : laid->get_table()) {
    std::cerr << r.mcu << " | " << r.on_device << " | " << r.on_file << " | " << r.action << "\n";
  }
  sim.stop();
}

}  // namespace
}  // namespace revoziz::flashing
