// The flashing run against the simulated transmitter over a real pseudo-terminal, on a manual
// clock so that the 150 s, 30 s and 8 s waits cost no real time: attempts, checks, settings in
// configuration mode, the status phrases and the failure table, with faults injected in the
// simulator.
#include "revoziz/flashing/run/run.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/image.hpp"
#include "revoziz/flashing/run/pty_run.hpp"
#include "revoziz/user_platform/files.hpp"

namespace revoziz::flashing::run {
namespace {

using bid::Override;
using comm::nurvbus::InterfaceID;
using util::logging::ERROR;
using util::logging::INFO;
using util::logging::WARNING;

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


TEST_F(FlashRun, BadReplyOnTheSecondWriteIsRetriedAloneInAttemptTwo) {
  start({{"two.kpk", {1, 2}, false, {}}}, "bad_reply_second");
  ASSERT_TRUE(run("two.kpk"));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Writing firmware to MCU 2",
                                "FAIL Write obstructed by bad reply", "Checking", "FAIL Retrying",
                                "Writing firmware to MCU 2", "Checking", "Flashing complete"}));
  ASSERT_EQ(completed_.size(), 3u);
  EXPECT_EQ(completed_[1], (Completed{{PayloadType::FIRMWARE, 1}}));
  EXPECT_EQ(schedules_, (std::vector<int>{2, 1}));
  EXPECT_EQ(firmware_of(2), id::KVID::from_str(FIRMWARE_2));
}

// Decision 6: line noise that outlasts the bus's retries is a bad reply, not a checksum failure
// of the written data, so the run goes on and redoes the write.
TEST_F(FlashRun, CorruptFramesAfterTheRetriesReadAsABadReply) {
  start({{"two.kpk", {1, 2}, false, {}}});
  std::atomic<bool> struck{false};
  auto& device = sim_->device();
  on_request([&device, &struck](const devsim::Frame& f) {
    // From MCU 2's first write packet on, every repeat of the next one comes back corrupt.
    if (f.addr == 2 && f.code == 0x0231 && !struck.exchange(true)) {
      device.inject(devsim::faults::corrupt_crc(), procedure::NUMBER_OF_ATTEMPTS);
    }
  });
  ASSERT_TRUE(run("two.kpk"));
  EXPECT_TRUE(struck);
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Writing firmware to MCU 2",
                                "FAIL Write obstructed by bad reply", "Checking", "FAIL Retrying",
                                "Writing firmware to MCU 2", "Checking", "Flashing complete"}));
  EXPECT_EQ(firmware_of(2), id::KVID::from_str(FIRMWARE_2));
}

// MCU 1 announces MCU 2 only; from the check on it announces MCU 3 instead.
void announce_only(devsim::SimulationProfile& p) { p.mcus[1].interfaces = {{1, 2, 0, 4200, 4200}}; }

TEST_F(FlashRun, DisjointMcuSetRedoesBothWrites) {
  start({{"two.kpk", {1, 2}, false, {}}}, "", announce_only);
  replugged_ = true;
  before_profile_ = [this](int n) {
    if (n == 2) sim_->mcus().edit(1, [](devsim::McuData& d) { d.interfaces = {{1, 3, 0, 4200, 4200}}; });
  };
  EXPECT_FALSE(run("two.kpk"));
  ASSERT_GE(statuses_.size(), 4u);
  EXPECT_EQ(statuses_[3], "FAIL Microcontroller set disjoint on bus");
  ASSERT_EQ(completed_.size(), 2u);
  // Neither write of the attempt counts as completed.
  EXPECT_TRUE(completed_[1].empty());
  EXPECT_EQ(statuses_.back(), "ERROR Flashing not complete");
  EXPECT_FALSE(log_.has(ERROR, "3 attempt(s) exhausted."));
}

TEST_F(FlashRun, ThreeFailedChecksExhaustTheAttempts) {
  // Every check finds the changed MCU set; the same firmware may be written again.
  start({{"two.kpk", {1, 2}, false, {}}}, "", announce_only);
  replugged_ = true;
  before_profile_ = [this](int n) {
    if (n == 2) sim_->mcus().edit(1, [](devsim::McuData& d) { d.interfaces = {{1, 3, 0, 4200, 4200}}; });
  };
  EXPECT_FALSE(run("two.kpk", {Override::REDUNDANT_NONSNAPSHOT}));
  EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), "FAIL Microcontroller set disjoint on bus"), 3);
  EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), "FAIL Retrying"), 2);
  EXPECT_EQ(statuses_.back(), "ERROR Flashing not complete");
  EXPECT_TRUE(log_.has(ERROR, "3 attempt(s) exhausted."));
  EXPECT_EQ(schedules_.size(), 3u);
  // Failed checks verify nothing: no attempt starts with anything completed.
  for (const auto& c : completed_) EXPECT_TRUE(c.empty());
}

TEST_F(FlashRun, ScheduledTargetThatDoesNotReplyFailsTheCheck) {
  start({{"three.kpk", {1, 2, 3}, false, {}}});
  Scheduler laid = scheduler_fn(
      *comm_, [this](Communicator&, const Profile&) { return std::optional(files_->root() / "three.kpk"); }, {}, {},
      without_reset());
  EXPECT_FALSE(run_with([&](const Profile& p, const Completed& c) {
    // Profiled, then gone before its event is laid.
    sim_->device().set_silent(3);
    return laid(p, c);
  }));
  EXPECT_EQ(statuses_[3], "FAIL Not all MCUs responded");
  EXPECT_TRUE(log_.has(WARNING, "Non-responding MCUs: {3}."));
}

// MCU 3 is announced by MCU 1's interface but never answers: it gets no bid, row or event, and
// the file's firmware for it is never written.
TEST_F(FlashRun, FirmwareForAnAnnouncedMcuThatNeverAnswersLeavesTheRunIncomplete) {
  start({{"three.kpk", {1, 2, 3}, false, {}}});
  sim_->device().set_silent(3);
  EXPECT_FALSE(run("three.kpk"));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Writing firmware to MCU 2", "Checking",
                                "FAIL Flashing not complete: MCU 3 did not respond"}));
  EXPECT_TRUE(log_.has(ERROR, "MCU 3 did not answer; not written to it: SW0650-52v05.hex."));
  EXPECT_EQ(writes_to(3), 0u);
}

// MCU 1's interface announces MCUs 2 to 5, of which only 4 and 5 exist: all four are asked,
// and 4 and 5, after two that never answer, are profiled, written and checked.
TEST_F(FlashRun, McusAnsweringAfterTwoSilentOnesAreWritten) {
  start({{"three.kpk", {1, 4, 5}, false, {}}}, "mcus_at_4_5");
  ASSERT_TRUE(run("three.kpk"));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Writing firmware to MCU 4",
                                "Writing firmware to MCU 5", "Checking", "Flashing complete"}));
  for (const auto& [mcu, code] : files_->expected()["firmware"].items()) {
    EXPECT_EQ(firmware_of(std::stoi(mcu)), id::KVID::from_str(code.get<std::string>())) << mcu;
  }
  EXPECT_GT(writes_to(4), 0u);
  EXPECT_GT(writes_to(5), 0u);
}

TEST_F(FlashRun, SilentMcuCountsOnlyWhenTheFileOffersItSomething) {
  start({{"two.kpk", {1, 2}, false, {}}, {"three.kpk", {1, 2, 3}, false, {}}});
  sim_->device().set_silent(3);
  // The main MCU's firmware admits every MCU, and MCU 1 takes it: nothing is meant for MCU 3.
  EXPECT_TRUE(run("two.kpk"));
  EXPECT_EQ(statuses_.back(), "Flashing complete");
  // MCUs 1 and 2 now run the file's versions; only MCU 3's firmware is left, and it is silent.
  statuses_.clear();
  const std::size_t written = writes_to(1) + writes_to(2);
  const std::size_t shown = schedules_.size();
  EXPECT_FALSE(run("three.kpk"));
  EXPECT_EQ(statuses_, (Strings{"FAIL Flashing not complete: MCU 3 did not respond"}));
  EXPECT_EQ(schedules_.size(), shown);
  EXPECT_EQ(writes_to(1) + writes_to(2), written);
}

TEST_F(FlashRun, AFileNeedingAnUngrantedOverrideHasNothingToDo) {
  start({{"two.kpk", {1, 2}, false, {}}});
  ASSERT_TRUE(run("two.kpk"));
  const std::size_t written = writes_to(1) + writes_to(2);
  statuses_.clear();
  schedules_.clear();
  // The device now runs the file's versions: writing them again needs an override.
  EXPECT_FALSE(run("two.kpk"));
  EXPECT_EQ(statuses_, (Strings{"Nothing to do"}));
  EXPECT_TRUE(schedules_.empty());
  EXPECT_EQ(writes_to(1) + writes_to(2), written);
  EXPECT_TRUE(log_.has(WARNING,
                       "With current privileges, this program will take no actions to apply the source file to the "
                       "target device."));
}

TEST_F(FlashRun, RefusedSettingsBlockIsRetriedAloneInAttemptsTwoAndThree) {
  start({{"two.kpk", {1, 2}, true, {}}}, "settings_refused");
  schedule::ScheduleOptions resetting;
  EXPECT_FALSE(run("two.kpk", {Override::SETTINGS}, resetting));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Writing firmware to MCU 2", "Checking",
                                "Configuring", "Configuring", "FAIL Retrying", "Configuring", "FAIL Retrying",
                                "Configuring", "ERROR Flashing not complete"}));
  // The firmware writes and the reset are completed; only the settings event is laid again.
  EXPECT_EQ(schedules_, (std::vector<int>{4, 1, 1}));
  EXPECT_EQ(steps_.announced, (std::vector<int>{5, 1, 1}));
  EXPECT_TRUE(log_.has(ERROR, "3 attempt(s) exhausted."));
  EXPECT_TRUE(log_.has(ERROR, "3 actions not completed as scheduled: SETTINGS, SETTINGS and SETTINGS."));
}

TEST_F(FlashRun, SettingsEventWithoutActionIsNeitherCountedNorExecuted) {
  start({{"settings.kpk", {}, true, {}}});
  Scheduler laid = scheduler_fn(
      *comm_, [this](Communicator&, const Profile&) { return std::optional(files_->root() / "settings.kpk"); }, {},
      {Override::SETTINGS});
  int idle_settings = 0;
  ASSERT_TRUE(run_with([&](const Profile& p, const Completed& c) {
    auto s = laid(p, c);
    // The file's settings as a verdict that cannot interpret them leaves them: no action. The
    // reset stays.
    for (const auto& e : s->settings) {
      if (e->bid) {
        e->action = event::Action::NONE;
        ++idle_settings;
      }
    }
    return s;
  }));
  EXPECT_GE(idle_settings, 1);
  EXPECT_EQ(steps_.announced, (std::vector<int>{1}));
  EXPECT_EQ(steps_.opened, (Strings{"Configuring"}));
  EXPECT_EQ(statuses_, (Strings{"Configuring", "Flashing complete"}));
  EXPECT_TRUE(sim_->mcus().settings_writes().empty());
  EXPECT_FALSE(sim_->mcus().settings_erasures().empty());
  EXPECT_TRUE(log_.has(INFO, "1 action completed as scheduled."));
}

TEST_F(FlashRun, SilentDeviceIsTriedEveryCooldownForThirtySeconds) {
  start({{"two.kpk", {1, 2}, false, {}}});
  for (int mcu : {1, 2, 3}) sim_->device().set_silent(mcu);
  const double began = clock_->now();
  EXPECT_FALSE(run("two.kpk"));
  EXPECT_EQ(statuses_, (Strings{"ERROR Unable to examine device before flashing"}));
  EXPECT_GE(profiled_, 2);
  EXPECT_EQ(log_.count(WARNING, "Trying to profile device again: Got no session in attempt " +
                                     std::to_string(profiled_ - 1) + "."),
            1u);
  EXPECT_GE(clock_->slept(), COOLDOWN * profiled_);
  EXPECT_GE(clock_->now() - began, 30.0);
  EXPECT_TRUE(log_.has(WARNING, "Trying to profile device again: Got no session in attempt 1."));
  EXPECT_TRUE(completed_.empty());
}

TEST_F(FlashRun, DecliningTheScheduleWritesNothing) {
  start({{"two.kpk", {1, 2}, false, {}}});
  accept_ = false;
  EXPECT_FALSE(run("two.kpk"));
  EXPECT_TRUE(statuses_.empty());
  EXPECT_EQ(schedules_, (std::vector<int>{2}));
  EXPECT_EQ(writes_to(1) + writes_to(2), 0u);
  EXPECT_TRUE(log_.has(DEBUG, "Schedule rejected."));
}

// Decision 1: a write counts only when the device then reports what was offered. The image of
// MCU 2 holds the version it already runs under the new version's name: every attempt writes it,
// none can confirm it.
TEST_F(FlashRun, WriteTheDeviceDoesNotReportFailsTheCheck) {
  start({{"two.kpk", {1, 2}, false, {2}}});
  EXPECT_FALSE(run("two.kpk"));
  EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), "FAIL Write not confirmed by device: firmware to MCU 2"),
            3);
  EXPECT_TRUE(log_.has(WARNING, "MCU 2 reports FIRMWARE SW0650-51v04 after writing SW0650-51v05."));
  EXPECT_EQ(statuses_.back(), "ERROR Flashing not complete");
  EXPECT_TRUE(log_.has(ERROR, "3 attempt(s) exhausted."));
  EXPECT_EQ(firmware_of(1), id::KVID::from_str(FIRMWARE_1));
}

// Decision 2: MCU 3 takes its firmware, and is silent from the end of the write session on. It
// stays in the MCU set, so only the record of who answered catches it.
TEST_F(FlashRun, McuSilencedAfterItsWriteFailsTheCheck) {
  start({{"three.kpk", {1, 2, 3}, false, {}}});
  on_status_ = [this](const std::string& status) {
    if (status == "Checking") sim_->device().set_silent(3);
  };
  EXPECT_FALSE(run("three.kpk"));
  ASSERT_GE(statuses_.size(), 5u);
  EXPECT_EQ(statuses_[4], "FAIL Written MCU not responding");
  EXPECT_TRUE(log_.has(WARNING, "MCU(s) silent after writing: 3."));
  EXPECT_EQ(statuses_.back(), "ERROR Flashing not complete");
}

// MCU 3 dies at the reset that follows its write, inside the write session.
TEST_F(FlashRun, McuDyingAtItsResetLeavesTheDeviceNotResponding) {
  start({{"three.kpk", {1, 2, 3}, false, {}}}, "mcu3_silent");
  EXPECT_FALSE(run("three.kpk"));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Writing firmware to MCU 2", "Writing firmware to MCU 3",
                                "ERROR Device not responding"}));
}

// Decision 5: a last attempt that succeeded exhausts nothing.
TEST_F(FlashRun, SuccessfulLastAttemptIsNotReportedAsExhausted) {
  start({{"two.kpk", {1, 2}, false, {}}});
  FlashOptions one;
  one.max_attempts = 1;
  EXPECT_TRUE(run("two.kpk", {}, without_reset(), one));
  EXPECT_EQ(statuses_.back(), "Flashing complete");
  EXPECT_FALSE(log_.has(ERROR, "1 attempt(s) exhausted."));
  EXPECT_EQ(completed_.size(), 1u);
}

// The failure table, for what the scheduler raises.
TEST_F(FlashRun, SchedulerFailuresEndTheRunWithTheirPhrase) {
  start({});
  struct Case {
    const char* name;
    std::function<void()> raise;
    Strings statuses;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"network", [] { throw NetworkError("offline"); }, {"FAIL No Internet connection"}, nullptr},
      {"file", [] { throw InvalidFileError("No file at “x”."); }, {"FAIL Invalid file"}, "Error in file: No file at “x”."},
      {"internal", [] { throw GotNOK("NOK."); }, {"FAIL General internal error"}, "General internal error: NOK."},
      {"no reply", [] { throw GotNoReply("silent"); }, {"ERROR Device not responding"}, nullptr},
      {"port", [] { throw SessionStartError("Failed to connect.", std::make_exception_ptr(PortError("gone"))); },
       {"ERROR Serial connection lost"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    EXPECT_FALSE(run_with([&](const Profile&, const Completed&) -> std::optional<EventSchedule> {
      c.raise();
      return std::nullopt;
    }));
    EXPECT_EQ(statuses_, c.statuses);
    if (c.warning) {
      EXPECT_TRUE(log_.has(WARNING, c.warning));
    }
  }
  statuses_.clear();
  EXPECT_FALSE(run_with([](const Profile&, const Completed&) { return std::optional<EventSchedule>(); }));
  EXPECT_EQ(statuses_, (Strings{"ERROR The source file is inapplicable to the product"}));
}

TEST_F(FlashRun, SchedulerFnNamesAMissingFile) {
  start({});
  const auto missing = files_->root() / "absent.kpk";
  for (const auto& found : {std::optional<std::filesystem::path>(), std::optional(missing)}) {
    statuses_.clear();
    Scheduler s = scheduler_fn(*comm_, [&](Communicator&, const Profile&) { return found; }, {}, {});
    EXPECT_FALSE(run_with(s));
    EXPECT_EQ(statuses_, (Strings{"FAIL Invalid file"}));
  }
  EXPECT_TRUE(log_.has(WARNING, "Error in file: No file named. No recommended file available in cache."));
  EXPECT_TRUE(log_.has(WARNING, "Error in file: No file at “" + missing.string() + "”."));
}

// A write procedure's own checksum failure: reported where it happened, then the run ends. The
// simulator's images carry no bootloader to verify, so a test event raises it.
class ChecksumFailing final : public event::GenericEvent {
 public:
  using GenericEvent::GenericEvent;
  // The test event stands for the whole write, file included: nothing to read or check before it.
  void read_payload() override {}
  void check(comm::nurvbus::Session&, bool) override {}
  bool execute(AreaProgress&, comm::nurvbus::Session&) override {
    throw CRCError("Bootloader write failed: Bad checksum.");
  }
};

TEST_F(FlashRun, ChecksumFailureOfAWriteEndsTheRun) {
  start({});
  EXPECT_FALSE(run_with([](const Profile& p, const Completed&) {
    const bid::Report report = firmware_report();
    const bid::Bid b = report.bids.front();
    EventSchedule s;
    s.initial_profile = p;
    s.report = report;
    auto e = std::make_shared<ChecksumFailing>(report, b);
    e->action = event::Action::WRITE;
    s.nonsettings = {e};
    return std::optional(std::move(s));
  }));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "ERROR Write failed with checksum error"}));
  EXPECT_TRUE(log_.has(ERROR, "Bootloader write failed: Bad checksum."));
}

// A write refused once its MCU is in its bootloader: the log and the run's last phrase name the
// MCU left there, whatever the refusal's kind.
class RefusedInBootloader final : public event::GenericEvent {
 public:
  RefusedInBootloader(const bid::Report& report, const bid::Bid& b, std::function<void()> refuse)
      : GenericEvent(report, b), refuse_(std::move(refuse)) {}
  void read_payload() override {}
  void check(comm::nurvbus::Session&, bool) override {}
  bool execute(AreaProgress&, comm::nurvbus::Session& session) override {
    session.set_target_mcu(bid->mcu_ordinal);
    session.enter_bootloader();
    refuse_();
    return true;
  }

 private:
  std::function<void()> refuse_;
};

TEST_F(FlashRun, AWriteFailingInTheBootloaderNamesTheMcuLeftThere) {
  struct Case {
    std::function<void()> refuse;
    std::string phrase;
  };
  const Case cases[] = {
      {[] { throw InvalidFormatError("The bootloader is too big to send to the MCU in one datagram."); },
       "FAIL Invalid file; MCU 1 left in its bootloader"},
      {[] { throw GotNoReply("Silent."); }, "ERROR Device not responding; MCU 1 left in its bootloader"},
      {[] { throw CRCError("Bootloader write failed: Bad checksum."); },
       "ERROR Write failed with checksum error; MCU 1 left in its bootloader"},
  };
  start({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    statuses_.clear();
    EXPECT_FALSE(run_with([&](const Profile& p, const Completed&) {
      const bid::Report report = firmware_report();
      EventSchedule s;
      s.initial_profile = p;
      s.report = report;
      auto e = std::make_shared<RefusedInBootloader>(report, report.bids.front(), c.refuse);
      e->action = event::Action::WRITE;
      s.nonsettings = {e};
      return std::optional(std::move(s));
    }));
    EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", c.phrase}));
    EXPECT_TRUE(log_.has_prefix(ERROR, "MCU 1 left in its bootloader: "));
    // The device restarts into its firmware before the next case.
    sim_->mcus().power_on(1);
  }
}

TEST_F(FlashRun, DigestMismatchAfterTheFirmwareEndsTheSettingsPhase) {
  start({{"one.kpk", {1}, true, {}}}, "digest_mismatch");
  EXPECT_FALSE(run("one.kpk", {Override::SETTINGS}));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Checking", "Configuring", "ERROR Settings hash mismatch"}));
  EXPECT_TRUE(sim_->mcus().settings_write_modes().empty());
}

// The reset would erase the device's settings before the write found the digest mismatch, and
// leave the device without them.
TEST_F(FlashRun, DigestMismatchWithAResetErasesNothing) {
  start({{"one.kpk", {1}, true, {}}}, "digest_mismatch");
  schedule::ScheduleOptions resetting;
  EXPECT_FALSE(run("one.kpk", {Override::SETTINGS}, resetting));
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1", "Checking", "Configuring", "ERROR Settings hash mismatch"}));
  EXPECT_TRUE(sim_->mcus().settings_erasures().empty());
  EXPECT_TRUE(sim_->mcus().settings_writes().empty());
}

// A write cut short: MCU 1 reboots after its second write command. The write procedure refuses
// the unasked reboot, and the run passes that on to its caller without calling anything complete.
TEST_F(FlashRun, RebootInTheMiddleOfABodyIsNeverComplete) {
  start({{"one.kpk", {1}, false, {}}}, "reboot_in_body");
  try {
    run("one.kpk");
    ADD_FAILURE() << "the run ended normally";
  } catch (const CommunicationError& e) {
    EXPECT_STREQ(e.what(), "The device rebooted in the middle of the write at 0x08002000.");
  }
  EXPECT_EQ(statuses_, (Strings{"Writing firmware to MCU 1"}));
}

TEST_F(FlashRun, NoProfileBetweenAttemptsEndsTheRun) {
  // Attempt 1 writes settings only, so no check collects a profile; then the device is gone.
  start({{"settings.kpk", {}, true, {}}}, "settings_refused");
  before_profile_ = [this](int n) {
    if (n == 2) {
      for (int mcu : {1, 2, 3}) sim_->device().set_silent(mcu);
    }
  };
  EXPECT_FALSE(run("settings.kpk", {Override::SETTINGS}, {}));
  EXPECT_EQ(statuses_.back(), "ERROR Unable to examine device after flashing");
  EXPECT_TRUE(log_.has(DEBUG, "No new device profile collected while checking."));
}

TEST_F(FlashRun, DeviceGoneBeforeTheScheduleIsAGeneralInternalError) {
  start({{"two.kpk", {1, 2}, false, {}}});
  Scheduler laid = scheduler_fn(
      *comm_, [this](Communicator&, const Profile&) { return std::optional(files_->root() / "two.kpk"); }, {}, {});
  EXPECT_FALSE(run_with([&](const Profile& p, const Completed& c) {
    sim_->device().set_silent(1);
    return laid(p, c);
  }));
  EXPECT_EQ(statuses_, (Strings{"FAIL General internal error"}));
  EXPECT_TRUE(log_.has_prefix(WARNING, "General internal error: "));
}

TEST_F(FlashRun, UnpluggedAdapterIsALostSerialConnection) {
  start({{"two.kpk", {1, 2}, false, {}}});
  on_status_ = [this](const std::string& status) {
    if (status == "Writing firmware to MCU 2") sim_->device().inject(devsim::faults::unplug());
  };
  EXPECT_FALSE(run("two.kpk"));
  EXPECT_EQ(statuses_.back(), "ERROR Serial connection lost");
}

// Decision 4: each settings kind is its own completed pair, so the plug-in settings written in
// attempt 1 do not hide the firmware settings that failed there. The simulator's settings file
// has one domain; these events stand for the two of a file with two.
class PresetSettings final : public event::V3SettingsEvent {
 public:
  PresetSettings(bid::Report report, bid::Bid bid, InterfaceID interface, bool verdict)
      : V3SettingsEvent(std::move(report), std::move(bid)), verdict_(verdict) {
    ifid = interface;
    action = event::Action::WRITE;
  }
  // Their digests match.
  void check_digest(comm::nurvbus::Session&) override {}
  bool execute(AreaProgress&, comm::nurvbus::Session&) override { return verdict_; }

 private:
  bool verdict_;
};

TEST_F(FlashRun, EachSettingsKindIsItsOwnCompletedPair) {
  start({});
  ASSERT_FALSE(run_with([&](const Profile& p, const Completed& c) {
    bid::Bid b;
    b.payload_type = PayloadType::SETTINGS;
    b.mcu_ordinal = 1;
    EventSchedule s;
    s.initial_profile = p;
    // Firmware settings keep failing; the plug-in settings succeed once.
    if (!c.contains({PayloadType::SETTINGS, 1})) {
      s.settings.push_back(std::make_shared<PresetSettings>(s.report, b, InterfaceID::fwparam, false));
    }
    if (!c.contains({PayloadType::PLUGIN_SETTINGS, 1})) {
      s.settings.push_back(std::make_shared<PresetSettings>(s.report, b, InterfaceID::pluginparam, true));
    }
    return std::optional(std::move(s));
  }));
  ASSERT_EQ(completed_.size(), 3u);
  EXPECT_EQ(completed_[1], (Completed{{PayloadType::PLUGIN_SETTINGS, 1}}));
  EXPECT_EQ(schedules_, (std::vector<int>{2, 1, 1}));
  EXPECT_TRUE(log_.has(ERROR, "3 attempt(s) exhausted."));
}

}  // namespace
}  // namespace revoziz::flashing::run
