// What a run leaves in a bootloader, against the simulated transmitter over a real
// pseudo-terminal: the check's look into the bootloader of a later MCU is undone however it ends,
// or the run names the MCU it could not take back; a write names its MCU as left in its
// bootloader only when it was cut before the MCU acknowledged its reboot.
#include <atomic>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/run/pty_run.hpp"

namespace revoziz::flashing::run {
namespace {

using util::logging::ERROR;

constexpr std::uint16_t GET_OP_MODE = 0x0100;
constexpr std::uint16_t ENTER_BOOTLOADER = 0x0200;

// A fault of MCU 2's bootloader while the check of the second write looks into it.
struct LookCase {
  const char* name;
  // Once the bootloader has answered the handshake after its entry: the device and the fixture,
  // for the exchanges that follow (the check's own query first).
  std::function<void(devsim::Device&, std::atomic<bool>& quiet)> at_check;
  // At the first GetNurvbusOpMode of the reset that takes MCU 2 back (that request is already
  // decided; its repeats and the mode change follow).
  std::function<void(devsim::Device&, std::atomic<bool>& quiet)> at_reset;
  Strings statuses;
  bool throws_nok = false;  // the run passes the failure on to its caller
  bool named = false;       // the run names MCU 2 as left in its bootloader
  bool stays = false;       // MCU 2 is still in its bootloader after the run
};

void PrintTo(const LookCase& c, std::ostream* out) { *out << c.name; }

class CheckLook : public FlashRun, public ::testing::WithParamInterface<LookCase> {};

void silence(devsim::Device& d, std::atomic<bool>&) { d.set_silent(2); }
// The first request of the reset goes unanswered; the MCU answers its repeat.
void revive(devsim::Device& d, std::atomic<bool>& quiet) {
  if (d.silent(2)) {
    d.set_silent(2, false);
    quiet = true;
  }
}

TEST_P(CheckLook, TakesTheMcuBackToItsFirmwareOrNamesIt) {
  const LookCase& c = GetParam();
  start({{"two.kpk", {1, 2}, false, {}}});
  auto& device = sim_->device();
  // Only the check's visit: the write's own entry later meets a sound bootloader.
  std::atomic<int> entries{0}, queries{0}, mode_reads{0};
  on_request([&](const devsim::Frame& f) {
    if (f.level1 || f.addr != 2) return;
    if (quiet_ && f.code == GET_OP_MODE) quiet_ = false;
    if (f.code == ENTER_BOOTLOADER) ++entries;
    if (entries != 1) return;
    if (f.code == devsim::CODE_CPU_QUERY && ++queries == 1 && c.at_check) c.at_check(device, quiet_);
    if (f.code == GET_OP_MODE && ++mode_reads == 1 && c.at_reset) c.at_reset(device, quiet_);
  });
  FlashOptions one;
  one.max_attempts = 1;
  bool nok = false;
  try {
    EXPECT_FALSE(run("two.kpk", {}, without_reset(), one));
  } catch (const GotNOK&) {
    nok = true;
  }
  EXPECT_EQ(nok, c.throws_nok);
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(statuses_, c.statuses);
  EXPECT_EQ(sim_->mcus().data(2).in_bootloader, c.stays);
  EXPECT_EQ(log_.has_prefix(ERROR, "MCU 2 left in its bootloader: "), c.named);
  EXPECT_EQ(writes_to(1) + writes_to(2), 0u);
  EXPECT_FALSE(sim_->mcus().data(1).in_bootloader);
}

INSTANTIATE_TEST_SUITE_P(
    FlashRun, CheckLook,
    ::testing::Values(
        LookCase{"Nok", [](devsim::Device& d, std::atomic<bool>&) { d.inject(devsim::faults::replace_reply(devsim::Reply::nok())); },
                 {}, {}, true, false},
        LookCase{"NoReply", silence, revive, {"ERROR Device not responding"}},
        LookCase{"BadReply",
                 [](devsim::Device& d, std::atomic<bool>&) {
                   d.inject(devsim::faults::wrong_code(), 3);
                 },
                 {},
                 {"FAIL Write obstructed by bad reply", "Checking", "ERROR Flashing not complete"}},
        LookCase{"NoReplyAndNoReset", silence, {}, {"ERROR Device not responding; MCU 2 left in its bootloader"},
                 false, true, true},
        LookCase{"BadReplyAndNoReset",
                 [](devsim::Device& d, std::atomic<bool>&) { d.inject(devsim::faults::wrong_code(), 3); }, silence,
                 {"ERROR Device not responding; MCU 2 left in its bootloader"}, false, true, true},
        // The check passes; the mode change that would take MCU 2 back is answered NOK. (The
        // simulator puts the NOK in place of the reply of a reset that it carried out: what
        // counts is what the run was told.)
        LookCase{"RefusedReset", {},
                 [](devsim::Device& d, std::atomic<bool>&) { d.inject(devsim::faults::replace_reply(devsim::Reply::nok())); },
                 {}, true, true, false}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// MCU 1's write on Hestbus4, and the MCU silent from some point of it on.
struct CutCase {
  const char* fault;
  Strings statuses;
  bool left = false;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.fault; }

class WriteCut : public FlashRun, public ::testing::WithParamInterface<CutCase> {};

TEST_P(WriteCut, NamesTheMcuLeftInItsBootloaderOnlyBeforeItsReboot) {
  const CutCase& c = GetParam();
  start({{"one.kpk", {1}, false, {}}}, c.fault);
  EXPECT_FALSE(run("one.kpk"));
  EXPECT_EQ(statuses_, c.statuses);
  EXPECT_EQ(log_.has_prefix(ERROR, "MCU 1 left in its bootloader: "), c.left);
  // The MCU that acknowledged its reboot runs its new firmware, silent or not.
  EXPECT_EQ(sim_->mcus().data(1).in_bootloader, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    FlashRun, WriteCut,
    ::testing::Values(CutCase{"mcu1_silent_after_reboot", {"Writing firmware to MCU 1", "ERROR Device not responding"}},
                      CutCase{"mcu1_silent_in_body",
                              {"Writing firmware to MCU 1", "ERROR Device not responding; MCU 1 left in its bootloader"},
                              true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.fault); });

}  // namespace
}  // namespace revoziz::flashing::run
