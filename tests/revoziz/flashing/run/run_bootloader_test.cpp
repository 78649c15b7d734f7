// What a run leaves in a bootloader, against the simulated transmitter over a real
// pseudo-terminal: the check's look into the bootloader of a later MCU is undone however it ends,
// or the run names the MCU it could not take back; a write names its MCU as left in its
// bootloader only when it was cut before the MCU took its reboot packet; and the next Flash
// writes an MCU left there.
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/run/pty_run.hpp"
#include "revoziz/util/text.hpp"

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
  const char* fault = "";   // the fixture's fault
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
  start({{"two.kpk", {1, 2}, false, {}}}, c.fault);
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
                 {"ERROR Flashing not complete; MCU 2 left in its bootloader"}, false, true, false},
        // The same NOK from an MCU that did not carry the reset out either.
        LookCase{"RefusedResetNotCarriedOut", {}, {},
                 {"ERROR Flashing not complete; MCU 2 left in its bootloader"}, false, true, true,
                 "mcu2_refuses_reset"}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// MCU 1's write on Hestbus4, and the MCU silent from some point of it on, or its reboot packet lost.
struct CutCase {
  const char* fault;
  Strings statuses;
  bool left = false;
  bool lost = false;  // the reboot packet goes unanswered
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.fault; }

class WriteCut : public FlashRun, public ::testing::WithParamInterface<CutCase> {};

TEST_P(WriteCut, NamesTheMcuLeftInItsBootloaderOnlyBeforeItsReboot) {
  const CutCase& c = GetParam();
  start({{"one.kpk", {1}, false, {}}}, c.fault);
  if (c.lost) expect_lost_reboot_packet(1);
  EXPECT_FALSE(run("one.kpk"));
  EXPECT_EQ(statuses_, c.statuses);
  EXPECT_EQ(log_.has_prefix(ERROR, "MCU 1 left in its bootloader: "), c.left);
  // The MCU that acknowledged its reboot runs its new firmware, silent or not.
  EXPECT_EQ(sim_->mcus().data(1).in_bootloader, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    FlashRun, WriteCut,
    ::testing::Values(CutCase{"mcu1_silent_after_reboot", {"Writing firmware to MCU 1", "ERROR Device not responding"}},
                      CutCase{"mcu1_unannounced_reboot_then_silent",
                              {"Writing firmware to MCU 1", "ERROR Device not responding"}},
                      CutCase{"mcu1_silent_in_body",
                              {"Writing firmware to MCU 1", "ERROR Device not responding; MCU 1 left in its bootloader"},
                              true},
                      // The packet never arrived: the handshake after it finds the bootloader.
                      CutCase{"mcu1_reboot_packet_lost",
                              {"Writing firmware to MCU 1", "ERROR Device not responding; MCU 1 left in its bootloader"},
                              true, true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.fault); });

// A first Flash that leaves an MCU behind the main one in its bootloader, named in its last
// phrase, and the next. (A main MCU left there tells no product family, without which no
// profile is made.)
struct AgainCase {
  const char* fault;
  const char* file;
  std::vector<int> firmware;
  const char* phrase;
  int left;
  bool lost = false;  // the first reboot packet goes unanswered
};

void PrintTo(const AgainCase& c, std::ostream* out) { *out << c.fault; }

class SecondFlash : public FlashRun, public ::testing::WithParamInterface<AgainCase> {};

// Where the fixture's firmware lies in an MCU's flash: past the 4096-byte bootloader.
constexpr std::size_t FIRMWARE_AT = 0x1000;

TEST_P(SecondFlash, WritesTheMcuTheFirstLeftInItsBootloader) {
  const AgainCase& c = GetParam();
  start({{c.file, c.firmware, false, {}}}, c.fault);
  if (c.lost) expect_lost_reboot_packet(c.left);
  EXPECT_FALSE(run(c.file));
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back(), c.phrase);
  EXPECT_TRUE(sim_->mcus().data(c.left).in_bootloader);

  refresh();
  EXPECT_TRUE(run(c.file));
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back(), "Flashing complete");
  for (const int mcu : c.firmware) {
    SCOPED_TRACE(mcu);
    const auto data = sim_->mcus().data(mcu);
    EXPECT_FALSE(data.in_bootloader);
    const std::string image = files_->expected()["firmware_images"][std::to_string(mcu)].get<std::string>();
    ASSERT_GE(data.flash.size() * 2, FIRMWARE_AT * 2 + image.size());
    EXPECT_TRUE(util::hexdump(ByteView(data.flash).subspan(FIRMWARE_AT, image.size() / 2)) == image);
  }
  EXPECT_EQ(firmware_of(c.left), id::KVID::from_str(c.left == 1 ? FIRMWARE_1 : FIRMWARE_2));
}

INSTANTIATE_TEST_SUITE_P(
    FlashRun, SecondFlash,
    ::testing::Values(AgainCase{"mcu2_refuses_reset", "two.kpk", {1, 2},
                                "ERROR Flashing not complete; MCU 2 left in its bootloader", 2},
                      AgainCase{"mcu2_reboot_packet_lost", "two.kpk", {1, 2},
                                "ERROR Device not responding; MCU 2 left in its bootloader", 2, true}),
    [](const ::testing::TestParamInfo<AgainCase>& info) { return std::string(info.param.fault); });

}  // namespace
}  // namespace revoziz::flashing::run
