// The flashing run against the simulated transmitter over a real pseudo-terminal, on a manual
// clock so that the 150 s, 30 s and 8 s waits cost no real time: attempts, checks, settings in
// configuration mode, the status phrases and the failure table, with faults injected in the
// simulator.
#include "revoziz/flashing/run/run.hpp"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "revoziz/comm/test_support.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"
#include "revoziz/user_platform/files.hpp"

namespace revoziz::flashing::run {
namespace {

using bid::Override;
using comm::nurvbus::ConnectOptions;
using revoziz::testing::LogCapture;
using util::logging::DEBUG;
using util::logging::ERROR;
using util::logging::INFO;
using util::logging::WARNING;

const std::string FIRMWARE_1 = "SW0650-50v05";
const std::string FIRMWARE_2 = "SW0650-51v05";

// A package of the fixture's offers (see make_run_files.py).
struct Variant {
  std::string name;
  std::vector<int> firmware;
  bool settings = false;
  std::vector<int> mislabelled;
};

// A status as the window shows it: "FAIL Retrying", "ERROR Flashing not complete".
std::string shown(const Status& s) {
  return std::string(s.fatal ? "ERROR " : s.failing ? "FAIL " : "") + s.message;
}

// The macro steps a run announced and the multi-area steps it opened, per attempt.
class StepRecorder final : public OverallProgress {
 public:
  std::vector<int> announced;
  std::vector<std::string> opened;

 protected:
  std::unique_ptr<MultiAreaProgress> enter(int steps) override {
    announced.push_back(steps);
    return std::make_unique<Steps>(*this);
  }

 private:
  class Ignored final : public Incrementer {
   public:
    void operator()(std::int64_t, std::optional<std::int64_t>) override {}
  };
  class Areas final : public AreaProgress {
   protected:
    std::unique_ptr<Incrementer> enter(StepType, std::int64_t, std::optional<std::int64_t>) override {
      return std::make_unique<Ignored>();
    }
  };
  class Steps final : public MultiAreaProgress {
   public:
    explicit Steps(StepRecorder& r) : r_(r) {}
    std::unique_ptr<AreaProgress> open(const std::string& step, const EventProtocol*) override {
      r_.opened.push_back(step);
      return std::make_unique<Areas>();
    }

   private:
    StepRecorder& r_;
  };
};

schedule::ScheduleOptions without_reset() {
  schedule::ScheduleOptions options;
  options.reset_settings = false;
  return options;
}

// The fixture's transmitter (MCU 1 with MCUs 2 and 3 behind it, each running version 04 of its
// firmware from a modelled flash), not paced, and the packages of the test.
class FlashRun : public ::testing::Test {
 protected:
  void start(const std::vector<Variant>& variants, const std::string& fault = "",
             const std::function<void(devsim::SimulationProfile&)>& edit = {}) {
    files_.emplace(fault);
    nlohmann::json listing = nlohmann::json::array();
    for (const auto& v : variants) {
      listing.push_back({{"name", v.name}, {"firmware", v.firmware}, {"settings", v.settings},
                         {"mislabelled", v.mislabelled}});
    }
    const auto description = files_->root() / "variants.json";
    std::ofstream(description) << listing.dump();
    const auto made = revoziz::testing::run_process(
        {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/flashing/run/make_run_files.py",
         files_->root().string()},
        description.string());
    ASSERT_EQ(made.exit_status, 0);
    auto profile = files_->profile();
    profile.paced = false;
    if (edit) edit(profile);
    sim_.emplace(profile);
    clock_ = std::make_shared<revoziz::testing::SilenceAwareClock>([this] {
      const int addr = last_addr_.load();
      return addr != 0 && sim_->device().silent(addr);
    });
    scoped_.emplace(clock_);
    sim_->device().on_request([this](const devsim::Frame& f) { last_addr_ = f.level1 ? 1 : f.addr; });
    sim_->start();
    comm_.emplace(revoziz::testing::pty_communicator(sim_->path()));
  }

  void TearDown() override {
    if (sim_) sim_->stop();
  }

  // profile_communicator as the window calls it, after the test's hook for the nth profiling.
  Profiler profiler() {
    return [this](Communicator& communicator, const ConnectOptions& session) {
      ++profiled_;
      if (before_profile_) before_profile_(profiled_);
      profile::ProfileOptions options;
      options.session = session;
      options.mutate_communicator = true;
      return profile::profile_communicator(communicator, options);
    };
  }

  bool run(const std::string& file, event::Overrides granted = {},
           schedule::ScheduleOptions options = without_reset(), FlashOptions extra = {}) {
    const auto path = files_->root() / file;
    Scheduler laid = scheduler_fn(
        *comm_, [path](Communicator&, const Profile&) { return std::optional(path); }, {}, granted, options);
    return run_with([laid](const Profile& p, const Completed& c) { return laid(p, c); }, extra);
  }

  bool run_with(const Scheduler& scheduler, FlashOptions extra = {}) {
    extra.profiler = profiler();
    extra.feedback_progress = &steps_;
    return flash(
        *comm_,
        [&](const Profile& p, const Completed& c) {
          completed_.push_back(c);
          return scheduler(p, c);
        },
        [&](const Status& s) { statuses_.push_back(shown(s)); },
        [&](const EventSchedule& s) {
          schedules_.push_back(s.count_actions());
          return accept_;
        },
        extra);
  }

  // What the device runs now, from a fresh session.
  std::optional<id::KVID> firmware_of(int mcu) {
    const auto p = profile::profile_communicator(*comm_);
    return p ? p->kvid_of(mcu, PayloadType::FIRMWARE) : std::nullopt;
  }

  std::size_t writes_to(int mcu) { return sim_->mcus().data(mcu).write_log.size(); }

  LogCapture log_{"revoziz.flashing", DEBUG};
  std::optional<revoziz::testing::FlashRunFiles> files_;
  std::optional<devsim::Simulation> sim_;
  std::shared_ptr<revoziz::testing::SilenceAwareClock> clock_;
  std::optional<util::ScopedClock> scoped_;
  std::atomic<int> last_addr_{0};
  std::optional<Communicator> comm_;
  int profiled_ = 0;
  std::function<void(int)> before_profile_;
  StepRecorder steps_;
  bool accept_ = true;
  std::vector<Completed> completed_;
  std::vector<int> schedules_;
  std::vector<std::string> statuses_;
};

using Strings = std::vector<std::string>;

TEST_F(FlashRun, TwoFirmwaresAndSettingsCompleteAndAttemptTwoFindsNothingLeft) {
  start({{"two.kpk", {1, 2}, true, {}}});
  schedule::ScheduleOptions resetting;
  ASSERT_TRUE(run("two.kpk", {Override::SETTINGS}, resetting));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Writing firmware to MCU 2", "Checking",
                                "Configuring", "Configuring", "Flashing complete"}));
  // One write session, one check, one settings session; the second schedule holds no action and
  // is never shown.
  EXPECT_EQ(steps_.announced, (std::vector<int>{5}));
  EXPECT_EQ(steps_.opened, (Strings{"Writing firmware to MCU 1", "Writing firmware to MCU 2", "Checking",
                                    "Configuring", "Configuring"}));
  EXPECT_EQ(schedules_, (std::vector<int>{4}));
  ASSERT_EQ(completed_.size(), 2u);
  EXPECT_TRUE(completed_[0].empty());
  EXPECT_TRUE(completed_[1].contains({PayloadType::FIRMWARE, 1}));
  EXPECT_TRUE(completed_[1].contains({PayloadType::FIRMWARE, 2}));
  EXPECT_TRUE(completed_[1].contains({PayloadType::SETTINGS, std::nullopt}));
  EXPECT_EQ(completed_[1].size(), 4u);
  EXPECT_EQ(firmware_of(1), id::KVID::from_str(FIRMWARE_1));
  EXPECT_EQ(firmware_of(2), id::KVID::from_str(FIRMWARE_2));
  // The settings went in while the main MCU was in CONFIG.
  EXPECT_FALSE(sim_->mcus().settings_write_modes().empty());
  for (int mode : sim_->mcus().settings_write_modes()) EXPECT_EQ(mode, 10);
  EXPECT_TRUE(log_.has(INFO, "4 actions completed as scheduled."));
  EXPECT_TRUE(log_.has(DEBUG, "Set of microcontrollers unchanged."));
  EXPECT_FALSE(log_.has_prefix(ERROR, "3 attempt(s)"));
}

}  // namespace
}  // namespace revoziz::flashing::run
