// The flashing run's tests against the simulated transmitter over a real pseudo-terminal, on a
// manual clock so that the 150 s, 30 s and 8 s waits cost no real time: the fixture's device
// (make_flash_run_files.py, not paced), the packages of a test (make_run_files.py), and what a
// run reported.
#pragma once

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "revoziz/comm/test_support.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/flashing/run/run_fixtures.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"

namespace revoziz::flashing::run {

using comm::nurvbus::ConnectOptions;
using revoziz::testing::LogCapture;
using util::logging::DEBUG;

constexpr std::uint16_t MEMORY_WRITE_AND_OR_ERASE = 0x0231;
constexpr std::uint8_t REBOOT_AFTER = 0x01;  // the flag of the write that asks for the reboot

// A package of the fixture's offers (see make_run_files.py).
struct Variant {
  std::string name;
  std::vector<int> firmware;
  bool settings = false;
  std::vector<int> mislabelled;
};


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


inline schedule::ScheduleOptions without_reset() {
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
      if (quiet_) return true;
      // Drained first: then the last request seen is the one the computer waits for.
      auto& device = sim_->device();
      if (!device.drained()) return false;
      const int addr = last_addr_.load();
      return addr != 0 && (!device.profile().find(addr) || device.silent(addr));
    });
    scoped_.emplace(clock_);
    sim_->device().on_request([this](const devsim::Frame& f) { last_addr_ = f.level1 ? 1 : f.addr; });
    sim_->start();
    comm_.emplace(revoziz::testing::pty_communicator(sim_->path()));
  }

  // `observe` sees each request as it arrives, after the fault of its exchange was taken.
  void on_request(std::function<void(const devsim::Frame&)> observe) {
    sim_->device().on_request([this, observe = std::move(observe)](const devsim::Frame& f) {
      last_addr_ = f.level1 ? 1 : f.addr;
      observe(f);
    });
  }

  // The device leaves the first write to `mcu` that asks for a reboot unanswered (the
  // fixture's mcu1_reboot_packet_lost) while no MCU is silent: that request's silence is
  // expected.
  void expect_lost_reboot_packet(int mcu) {
    on_request([this, mcu, seen = std::make_shared<bool>(false)](const devsim::Frame& f) {
      const bool reboot = !f.level1 && f.addr == mcu && f.code == MEMORY_WRITE_AND_OR_ERASE &&
                          f.payload.size() > 9 && (f.payload[9] & REBOOT_AFTER) != 0;
      quiet_ = reboot && !*seen;
      *seen = *seen || reboot;
    });
  }

  // The first profiling and session of the window's next Flash: a new communicator for the
  // port, which a session that defuses the device opens.
  void refresh() {
    comm_.emplace(revoziz::testing::pty_communicator(sim_->path()));
    ConnectOptions once;
    once.on_exit = comm::nurvbus::OnExit::DEFUSE;
    comm_->communicate([](comm::nurvbus::Session&) {}, once);
    statuses_.clear();
  }

  void TearDown() override {
    if (sim_) sim_->stop();
    if (HasFailure()) {
      for (const auto& line : statuses_) std::cerr << "status: " << line << "\n";
      for (const auto& line : log_.messages()) std::cerr << "log: " << line << "\n";
    }
  }

  // profile_communicator as the window calls it, after the test's hook for the nth profiling.
  Profiler profiler() {
    return [this](Communicator& communicator, const ConnectOptions& session) {
      ++profiled_;
      if (before_profile_) before_profile_(profiled_);
      profile::ProfileOptions options;
      options.session = session;
      if (replugged_ && profiled_ > 1) {
        // As after the adapter was plugged in again: a communicator that knows nothing yet
        // enumerates the bus afresh.
        auto fresh = revoziz::testing::pty_communicator(sim_->path());
        return profile::profile_communicator(fresh, options);
      }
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
        [&](const Status& s) {
          statuses_.push_back(shown(s));
          if (on_status_) on_status_(statuses_.back());
        },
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
  // Set by a test while the device leaves a request unanswered that no silent MCU tells of.
  std::atomic<bool> quiet_{false};
  std::optional<Communicator> comm_;
  int profiled_ = 0;
  std::function<void(int)> before_profile_;
  bool replugged_ = false;
  std::function<void(const std::string&)> on_status_;
  StepRecorder steps_;
  bool accept_ = true;
  std::vector<Completed> completed_;
  std::vector<int> schedules_;
  std::vector<std::string> statuses_;
};

}  // namespace revoziz::flashing::run
