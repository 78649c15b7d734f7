// The flashing run end to end: one KPK package (firmware for the main MCU and two forwarded
// MCUs, assets, a version-3 settings file whose project data come from a local HTTPS peer)
// applied to a simulated ZV-TX over Hestbus4 whose line is paced at 115200, with protocol time
// on the test clock; then the faults, each injected in the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "revoziz/comm/test_support.hpp"
#include "revoziz/flashing/bid/evaluation.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/flashing/e2e/recording_progress.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/flashing/run/run.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"

namespace revoziz::flashing::run {
namespace {

using revoziz::testing::LogCapture;

constexpr int MODE_CONFIG = 10;
constexpr std::uint16_t ENTER_BOOTLOADER = 0x0200;

std::vector<std::string> row_texts(const EventSchedule& schedule) {
  std::vector<std::string> rows;
  for (const auto& r : schedule.get_table()) {
    rows.push_back(r.mcu + " | " + r.on_device + " | " + r.on_file + " | " + r.action);
  }
  return rows;
}

// The rows of the first attempt on the sound device, as the window's table shows them.
const std::vector<std::string> FULL_ROWS{
    "1 (main) | DDB0001-02v03 | DDB0001-02v04 | Write new assets",
    "1 (main) | SW0650-50v04 | SW0650-50v05 | Write new firmware",
    "2 | SW0650-51v04 | SW0650-51v05 | Write new firmware",
    "3 | SW0650-52v04 | SW0650-52v05 | Write new firmware",
    "\u2014 | Settings | \u2014 | Reset settings",
    "1 (main) | Settings | Settings for firmware | Write new settings",
};

// One run of the package against the device the fixture describes, with `fault` injected.
class FlashRun : public ::testing::Test {
 protected:
  struct Laid {
    int actions;
    std::vector<std::string> rows;
  };

  bool run(const std::string& fault = "") {
    files_ = std::make_unique<testing::FlashRunFiles>(fault);
    sim_ = std::make_unique<devsim::Simulation>(files_->profile());
    clock_ = std::make_shared<testing::SilenceAwareClock>([this] { return silence_expected(); });
    scoped_clock_ = std::make_unique<util::ScopedClock>(clock_);
    sim_->start();
    comm_ = std::make_unique<Communicator>(testing::pty_communicator(sim_->path()));

    schedule::ScheduleOptions options;
    options.reset_settings = true;
    const Scheduler inner = scheduler_fn(
        *comm_, [this](Communicator&, const plan::Profile&) { return std::optional(files_->kpk()); },
        schedule::Evaluator{}, event::Overrides{event::Override::SETTINGS}, options);
    const Scheduler scheduler = [this, inner](const Profile& p, const Completed& c) {
      auto s = inner(p, c);
      if (s) laid_.push_back({s->count_actions(), row_texts(*s)});
      return s;
    };
    FlashOptions flash_options;
    flash_options.feedback_progress = &progress_;
    flash_options.profiler = [](Communicator& c, const comm::nurvbus::ConnectOptions& session) {
      profile::ProfileOptions o;
      o.session = session;
      o.mutate_communicator = true;
      return profile::profile_communicator(c, o);
    };
    const bool ok = flash(
        *comm_, scheduler, [this](const Status& s) { statuses_.push_back(s); },
        [this](const EventSchedule& s) {
          shown_.push_back(row_texts(s));
          return true;
        },
        flash_options);
    return ok;
  }

  // Whether the device will leave the last request unanswered.
  bool silence_expected() const {
    if (!sim_) return false;
    const auto requests = sim_->device().requests();
    if (requests.empty() || requests.back().level1) return false;
    return !sim_->device().profile().find(requests.back().addr) || sim_->device().silent(requests.back().addr);
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& s : statuses_) out.push_back(s.message);
    return out;
  }
  bool said(const std::string& message) const {
    for (const auto& s : statuses_) {
      if (s.message == message) return true;
    }
    return false;
  }
  // The identity each MCU reports now, profiled afresh.
  std::optional<Profile> profile_now() { return profile::profile_communicator(*comm_); }
  // Names of the "Writing" steps opened, in order.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& n : progress_.step_names()) {
      if (n.starts_with("Writing ")) out.push_back(n);
    }
    return out;
  }

  // A run refused before its first write: no MCU's flash, external flash or settings changed,
  // no MCU left in its bootloader, every MCU still reporting the firmware it ran.
  void expect_device_untouched() {
    const auto& mcus = sim_->mcus();
    for (const int mcu : {1, 2, 3}) {
      SCOPED_TRACE(mcu);
      const auto data = mcus.data(mcu);
      EXPECT_TRUE(data.write_log.empty());
      EXPECT_FALSE(data.in_bootloader);
      if (data.ext_flash) {
        for (const auto& op : data.ext_flash->log) {
          EXPECT_TRUE(op.kind == devsim::ExtFlashOp::Kind::READ || op.kind == devsim::ExtFlashOp::Kind::CRC);
        }
      }
    }
    EXPECT_TRUE(mcus.settings_erasures().empty());
    EXPECT_TRUE(mcus.settings_writes().empty());
    EXPECT_TRUE(writes().empty());
    const auto now = profile_now();
    ASSERT_TRUE(now);
    for (const auto& [mcu, code] : files_->expected()["firmware_before"].items()) {
      const auto reported = now->kvid_of(std::stoi(mcu), PayloadType::FIRMWARE);
      ASSERT_TRUE(reported) << mcu;
      EXPECT_EQ(reported->str(), code.get<std::string>());
    }
  }

  LogCapture log_{"revoziz.flashing"};
  // Every warning of the library.
  LogCapture warnings_{"revoziz", util::logging::WARNING};
  std::unique_ptr<testing::FlashRunFiles> files_;
  std::unique_ptr<devsim::Simulation> sim_;
  std::shared_ptr<testing::SilenceAwareClock> clock_;
  std::unique_ptr<util::ScopedClock> scoped_clock_;
  std::unique_ptr<Communicator> comm_;
  testing::RecordingProgress progress_;
  std::vector<Status> statuses_;
  std::vector<Laid> laid_;
  std::vector<std::vector<std::string>> shown_;

  void TearDown() override {
    comm_.reset();
    if (sim_) sim_->stop();
  }
};

TEST_F(FlashRun, AppliesThePackageInOneAttemptAndReportsComplete) {
  ASSERT_TRUE(run()) << ::testing::PrintToString(messages());
  EXPECT_EQ(statuses_.back().message, "Flashing complete");
  EXPECT_FALSE(statuses_.back().failing || statuses_.back().fatal);
  EXPECT_FALSE(said("Retrying"));
  // Nothing of the library warns of anything on a sound device: the asset write runs through
  // firmware that stays running, and the session's record of each MCU stays true through the
  // check's resets in the middle of the writes.
  EXPECT_TRUE(warnings_.messages(util::logging::WARNING).empty())
      << ::testing::PrintToString(warnings_.messages(util::logging::WARNING));

  // Attempt 1 shows its rows; attempt 2 lays a schedule without actions and shows nothing.
  ASSERT_EQ(laid_.size(), 2u);
  EXPECT_EQ(laid_[0].rows, FULL_ROWS);
  EXPECT_EQ(laid_[0].actions, 6);
  EXPECT_EQ(laid_[1].actions, 0);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], FULL_ROWS);

  // Assets first, the writes in one session, the check, then the settings.
  EXPECT_EQ(progress_.roots, std::vector<int>{7});
  EXPECT_EQ(progress_.step_names(),
            (std::vector<std::string>{"Writing assets to MCU 1", "Writing firmware to MCU 1",
                                      "Writing firmware to MCU 2", "Writing firmware to MCU 3", "Checking",
                                      "Configuring", "Configuring"}));

  // Every MCU reports what was offered.
  const auto now = profile_now();
  ASSERT_TRUE(now);
  for (const auto& [mcu, code] : files_->expected()["firmware"].items()) {
    const auto reported = now->kvid_of(std::stoi(mcu), PayloadType::FIRMWARE);
    ASSERT_TRUE(reported) << mcu;
    EXPECT_EQ(reported->str(), code.get<std::string>());
  }
  const auto assets = now->kvid_of(1, PayloadType::ASSETS);
  ASSERT_TRUE(assets);
  EXPECT_EQ(assets->str(), files_->expected()["assets"].get<std::string>());

  // The settings were erased and written in CONFIG, the block as the firmware lays it out.
  const auto& mcus = sim_->mcus();
  EXPECT_EQ(mcus.settings_erasures(), (std::vector<std::pair<int, int>>{{1, MODE_CONFIG}}));
  const auto blocks = mcus.settings_writes();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(mcus.settings_write_modes(), std::vector<int>{MODE_CONFIG});
  std::string written;
  for (auto b : blocks[0].second) written += fmt::format("{:02x}", b);
  EXPECT_EQ(written, files_->expected()["settings_block"].get<std::string>());
  // The project data came from the peer.
  EXPECT_NE(files_->peer_requests().find(files_->expected()["digest"].get<std::string>()), std::string::npos);
}

TEST_F(FlashRun, BadReplyOnTheSecondWriteIsRedoneAloneInAttemptTwo) {
  ASSERT_TRUE(run("bad_reply_second")) << ::testing::PrintToString(messages());
  EXPECT_TRUE(said("Write obstructed by bad reply"));
  EXPECT_TRUE(said("Retrying"));
  EXPECT_EQ(statuses_.back().message, "Flashing complete");
  // The write that met the bad reply left MCU 2 in its bootloader, still holding v04.
  ASSERT_GE(shown_.size(), 2u);
  EXPECT_EQ(shown_[1], (std::vector<std::string>{
                           "2 | SW0650-51v04 | SW0650-51v05 | Write firmware; device in bootloader"}));
  EXPECT_EQ(writes(), (std::vector<std::string>{"Writing assets to MCU 1", "Writing firmware to MCU 1",
                                                "Writing firmware to MCU 2", "Writing firmware to MCU 3",
                                                "Writing firmware to MCU 2"}));
  const auto now = profile_now();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->kvid_of(2, PayloadType::FIRMWARE)->str(), "SW0650-51v05");
}

// The procedure refuses an unasked reboot, an error the run leaves to its caller.
TEST_F(FlashRun, RebootInTheMiddleOfABodyIsNeverComplete) {
  try {
    run("reboot_in_body");
    ADD_FAILURE() << ::testing::PrintToString(messages());
  } catch (const CommunicationError& e) {
    EXPECT_EQ(e.message(), "The device rebooted in the middle of the write at 0x08002000.");
  }
  EXPECT_FALSE(said("Flashing complete")) << ::testing::PrintToString(messages());
  EXPECT_EQ(statuses_.back().message, "Writing firmware to MCU 1");
  // MCU 1 is left in its bootloader, the half-written firmware refused at boot.
  EXPECT_TRUE(sim_->mcus().data(1).in_bootloader);
}

TEST_F(FlashRun, McuSilentAfterItsWriteFailsTheRun) {
  EXPECT_FALSE(run("mcu3_silent_at_restart"));
  EXPECT_FALSE(said("Flashing complete")) << ::testing::PrintToString(messages());
  EXPECT_TRUE(said("Written MCU not responding"));
  EXPECT_EQ(statuses_.back().message, "Flashing not complete");
  // MCU 3 drops out of the later schedules; the run still knows its write never came true.
  ASSERT_GE(laid_.size(), 2u);
  for (const auto& row : laid_[1].rows) EXPECT_FALSE(row.starts_with("3 ")) << row;
  EXPECT_TRUE(log_.has(util::logging::ERROR, "Never verified: firmware to MCU 3."));
}

TEST_F(FlashRun, DigestOfTheNewFirmwareThatDiffersIsASettingsHashMismatch) {
  EXPECT_FALSE(run("digest_mismatch"));
  EXPECT_TRUE(said("Settings hash mismatch")) << ::testing::PrintToString(messages());
  EXPECT_FALSE(said("Flashing complete"));
  EXPECT_TRUE(sim_->mcus().settings_writes().empty());
}

TEST_F(FlashRun, SettingsBlockRefusedThreeTimesExhaustsTheAttempts) {
  EXPECT_FALSE(run("settings_refused"));
  EXPECT_TRUE(log_.has(util::logging::ERROR, "3 attempt(s) exhausted.")) << ::testing::PrintToString(messages());
  EXPECT_EQ(statuses_.back().message, "Flashing not complete");
  EXPECT_TRUE(statuses_.back().fatal);
  // The firmware and assets were written once; attempts 2 and 3 only retried the settings.
  EXPECT_EQ(writes().size(), 4u);
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[1], (std::vector<std::string>{"1 (main) | Settings | Settings for firmware | Write new settings"}));
  EXPECT_EQ(shown_[2], shown_[1]);
}

// Every firmware announces 512-byte packets, too small for an erase block of the main MCU; the
// bootloaders take 4200, which is what counts.
TEST_F(FlashRun, FirmwareAnnouncingSmallerPacketsThanItsBootloaderIsWritten) {
  ASSERT_TRUE(run("small_firmware_packets")) << ::testing::PrintToString(messages());
  EXPECT_EQ(statuses_.back().message, "Flashing complete");
  EXPECT_FALSE(said("Retrying"));
  const auto now = profile_now();
  ASSERT_TRUE(now);
  for (const auto& [mcu, code] : files_->expected()["firmware"].items()) {
    EXPECT_EQ(now->kvid_of(std::stoi(mcu), PayloadType::FIRMWARE)->str(), code.get<std::string>()) << mcu;
  }
}

// MCU 2's bootloader refuses its packets; the run finds it before the assets and MCU 1's
// firmware are written, and MCU 2 is back in its firmware.
TEST_F(FlashRun, RefusalInTheBootloaderOfMcu2LeavesEveryMcuUntouched) {
  EXPECT_FALSE(run("mcu2_bootloader_small"));
  EXPECT_EQ(statuses_.back().message, "Invalid file") << ::testing::PrintToString(messages());
  EXPECT_TRUE(log_.has(util::logging::WARNING,
                       "Error in file: The MCU's packets of 1024 bytes (forwarded) leave no room for an erase block "
                       "of 1024 bytes."));
  expect_device_untouched();
}

// A package whose firmware member fails its CRC-32 passes the plan (its bytes are not read
// there) and is refused before the first write of the run, and before any MCU enters its
// bootloader for the check: also when the damaged member is for the last MCU written, whose
// predecessors' checks look into their bootloaders.
struct Damaged {
  const char* fault;
  const char* member;
};

void PrintTo(const Damaged& d, std::ostream* out) { *out << d.member; }

class DamagedMember : public FlashRun, public ::testing::WithParamInterface<Damaged> {};

TEST_P(DamagedMember, IsFoundBeforeAnyMcuEntersItsBootloader) {
  EXPECT_FALSE(run(GetParam().fault));
  EXPECT_EQ(statuses_.back().message, "Invalid file") << ::testing::PrintToString(messages());
  // The refusal names the member (in libzip's words or the package reader's, by where the
  // damage lies).
  const auto warnings = log_.messages(util::logging::WARNING);
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.starts_with("Error in file: ") && w.find(GetParam().member) != std::string::npos &&
           w.find("amaged") != std::string::npos;
  })) << ::testing::PrintToString(warnings);
  for (const auto& request : sim_->device().requests()) {
    EXPECT_TRUE(request.level1 || request.code != ENTER_BOOTLOADER) << "EnterBootloader to MCU " << request.addr;
  }
  expect_device_untouched();
}

INSTANTIATE_TEST_SUITE_P(FlashRun, DamagedMember,
                         ::testing::Values(Damaged{"damaged_firmware", "software/SW0650-50v05.hex"},
                                           Damaged{"damaged_mcu3_firmware", "software/SW0650-52v05.hex"}));

}  // namespace
}  // namespace revoziz::flashing::run
