// Sessions and the communicator against the simulated device over a real pseudo-terminal.
#include "revoziz/comm/nurvbus/communicator.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/crc.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace revoziz::comm::nurvbus {
namespace {

namespace nb = gen::nurvbus3c;
using revoziz::testing::GUARDS;
using revoziz::testing::guard_values;
using revoziz::testing::LogCapture;
using revoziz::testing::mcu;
using util::logging::DEBUG;
using util::logging::ERROR;
using util::logging::WARNING;

// Operating mode IDs as the simulated device reports them; mode_changes() yields (MCU address, one
// of these) pairs.
constexpr int IDLE = 0, CONTACT = 1, FORWARDING = 2, CONFIG = 10, RESET = 255;

// A device of these MCUs whose main MCU is 1.
devsim::Profile main_one(std::vector<devsim::McuProfile> mcus, int bus_version = 4) {
  devsim::Profile p;
  // Bus version 4 is the default; Bus3Device passes 3 to reach the older interface query.
  p.bus_version = bus_version;
  p.main = 1;
  p.mcus = std::move(mcus);
  return p;
}

// A Hestbus4 device: main MCU 1 with MCUs 2 and 3 behind its interface 0.
devsim::Profile three_mcus() { return main_one({mcu(1, 0x20, 0x1200, 1), mcu(2), mcu(3)}); }

// A single MCU at address 1. The fixtures below override its flags or CPU type to get a bootloader
// device, an ESP32 or a GD32 with readable flash.
devsim::Profile one_mcu(int flags = 0x20, int cpu_type = 0x1200) {
  return main_one({mcu(1, flags, cpu_type)});
}

// An I/O-board chain: its head answers at 253, boards 1 and 2 at their assigned addresses.
devsim::Profile ioboard_chain() {
  devsim::Profile p;
  p.main = 1;
  p.mcus = {mcu(1, 0), mcu(2, 0), mcu(253, 0)};
  return p;
}

// Options of a session that ends without any exit action.
ConnectOptions leave_as_is(bool negotiate) {
  ConnectOptions options;
  options.on_exit = OnExit::NONE;
  // With negotiation on, tests see 230400 inside the session; with it off, the line stays at the
  // default rate.
  options.negotiate_baudrate = negotiate;
  return options;
}

DriverFn pty_driver() {
  // Opens a real SerialDriver on the pseudo-terminal at the requested rate. The fixed, empty port
  // lister replaces the default listing for this driver.
  return [](const std::string& port, int baudrate) {
    SerialDriver::Options options;
    options.baudrate = baudrate;
    options.lister = std::make_shared<FixedPortLister>(std::vector<PortInfo>{});
    return std::make_unique<SerialDriver>(port, options);
  };
}

class OnPty : public revoziz::testing::SimulatedDeviceTest {
 protected:
  explicit OnPty(devsim::Profile profile = three_mcus())
      : SimulatedDeviceTest(std::move(profile)) {}

  // external is true by default; IoBoardChain passes false, and with false the session reaches the
  // I/O-board chain at 253.
  Communicator communicator(bool external = true) {
    PersistentCommState state;
    state.port = device_.path();
    state.external = external;
    // Every session opens its driver through pty_driver at DEFAULT_BAUDRATE, with empty extra
    // options.
    return Communicator(std::move(state), dsession_fn(DEFAULT_BAUDRATE, {}, pty_driver()));
  }

  // Counts only level-2 requests carrying the given command code, so tests can tell how often one
  // command was sent.
  std::size_t requests_with_code(std::uint16_t code) const {
    auto all = device_.requests();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& f) {
      return !f.level1 && f.code == code;
    }));
  }

  LogCapture session_log_{"revoziz.comm.nurvbus.session"};
  LogCapture comm_log_{"revoziz.comm.nurvbus.communicator"};
};

class ThreeMcuDevice : public OnPty {
 protected:
  ThreeMcuDevice() {
    // The interface entry announces 2 MCUs starting at address 2, CRC type 0, a receive limit of
    // 300 and a transmit limit of 400. The field order is the one
    // InterfaceEnumerationAddsTheAnnouncedRangeOnly checks.
    sim_.edit(1, [](devsim::McuData& d) { d.interfaces = {{2, 2, 0, 300, 400}}; });
  }
};

TEST_F(ThreeMcuDevice, FirstSessionLearnsMcusNegotiatesAndLeavesIdleAtDefaultRate) {
  auto comm = communicator();
  int rate_inside = 0;
  comm.communicate([&](Session& s) {
    rate_inside = device_.baudrate();
    EXPECT_EQ(s.state().get_mcu_addrs(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s.vstate().dst_addr, 1);
  });
  // Inside the session the line ran at the negotiated 230400. By default the session ends with the
  // main MCU in IDLE at 115200.
  EXPECT_EQ(rate_inside, 230400);
  EXPECT_EQ(comm.pstate.main_addr, 1);
  EXPECT_EQ(comm.pstate.mcu.find(2)->max_rx_pkt_size, 300);
  EXPECT_EQ(comm.pstate.mcu.find(3)->max_tx_pkt_size, 400);
  const auto changes = sim_.mode_changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().mode, IDLE);
  EXPECT_EQ(changes.back().baudrate, 115200);

  // Later sessions find several MCUs known and do not enumerate again.
  const auto enumerations = requests_with_code(0x000D);
  comm.communicate([](Session&) {});
  EXPECT_EQ(requests_with_code(0x000D), enumerations);
  EXPECT_EQ(comm.pstate.mcu.size(), 3u);
}

TEST_F(ThreeMcuDevice, TargetingMcuBehindTheMainSendsForwardingOnce) {
  auto comm = communicator();
  comm.communicate(
      [&](Session& s) {
        s.set_target_mcu(2);
        // The second call finds MCU 2 already targeted, so mode_changes shows a single FORWARDING
        // sent to MCU 1.
        s.set_target_mcu(2);
        EXPECT_EQ(s.vstate().dst_addr, 2);
        EXPECT_TRUE(s.query_mcu());
      },
      leave_as_is(true));
  EXPECT_EQ(mode_changes(), (std::vector<std::pair<int, int>>{{1, FORWARDING}}));
}

TEST_F(ThreeMcuDevice, BaudRateStaysWhenTheDeviceRefusesTheFasterOne) {
  // The simulated device accepts only 115200, so the switch to 230400 fails and the session stays
  // at the default rate.
  sim_.set_accepted_rates({115200});
  auto comm = communicator();
  comm.communicate([&](Session&) { EXPECT_EQ(device_.baudrate(), 115200); },
                   leave_as_is(true));
  EXPECT_TRUE(session_log_.has(DEBUG, "Baud rate 230400 failed."));
  EXPECT_TRUE(session_log_.has(DEBUG, "Using baud rate 115200."));
}

class FarMainMcu : public OnPty {
 protected:
  // Nothing answers at address 1; the only MCU is the main one at 5.
  FarMainMcu() : OnPty([] {
    devsim::Profile p;
    p.main = 5;
    p.mcus = {mcu(5)};
    return p;
  }()) {}
};

TEST_F(FarMainMcu, Bus4AnswerSendsTheCpuQueryToTheMainAddressItNames) {
  auto comm = communicator();
  comm.communicate([&](Session& s) { EXPECT_EQ(s.vstate().dst_addr, 5); }, leave_as_is(false));
  EXPECT_EQ(comm.pstate.main_addr, 5);
  const auto requests = device_.requests();
  ASSERT_GE(requests.size(), 2u);
  // The first exchange is the level-1 contact; the second is the CPU query 0x0001, sent to the
  // address 5 learned from that answer.
  EXPECT_TRUE(requests[0].level1);
  EXPECT_EQ(requests[1].code, 0x0001);
  EXPECT_EQ(requests[1].addr, 5);
}

class BootloaderDevice : public OnPty {
 protected:
  // Flags 0x28 in place of the default 0x20 put the main MCU in its bootloader.
  BootloaderDevice() : OnPty(one_mcu(0x28)) {}
};

TEST_F(BootloaderDevice, MainMcuInBootloaderIsLeftInConfigAtDefaultRate) {
  auto comm = communicator();
  comm.communicate([&](Session& s) {
    EXPECT_TRUE(s.is_in_bootloader(false));
    EXPECT_EQ(device_.baudrate(), 230400);
  });
  // After the session the line is back at 115200 and the MCU is still in CONFIG; no mode change
  // was sent to an MCU in its bootloader.
  EXPECT_EQ(device_.baudrate(), 115200);
  EXPECT_EQ(sim_.data(1).op_mode, CONFIG);
  EXPECT_TRUE(mode_changes().empty());
  EXPECT_TRUE(comm_log_.has(DEBUG, "Unable to query interfaces: MCU in bootloader."));
}

class IoBoardChain : public OnPty {
 protected:
  IoBoardChain() : OnPty(ioboard_chain()) {}
};

TEST_F(IoBoardChain, ChainOfTwoBoardsGivesMcusOneAndTwoAndIsLeftInContact) {
  // The simulated chain counts two boards, which become MCUs 1 and 2 beside the head at 253.
  sim_.set_ioboard_chain(2);
  auto comm = communicator(false);
  comm.communicate([&](Session& s) {
    EXPECT_EQ(s.state().get_mcu_addrs(), (std::vector<int>{1, 2}));
    EXPECT_EQ(s.vstate().dst_addr, 1);
    EXPECT_EQ(s.vstate().mcu.find(2)->op_mode, CONTACT);
  });
  // Only MCU 1 got a mode change, yet MCU 2's record shows CONTACT too.
  EXPECT_EQ(mode_changes(), (std::vector<std::pair<int, int>>{{1, CONTACT}}));
}

TEST_F(IoBoardChain, ChainThatCountsNoBoardIsSessionStartError) {
  // A count of zero boards makes the start fail: the SessionStartError carries the GotNoReply as
  // its cause.
  sim_.set_ioboard_chain(0);
  auto comm = communicator(false);
  try {
    comm.communicate([](Session&) { FAIL() << "no session expected"; });
    FAIL() << "SessionStartError expected";
  } catch (const SessionStartError& e) {
    EXPECT_STREQ(e.what(), "Failed to connect.");
    ASSERT_TRUE(e.cause());
    try {
      std::rethrow_exception(e.cause());
    } catch (const GotNoReply& cause) {
      EXPECT_STREQ(cause.what(), "I/O board did not answer.");
    }
  }
}

class SilentDevice : public OnPty {
 protected:
  // Opening fails with SessionStartError "Failed to connect."; returns its cause.
  std::exception_ptr start_failure() {
    auto comm = communicator();
    try {
      comm.communicate([](Session&) { ADD_FAILURE() << "no session expected"; });
    } catch (const SessionStartError& e) {
      EXPECT_STREQ(e.what(), "Failed to connect.");
      return e.cause();
    }
    // Reached only if communicate returned normally; the null pointer makes each caller's
    // ASSERT_TRUE(cause) fail.
    ADD_FAILURE() << "SessionStartError expected";
    return nullptr;
  }

  // Every answer spoilt by `fault`: opening is a SessionStartError whose cause says the device
  // did not respond, with the handshake's failure below it.
  void expect_not_responsive(const devsim::Fault& fault) {
    device_.inject(fault, 300);
    expect_silence();
    const auto cause = start_failure();
    ASSERT_TRUE(cause);
    try {
      std::rethrow_exception(cause);
    } catch (const GotNoReply& e) {
      // rfind with position 0 is a starts-with test; the seconds that follow the prefix vary, so
      // only the prefix is compared.
      EXPECT_EQ(std::string(e.what()).rfind("Device not responsive after ", 0), 0u) << e.what();
      // Below "not responsive" lies the handshake's own failure, chained as its cause.
      EXPECT_TRUE(e.cause());
    }
  }
};

TEST_F(SilentDevice, SilentDeviceIsSessionStartErrorNotResponsive) {
  expect_not_responsive(devsim::faults::no_reply());
}

TEST_F(SilentDevice, DeviceAnsweringGarbageIsReportedAsNotResponsive) {
  expect_not_responsive(devsim::faults::length_byte(252));
}

TEST_F(SilentDevice, BusyPortIsSessionStartErrorWithTheBusyCause) {
  // A second driver on the same pty takes its lock first. The session's open then fails with
  // BlockingIOError before any request reaches the device, and the holder stays open.
  auto holder = pty_driver()(device_.path(), DEFAULT_BAUDRATE);  // holds the port's lock
  const auto cause = start_failure();
  ASSERT_TRUE(cause);
  EXPECT_THROW(std::rethrow_exception(cause), builtin::BlockingIOError);
  EXPECT_TRUE(holder->is_open());
  EXPECT_TRUE(device_.requests().empty());
}

TEST_F(SilentDevice, DeviceGoingSilentMidSessionIsLoggedOnExitAndRaisesNothing) {
  sim_.edit(1, [](devsim::McuData& d) { d.interfaces = {{2, 2, 0, 300, 400}}; });
  auto comm = communicator();
  EXPECT_NO_THROW(comm.communicate([&](Session&) {
    // Contact is lost only after the session has opened, so the failure happens while the exit
    // action runs and is logged as an ERROR rather than thrown.
    device_.inject(devsim::faults::no_reply(), 200);
    expect_silence();
  }));
  EXPECT_TRUE(comm_log_.has(
      ERROR, "Lost contact with device while trying to leave it disconnected in a safe state."));
}

// One opened session on a single-MCU device, left without any exit action.
class ModeRules : public OnPty {
 protected:
  explicit ModeRules(devsim::Profile profile = one_mcu()) : OnPty(std::move(profile)) {}

  // The main MCU is known from an earlier session, so the session opens with a level-2
  // handshake (a level-1 first contact listens for line activity that never comes).
  template <class Use>
  void with_session(Use&& use) {
    auto comm = communicator();
    comm.pstate.main_addr = 1;
    // operator[] inserts a default record for MCU 1; the reference it returns is not used.
    comm.pstate.mcu[1];
    comm.communicate(use, leave_as_is(false));
  }
};

TEST_F(ModeRules, ContactFromConfigIsRefusedWhileIdleIsSentExpectingReset) {
  with_session([&](Session& s) {
    // From CONFIG the session refuses to go to CONTACT. IDLE is sent instead, and the device is
    // expected to reset.
    ASSERT_TRUE(s.set_operating_mode(CONFIG));
    EXPECT_FALSE(s.set_operating_mode(CONTACT));
    EXPECT_TRUE(session_log_.has(DEBUG, "Not changing operating mode from CONFIG to CONTACT."));
    EXPECT_TRUE(s.set_operating_mode(IDLE));
    EXPECT_TRUE(session_log_.has(DEBUG, "Device signalled reboot as expected."));
    // The handshake after the reset told what the MCU runs now: no guess of IDLE in its place.
    ASSERT_TRUE(s.vstate().mcu.contains(1));
    // After the reset, the record takes the mode that the reconnection handshake reported
    // (CONTACT), not the IDLE that was requested.
    EXPECT_EQ(s.vstate().mcu.find(1)->op_mode, CONTACT);
    EXPECT_FALSE(s.vstate().mcu.find(1)->in_bootloader);
    // So the next mode change finds the device where the record has it.
    EXPECT_TRUE(s.set_operating_mode(CONFIG));
    EXPECT_FALSE(session_log_.has_prefix(WARNING, "MCU 1 operating mode cached as"));
  });
  // The refused CONTACT never reaches the device; only CONFIG, IDLE and the second CONFIG do.
  EXPECT_EQ(mode_changes(), (std::vector<std::pair<int, int>>{{1, CONFIG}, {1, IDLE}, {1, CONFIG}}));
}

TEST_F(ModeRules, UnknownReportedModeIsTakenAsTheLowerKnownModeWithWarning) {
  with_session([&](Session& s) {
    // The reported mode changes after the session has opened, so the cached CONTACT and the
    // device's mode 32 disagree at the next mode change.
    sim_.edit(1, [](devsim::McuData& d) { d.reported_mode = 32; });
    EXPECT_FALSE(s.set_operating_mode(CONFIG));
    EXPECT_TRUE(session_log_.has(
        WARNING, "MCU 1 operating mode cached as CONTACT. Device reports unknown mode ID 32, above CONFIG."));
    EXPECT_TRUE(session_log_.has(DEBUG, "Not changing operating mode from unknown (ID 32) to CONFIG."));
    EXPECT_EQ(s.vstate().mcu.find(1)->op_mode, CONFIG);
  });
  EXPECT_TRUE(mode_changes().empty());
}

TEST_F(ModeRules, RebootAnnouncementsAgainstExpectations) {
  struct Case {
    devsim::RebootStyle style;
    int target;
    const char* expected_line;
    int level;
  };
  // RESET against each reboot style: an announcement, with or without a reply, logs DEBUG; a
  // silent reboot logs a WARNING.
  const Case cases[] = {
      {devsim::RebootStyle::ANNOUNCE_THEN_REPLY, RESET, "Device signalled reboot as expected.", DEBUG},
      {devsim::RebootStyle::ANNOUNCE_ONLY, RESET, "Device signalled reboot as expected.", DEBUG},
      {devsim::RebootStyle::SILENT, RESET, "Device did not signal reboot when it was expected to reboot.", WARNING},
  };
  for (const auto& c : cases) {
    session_log_.clear();
    // Every case edits the same simulated MCU and then opens a fresh session, so each starts from
    // a new handshake.
    sim_.edit(1, [&](devsim::McuData& d) { d.reboot_style = c.style; });
    with_session([&](Session& s) { EXPECT_TRUE(s.set_operating_mode(c.target)); });
    EXPECT_TRUE(session_log_.has(c.level, c.expected_line)) << static_cast<int>(c.style);
  }
}

class Esp32Device : public ModeRules {
 protected:
  Esp32Device() : ModeRules(one_mcu(0x20, 0x1600)) {}
};

TEST_F(Esp32Device, SilentResetOfEsp32DrawsNoWarning) {
  // CPU type 0x1600 (Esp32Device) with a silent reset gives no warning, unlike the WARNING case
  // for the default CPU type.
  sim_.edit(1, [](devsim::McuData& d) { d.reboot_style = devsim::RebootStyle::SILENT; });
  with_session([&](Session& s) { EXPECT_TRUE(s.set_operating_mode(RESET)); });
  EXPECT_TRUE(session_log_.messages(WARNING).empty());
}

TEST_F(ModeRules, WrongGuardValueIsNokAndLeavesTheCache) {
  with_session([&](Session& s) {
    // 0x01020304 is simply not the guard value the device expects: the device answers NOK and the
    // cached mode stays CONTACT.
    EXPECT_THROW(s.set_operating_mode(CONFIG, 0x01020304u), GotNOK);
    EXPECT_EQ(s.vstate().mcu.find(1)->op_mode, CONTACT);
  });
}

TEST_F(ModeRules, EnterBootloaderLeavesTheTargetInBootloaderAndConfig) {
  with_session([&](Session& s) {
    s.enter_bootloader();
    EXPECT_TRUE(s.is_in_bootloader(true));
    EXPECT_EQ(s.vstate().mcu.find(1)->op_mode, CONFIG);
    // The record already shows the bootloader, so the second call sends nothing and logs at INFO.
    s.enter_bootloader();
    EXPECT_TRUE(session_log_.has(util::logging::INFO, "Not entering bootloader: Already there."));
  });
  EXPECT_TRUE(sim_.data(1).in_bootloader);
}


TEST_F(ModeRules, InterfaceEnumerationAddsTheAnnouncedRangeOnly) {
  struct Case {
    devsim::InterfaceInfo info;
    std::vector<int> added;
    const char* warning;
  };
  // From an entry of count 3 starting at 4, MCUs 4, 5 and 6 are added. A count of 255 adds none
  // and warns. An unknown CRC type 5 still adds MCU 7 with that CRC type and warns.
  const Case cases[] = {
      {{3, 4, 1, 256, 128}, {4, 5, 6}, nullptr},
      {{255, 4, 0, 512, 512}, {}, "Can\u2019t enumerate MCUs from interface 0."},
      {{1, 7, 5, 512, 512}, {7}, "Unknown CRC type (5)."},
  };
  for (const auto& c : cases) {
    session_log_.clear();
    sim_.edit(1, [&](devsim::McuData& d) { d.interfaces = {c.info}; });
    with_session([&](Session& s) {
      s.update_interface_states(0);
      auto addrs = s.state().get_mcu_addrs();
      // The first address is the main MCU 1; what follows is what enumeration added.
      EXPECT_EQ(std::vector<int>(addrs.begin() + 1, addrs.end()), c.added);
      for (int addr : c.added) {
        EXPECT_EQ(s.pstate().mcu.find(addr)->crc_type, c.info.crc_type);
        EXPECT_EQ(s.pstate().mcu.find(addr)->max_rx_pkt_size, c.info.rx_packet_max_len);
        EXPECT_TRUE(s.vstate().mcu.contains(addr));
      }
      if (c.warning) {
        EXPECT_TRUE(session_log_.has(WARNING, c.warning)) << c.warning;
      }
    });
  }
}

TEST_F(ModeRules, SpontaneousResetHandshakesOnlyWhenTheMcuFellBackToIdle) {
  with_session([&](Session& s) {
    // The MCU is still in CONTACT, so the call only logs that no handshake is needed.
    s._treat_spontaneous_reset(std::nullopt);
    EXPECT_TRUE(session_log_.has(DEBUG, "MCU needs no further handshaking."));
    sim_.edit(1, [](devsim::McuData& d) { d.op_mode = IDLE; });
    // The size taken here lets the check below look only at requests sent after the MCU fell back
    // to IDLE.
    const auto level1_before = device_.requests().size();
    s._treat_spontaneous_reset(std::nullopt);
    EXPECT_TRUE(session_log_.has(DEBUG, "MCU 1 took itself from CONTACT to IDLE via spontaneous reset."));
    EXPECT_TRUE(session_log_.has(DEBUG, "Querying MCU due to spontaneous reset."));
    auto requests = device_.requests();
    EXPECT_TRUE(std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(level1_before), requests.end(),
                            [](const auto& f) { return f.level1; }));
    // The level-1 handshake brought the MCU back, and its record shows CONTACT again.
    EXPECT_EQ(s.vstate().mcu.find(1)->op_mode, CONTACT);
  });
}

TEST_F(ModeRules, LevelTwoHandshakeGivesUpWithTheTimeSpent) {
  // Silence covers the whole level-2 handshake, so opening fails.
  device_.inject(devsim::faults::no_reply(), 500);
  expect_silence();
  auto comm = communicator();
  comm.pstate.main_addr = 1;
  comm.pstate.mcu[1];
  try {
    comm.communicate([](Session&) {}, leave_as_is(false));
    FAIL() << "SessionStartError expected";
  } catch (const SessionStartError& e) {
    // The bound is the 5 s handshake limit plus one 0.15 s pause, with 1e-6 of slack for
    // floating-point sums.
    EXPECT_LE(clock_->now(), 5.0 + 0.15 + 1e-6);
    try {
      // The chain runs SessionStartError, then the outer "not responsive" GotNoReply, then the
      // inner handshake failure, which states the seconds spent.
      std::rethrow_exception(e.cause());
    } catch (const GotNoReply& outer) {
      try {
        std::rethrow_exception(outer.cause());
      } catch (const GotNoReply& inner) {
        const std::string text = inner.what();
        const std::string prefix = "Aggressive handshake failed after ";
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
        // No wait reaches past the overall limit; at most one pause between attempts follows it.
        EXPECT_LE(std::stod(text.substr(prefix.size())), 5.0 + 0.15 + 1e-6) << text;
      }
    }
  }
}

TEST_F(ModeRules, PreResultCannotStretchTheLevelTwoHandshakePastItsLimit) {
  // The first CPUQuery gets a pre-result asking for 10 s and nothing after it; then silence.
  device_.inject(devsim::faults::pre_result(0, 100, false));
  device_.inject(devsim::faults::no_reply(), 500);
  // Captured only to prove that the device's request for more time was seen before the time limit
  // was checked.
  LogCapture messenger_log("revoziz.comm.nurvbus.messenger", DEBUG);
  auto comm = communicator();
  comm.pstate.main_addr = 1;
  comm.pstate.mcu[1];
  EXPECT_THROW(comm.communicate([](Session&) {}, leave_as_is(false)), SessionStartError);
  ASSERT_TRUE(messenger_log.has(DEBUG, "Device requested more time (10.0 s)."));
  // The device's extra time ends at the handshake's limit; one pause between attempts may follow.
  EXPECT_LE(clock_->now(), 5.0 + 0.15 + 1e-6);
}

TEST_F(ModeRules, RebootWithoutRegainedContactFailsTheOperationAndIsNotSentAgain) {
  struct Case {
    const char* name;
    std::function<void(Session&)> operation;
    std::uint16_t code;
  };
  // 0x0200 and 0x0101 are the codes these two operations send; the count below shows each was sent
  // once.
  const Case cases[] = {
      {"EnterBootloader", [](Session& s) { s.enter_bootloader(); }, 0x0200},
      {"RESET", [](Session& s) { s.set_operating_mode(RESET); }, 0x0101},
  };
  for (const auto& c : cases) {
    // The MCU announces its reboot, then garbles every handshake attempt after it.
    sim_.edit(1, [](devsim::McuData& d) {
      d.in_bootloader = false;
      d.op_mode = IDLE;
      // Each case resets the simulated MCU to leave the bootloader and to be in IDLE, so both
      // operations start from the same state.
      d.boot_noise = 3;
    });
    with_session([&](Session& s) {
      const auto before = requests_with_code(c.code);
      EXPECT_THROW(c.operation(s), GotBadReply) << c.name;
      // The reboot happened, and the failure to regain contact is not answered by sending the
      // command a second time.
      EXPECT_EQ(requests_with_code(c.code) - before, 1u) << c.name;
    });
  }
}

// A manual clock that runs `on_sleep` at each sleep of at least `min_sleep` seconds.
class SleepHookClock final : public util::Clock {
 public:
  SleepHookClock(double min_sleep, std::function<void()> on_sleep)
      : min_sleep_(min_sleep), on_sleep_(std::move(on_sleep)) {}
  double now() override { return base_.now(); }
  void sleep(double seconds) override {
    // The hook runs before the sleep, so its side effect happens while the caller is waiting.
    if (seconds >= min_sleep_ && on_sleep_) on_sleep_();
    base_.sleep(seconds);
  }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                  const std::function<bool()>& ready) override {
    return base_.wait_until(cv, lock, deadline, ready);
  }

 private:
  double min_sleep_;
  std::function<void()> on_sleep_;
  util::ManualClock base_{5.0};
};

TEST_F(ModeRules, PortTakenByAnotherProgramDuringTheReconnectionIsAPortError) {
  // While the device restarts, another program opens the port and keeps its lock.
  int holder = -1;
  util::ScopedClock hooked(std::make_shared<SleepHookClock>(timing::RECONNECT_OPEN_PAUSE, [&] {
    // Only the first long sleep opens the port; later sleeps leave the holder as it is.
    if (holder >= 0) return;
    holder = ::open(device_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // An exclusive, non-blocking flock on a separate descriptor. The session's reopen then meets
    // BlockingIOError, which it reports as a PortError.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  }));
  with_session([&](Session& s) {
    try {
      s.set_operating_mode(RESET);
      ADD_FAILURE() << "PortError expected";
    } catch (const PortError& e) {
      EXPECT_EQ(std::string(e.what()), "Port " + device_.path() + " is held by another program.");
      EXPECT_THROW(std::rethrow_exception(e.cause()), builtin::BlockingIOError);
    }
  });
  // The descriptor is closed only after the session has ended, so the lock is held through the
  // whole reconnection.
  ASSERT_GE(holder, 0);
  ::close(holder);
}

TEST_F(ModeRules, ResetsAtANegotiatedRateAreFollowedToTheDefaultRateAndBack) {
  using devsim::RebootStyle;
  struct Case {
    const char* name;
    RebootStyle style;
    std::function<void(Session&)> operation;
    int rate_after;
  };
  const auto reset = [](Session& s) { s.set_operating_mode(RESET); };
  const auto bootloader = [](Session& s) { s.enter_bootloader(); };
  // Every case ends back at the negotiated 230400, except IDLE from CONFIG, which ends at the
  // default 115200.
  const Case cases[] = {
      {"announced RESET", RebootStyle::ANNOUNCE_THEN_REPLY, reset, 230400},
      {"RESET announced without reply", RebootStyle::ANNOUNCE_ONLY, reset, 230400},
      {"silent RESET", RebootStyle::SILENT, reset, 230400},
      // IDLE returns to the default rate first, on purpose.
      {"silent IDLE from CONFIG", RebootStyle::SILENT,
       [](Session& s) {
         s.set_operating_mode(CONFIG);
         s.set_operating_mode(IDLE);
       },
       115200},
      {"announced bootloader entry", RebootStyle::ANNOUNCE_THEN_REPLY, bootloader, 230400},
      {"silent bootloader entry", RebootStyle::SILENT, bootloader, 230400},
  };
  for (const auto& c : cases) {
    sim_.edit(1, [&](devsim::McuData& d) {
      d.reboot_style = c.style;
      d.in_bootloader = false;
      d.op_mode = IDLE;
    });
    // The MCU side starts each case at 115200; negotiation then brings both sides to 230400 before
    // the operation.
    device_.set_mcu_baudrate(1, 115200);
    auto comm = communicator();
    comm.pstate.main_addr = 1;
    comm.pstate.mcu[1];
    comm.communicate(
        [&](Session& s) {
          ASSERT_EQ(device_.baudrate(), 230400) << c.name;
          c.operation(s);
          EXPECT_EQ(device_.baudrate(), c.rate_after) << c.name;
          // Host and MCU agree on the rate after the reboot, and a query proves that contact works
          // at that rate.
          EXPECT_EQ(device_.mcu_baudrate(1), device_.baudrate()) << c.name;
          EXPECT_NO_THROW(s.send.get_nurvbus_op_mode()) << c.name;
        },
        leave_as_is(true));
  }
}

// A transmitter whose main MCU has a safety MCU 2 behind its interface.
class SafetyMcuBehindMain : public OnPty {
 protected:
  // MCU 2 uses flags 0x30 instead of 0x20 and is announced through MCU 1's interface with CRC type
  // 0 and limits of 512.
  SafetyMcuBehindMain() : OnPty(main_one({mcu(1, 0x20, 0x1200, 1), mcu(2, 0x30)})) {
    sim_.edit(1, [](devsim::McuData& d) { d.interfaces = {{1, 2, 0, 512, 512}}; });
  }
};

TEST_F(SafetyMcuBehindMain, McuKnownOnlyFromEnumerationIsAskedBeforeItsGuardIsChosen) {
  auto comm = communicator();
  comm.communicate(
      [&](Session& s) {
        // MCU 2 is known only from enumeration, so its flags are unread until the mode change asks
        // for them; after that it is marked as a safety MCU.
        ASSERT_FALSE(s.pstate().mcu.find(2)->flags_known);
        s.set_target_mcu(2);
        EXPECT_TRUE(s.set_operating_mode(CONFIG));
        EXPECT_TRUE(s.pstate().mcu.find(2)->safety);
      },
      leave_as_is(false));
  // Reaching MCU 2 takes one FORWARDING on MCU 1, then CONFIG on MCU 2 itself.
  EXPECT_EQ(mode_changes(), (std::vector<std::pair<int, int>>{{1, FORWARDING}, {2, CONFIG}}));
}

// Only the main MCU holds the line: a restart behind it leaves the port open, with no pause
// before contact is sought again, while the main MCU's own restart reopens the port.
TEST_F(SafetyMcuBehindMain, ResetBehindTheMainKeepsThePortOpen) {
  LogCapture messenger_log("revoziz.comm.nurvbus.messenger", DEBUG);
  const std::string reconnecting = "Reconnecting on port " + device_.path() + ".";
  auto comm = communicator();
  comm.communicate(
      [&](Session& s) {
        s.set_target_mcu(2);
        const double before = clock_->now();
        EXPECT_TRUE(s.set_operating_mode(RESET));
        // The reset behind the main MCU completes in less than one reopen pause and logs no
        // reconnection.
        EXPECT_LT(clock_->now() - before, timing::RECONNECT_OPEN_PAUSE);
        EXPECT_FALSE(messenger_log.has(DEBUG, reconnecting));
        EXPECT_NO_THROW(s.send.get_nurvbus_op_mode());
        s.set_target_mcu(1);
        // The main MCU's own reset does reopen the port, which the captured messenger line shows.
        EXPECT_TRUE(s.set_operating_mode(RESET));
        EXPECT_TRUE(messenger_log.has(DEBUG, reconnecting));
      },
      leave_as_is(false));
}

class Bus3Device : public ModeRules {
 protected:
  // Bus version 3 with main MCU flags 0x00; MCU 2 is announced with zero packet limits.
  Bus3Device() : ModeRules(main_one({mcu(1, 0x00, 0x1200, 1), mcu(2, 0x00)}, 3)) {}
};

TEST_F(Bus3Device, MainMcuWithoutTheBus4FlagLowersTheVersionAndUsesOldInterfaceQuery) {
  sim_.edit(1, [](devsim::McuData& d) { d.interfaces = {{1, 2, 0, 0, 0}}; });
  auto comm = communicator();
  comm.communicate([&](Session& s) { EXPECT_EQ(s.state().get_mcu_addrs(), (std::vector<int>{1, 2})); },
                   leave_as_is(false));
  // The version dropped to 3, and interfaces were queried with 0x0002 rather than 0x000D.
  EXPECT_EQ(comm.pstate.version, 3);
  EXPECT_GT(requests_with_code(0x0002), 0u);
  EXPECT_EQ(requests_with_code(0x000D), 0u);
}

TEST_F(ModeRules, GivenDriverAndMessengerAreUsedAsTheyAre) {
  auto comm = communicator();
  comm.pstate.main_addr = 1;
  comm.pstate.mcu[1];
  // A port that does not exist: the session has to run on the given driver's port instead.
  comm.pstate.port = "/dev/ttyUSB-elsewhere";
  SerialDriver::Options options;
  options.lister = std::make_shared<FixedPortLister>(std::vector<PortInfo>{});
  SerialDriver driver(device_.path(), options);

  ConnectOptions with_driver = leave_as_is(false);
  with_driver.driver = &driver;
  comm.communicate([](Session& s) { EXPECT_EQ(s.vstate().dst_addr, 1); }, with_driver);
  EXPECT_TRUE(comm_log_.has(util::logging::INFO,
                            "Ignoring Communicator port (/dev/ttyUSB-elsewhere) in favour of custom driver "
                            "(which has port " + device_.path() + ")."));

  VolatileCommState messenger_state, ignored_state;
  // The custom messenger carries its own volatile state, so where dst_addr ends up shows which
  // state the session used.
  Messenger messenger(driver, CombinedCommState(messenger_state, comm.pstate));
  ConnectOptions with_messenger = leave_as_is(false);
  with_messenger.msngr = &messenger;
  with_messenger.driver = &driver;
  with_messenger.vstate = &ignored_state;
  comm.communicate([&](Session& s) { EXPECT_EQ(&s.msngr(), &messenger); }, with_messenger);
  EXPECT_EQ(messenger_state.dst_addr, 1);
  // The volatile state passed in the options was never touched and still holds PLACEHOLDER_MCU.
  EXPECT_EQ(ignored_state.dst_addr, PLACEHOLDER_MCU);
  EXPECT_TRUE(comm_log_.has(DEBUG, "Ignoring driver for custom messenger."));
  EXPECT_TRUE(comm_log_.has(DEBUG, "Ignoring volatile state for custom messenger."));
}

TEST_F(ModeRules, ExitActionDecidesWhatTheMainMcuIsLeftIn) {
  struct Case {
    OnExit on_exit;
    std::vector<std::pair<int, int>> changes;
  };
  // NONE sends nothing, DEFUSE sends IDLE and RESET sends RESET, each to the main MCU.
  const Case cases[] = {
      {OnExit::NONE, {}},
      {OnExit::DEFUSE, {{1, IDLE}}},
      {OnExit::RESET, {{1, RESET}}},
  };
  for (const auto& c : cases) {
    // mode_changes accumulates across cases, so only the entries added after this count are
    // compared.
    const auto before = mode_changes().size();
    auto comm = communicator();
    comm.pstate.main_addr = 1;
    comm.pstate.mcu[1];
    ConnectOptions options = leave_as_is(false);
    options.on_exit = c.on_exit;
    comm.communicate([](Session&) {}, options);
    const auto all = mode_changes();
    const std::vector<std::pair<int, int>> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(sent, c.changes) << static_cast<int>(c.on_exit);
  }
}

TEST_F(ModeRules, ExitResetSendsNothingAfterTheResetAndLeavesTheDefaultRate) {
  using devsim::RebootStyle;
  for (auto style : {RebootStyle::ANNOUNCE_THEN_REPLY, RebootStyle::ANNOUNCE_ONLY, RebootStyle::SILENT}) {
    sim_.edit(1, [&](devsim::McuData& d) {
      d.reboot_style = style;
      d.op_mode = IDLE;
    });
    device_.set_mcu_baudrate(1, 115200);
    device_.clear_requests();
    auto comm = communicator();
    comm.pstate.main_addr = 1;
    comm.pstate.mcu[1];
    ConnectOptions options = leave_as_is(true);
    options.on_exit = OnExit::RESET;
    comm.communicate([&](Session&) { ASSERT_EQ(device_.baudrate(), 230400); }, options);
    const auto requests = device_.requests();
    ASSERT_FALSE(requests.empty());
    // The reset request is the last one sent, whatever the reboot style, and the MCU is left at
    // the default rate.
    EXPECT_EQ(requests.back().code, 0x0101) << static_cast<int>(style);
    EXPECT_EQ(requests.back().payload.at(0), RESET) << static_cast<int>(style);
    EXPECT_EQ(device_.mcu_baudrate(1), 115200) << static_cast<int>(style);
  }
}

TEST_F(ModeRules, FirstContactReachesBootedFirmwareLeftAtTheFasterRateButNotABootloader) {
  // Booted firmware left at 230400 is reached by the next first contact and ends at 115200. A
  // bootloader at 230400 is not reached, so the next session fails and its rate stays unchanged.
  for (bool bootloader : {false, true}) {
    sim_.edit(1, [&](devsim::McuData& d) {
      d.in_bootloader = bootloader;
      d.op_mode = bootloader ? CONFIG : IDLE;
    });
    device_.set_mcu_baudrate(1, 115200);
    // A session that leaves the device as it is, at the negotiated rate.
    communicator().communicate([&](Session&) { ASSERT_EQ(device_.mcu_baudrate(1), 230400); },
                               leave_as_is(true));
    // The next program's first contact sets the line to 115200, which stands for its break.
    auto next = communicator();
    if (!bootloader) {
      EXPECT_NO_THROW(next.communicate([](Session&) {}, leave_as_is(false)));
      EXPECT_EQ(device_.mcu_baudrate(1), 115200);
    } else {
      expect_silence();
      EXPECT_THROW(next.communicate([](Session&) {}, leave_as_is(false)), SessionStartError);
      EXPECT_EQ(device_.mcu_baudrate(1), 230400);
    }
  }
}

// ---- device operations ----

class DeviceOps : public ModeRules {
 protected:
  DeviceOps() {
    sim_.edit(1, [](devsim::McuData& d) {
      d.debug_map.resize(1024);
      // Byte i of the 1024-byte map is the low 8 bits of i*7, so any read can be checked against
      // the map directly.
      for (std::size_t i = 0; i < d.debug_map.size(); ++i) d.debug_map[i] = static_cast<std::uint8_t>(i * 7);
      d.settings[3] = Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x00, 0x00};
    });
  }
};

TEST_F(DeviceOps, LongMemoryMapReadsGoInPiecesOfTheLargestSize) {
  struct Case {
    std::int64_t length;
    std::vector<std::pair<int, int>> pieces;
  };
  // Pieces are at most 242 bytes. 484 bytes from 16 are two pieces, at 16 and 258; 500 adds 16
  // bytes at 500; 10 bytes fit in one piece.
  const Case cases[] = {
      {484, {{16, 242}, {258, 242}}},
      {500, {{16, 242}, {258, 242}, {500, 16}}},
      {10, {{16, 10}}},
  };
  for (const auto& c : cases) {
    with_session([&](Session& s) {
      const auto before = sim_.memmap_reads().size();
      const Bytes got = s.read_memmap(InterfaceID::fwmm_ro, 16, c.length);
      const auto reads = sim_.memmap_reads();
      const std::vector<std::pair<int, int>> sent(reads.begin() + static_cast<std::ptrdiff_t>(before),
                                                  reads.end());
      EXPECT_EQ(sent, c.pieces);
      const auto map = sim_.data(1).debug_map;
      EXPECT_EQ(got, Bytes(map.begin() + 16, map.begin() + 16 + c.length));
    });
  }
}

TEST_F(DeviceOps, DebugMapFallsBackToDebugPagesOnNok) {
  // With memory-map reads refused, 20 bytes from 30 come from 16-byte debug pages 1, 2 and 3
  // (bytes 16–31, 32–47 and 48–63).
  sim_.edit(1, [](devsim::McuData& d) { d.debug_reads_nok = true; });
  for (auto interface : {InterfaceID::fwmm_ro, InterfaceID::pluginmm}) {
    with_session([&](Session& s) {
      const auto before = sim_.debug_page_reads().size();
      const Bytes got = s.read_memmap(interface, 30, 20);
      const auto pages = sim_.debug_page_reads();
      EXPECT_EQ(std::vector<int>(pages.begin() + static_cast<std::ptrdiff_t>(before), pages.end()),
                (std::vector<int>{1, 2, 3}));
      const auto map = sim_.data(1).debug_map;
      EXPECT_EQ(got, Bytes(map.begin() + 30, map.begin() + 50));
    });
  }
  // The input map has no older form: its NOK passes on.
  with_session([&](Session& s) { EXPECT_THROW(s.read_memmap(InterfaceID::fwmm_rw, 0, 4), GotNOK); });
}

TEST_F(DeviceOps, DebugPageOfAnotherSizeThanSixteenBytesIsBadReply) {
  sim_.edit(1, [](devsim::McuData& d) { d.debug_reads_nok = true; });
  struct Case {
    std::size_t page_bytes;
    bool refused;
  };
  // A page is an index, 16 bytes and a timestamp; bytes past them are dropped like any reply's.
  const Case cases[] = {{10, true}, {15, true}, {16, false}, {20, false}};
  for (const auto& c : cases) {
    device_.on(0x2001, [&](devsim::Device&, const devsim::McuProfile&, const devsim::Frame& f) {
      // The reply echoes the request's first two payload bytes, then page bytes 0x40, 0x41 and so
      // on. The two trailing bytes are added only for pages of at least 16 bytes.
      Bytes out(f.payload.begin(), f.payload.begin() + 2);
      for (std::size_t i = 0; i < c.page_bytes; ++i) out.push_back(static_cast<std::uint8_t>(0x40 + i));
      if (c.page_bytes >= 16) out.insert(out.end(), {0, 0});
      return std::optional<devsim::Reply>(devsim::Reply::ok(0x2001, out));
    });
    with_session([&](Session& s) {
      if (c.refused) {
        EXPECT_THROW(s.read_memmap(InterfaceID::fwmm_ro, 16, 16), GotBadReply) << c.page_bytes;
      } else {
        // Offset 18 lies 2 bytes into page 1 (16–31), so the 4 bytes are page bytes 2 to 5: 0x42
        // to 0x45.
        EXPECT_EQ(s.read_memmap(InterfaceID::fwmm_ro, 18, 4), (Bytes{0x42, 0x43, 0x44, 0x45})) << c.page_bytes;
      }
    });
  }
}

TEST_F(DeviceOps, MaskedSettingsBlockWrites) {
  const Bytes data{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xEE, 0xEE};
  const Bytes device{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x00, 0x00};
  const Bytes mask{0x0F, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  // Masked bytes come from data, the rest from the device. Byte 0 has mask 0x0F: (0x10 & 0xF0) |
  // (0xA1 & 0x0F) = 0x11. Mask 0xFF takes 0xA2, 0xA5 and 0xA6; mask 0x00 keeps 0x30, 0x40 and the
  // trailing 0x00s.
  Bytes merged{0x11, 0xA2, 0x30, 0x40, 0xA5, 0xA6, 0x00, 0x00};
  Bytes v3 = merged;
  // The version 3 form carries a CRC over the first 6 bytes, stored low byte first in bytes 6 and
  // 7.
  const auto crc = util::calculate_crc(ByteView(v3.data(), 6));
  v3[6] = static_cast<std::uint8_t>(crc & 0xFF);
  v3[7] = static_cast<std::uint8_t>(crc >> 8);
  Bytes legacy = merged;
  util::mutate_crc(legacy, true, 0x1234, 0x5678);

  struct Case {
    const char* name;
    SettingsBlock block;
    std::optional<SafetyCrcParams> params;
    Bytes sent;
    bool reads_device;
  };
  // Without a mask, or with an all-0xFF mask, the data is sent as it is without a read. An
  // all-zero mask sends nothing. A partial mask first reads the device's block (0x0311) and
  // merges.
  const Case cases[] = {
      {"no mask", {3, data, true, {}, false}, std::nullopt, data, false},
      {"all 0xFF", {3, data, false, Bytes(8, 0xFF), true}, std::nullopt, data, false},
      {"all zero", {3, data, true, Bytes(8, 0x00), false}, std::nullopt, {}, false},
      {"partial, version 3", {3, data, true, mask, true}, std::nullopt, v3, true},
      {"partial, legacy safe", {3, data, false, mask, true}, SafetyCrcParams{0x1234, 0x5678}, legacy, true},
  };
  for (const auto& c : cases) {
    with_session([&](Session& s) {
      sim_.edit(1, [&](devsim::McuData& d) { d.settings[3] = device; });
      const auto reads = requests_with_code(0x0311);
      const auto writes = sim_.settings_writes().size();
      const auto w = s.write_settingsblock(InterfaceID::fwparam, c.block, c.params);
      EXPECT_EQ(w.sent, c.sent) << c.name;
      EXPECT_EQ(w.result, 0) << c.name;
      EXPECT_EQ(requests_with_code(0x0311) > reads, c.reads_device) << c.name;
      const auto all = sim_.settings_writes();
      if (c.sent.empty()) {
        EXPECT_EQ(all.size(), writes) << c.name;
      } else {
        ASSERT_EQ(all.size(), writes + 1) << c.name;
        EXPECT_EQ(all.back().second, c.sent) << c.name;
      }
    });
  }
}

TEST_F(DeviceOps, WritingBlocksStopsAtTheFirstRefusedOne) {
  // Block 5 is refused, so writing stops with two results, the second 1, and only two write
  // requests (0x0312) were sent.
  sim_.edit(1, [](devsim::McuData& d) { d.refused_blocks = {5}; });
  const std::vector<SettingsBlock> blocks{
      {4, Bytes(8, 0x44), true, {}, false},
      {5, Bytes(8, 0x55), true, {}, false},
      {6, Bytes(8, 0x66), true, {}, false},
  };
  with_session([&](Session& s) {
    const auto writes = s.write_settings(InterfaceID::fwparam, blocks);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].result, 0);
    EXPECT_EQ(writes[1].result, 1);
    EXPECT_EQ(requests_with_code(0x0312), 2u);
    // fwmm_ro is not a settings interface; the call is refused before anything is sent.
    EXPECT_THROW(s.write_settingsblock(InterfaceID::fwmm_ro, blocks[0]), builtin::ValueError);
  });
}

TEST_F(DeviceOps, PartlyMaskedLegacyBlockWithoutSafetyCrcParametersIsRefused) {
  // With no default safety CRC parameters, a partly masked legacy block has no way to get its CRC
  // and is refused before any write.
  configure_default_safety_crc(std::nullopt);
  const Bytes mask{0x0F, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  with_session([&](Session& s) {
    const SettingsBlock block{3, Bytes(8, 0xA0), false, mask, true};
    EXPECT_THROW(s.write_settingsblock(InterfaceID::fwparam, block), RevozizException);
    EXPECT_TRUE(sim_.settings_writes().empty());
    // Deployment configuration serves when the caller gives none.
    configure_default_safety_crc(SafetyCrcParams{1, 2});
    EXPECT_EQ(s.write_settingsblock(InterfaceID::fwparam, block).result, 0);
    // Clearing the default again keeps this setting from reaching later tests.
    configure_default_safety_crc(std::nullopt);
  });
}

id::KVID sw(std::uint64_t major, std::uint64_t minor, std::uint64_t version, std::uint64_t pre) {
  return id::KVID(id::Project("SW", major, minor), id::KVVersion(version, pre));
}

TEST_F(DeviceOps, FirmwareVersionFromVersion2ThenVersion1) {
  struct Case {
    std::optional<devsim::Version> v2, v1;
    id::KVID kvid;
    std::optional<id::ProductFamily> family;
  };
  // Version 2 is preferred, and its letter gives the family ('L' gives YX_TX; an unknown letter
  // gives none). With version 2 refused, version 1 gives the KVID but no family.
  const Case cases[] = {
      {devsim::Version{683, 2, 5, 1, 'L'}, std::nullopt, sw(683, 2, 5, 1), id::ProductFamily::YX_TX},
      // An unknown family letter gives no family.
      {devsim::Version{683, 2, 5, 1, '?'}, std::nullopt, sw(683, 2, 5, 1), std::nullopt},
      {std::nullopt, devsim::Version{668, 1, 7, 0, 0}, sw(668, 1, 7, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    sim_.edit(1, [&](devsim::McuData& d) {
      d.version2 = c.v2;
      d.version1 = c.v1;
    });
    with_session([&](Session& s) {
      const auto v = s.get_fw_version();
      EXPECT_EQ(v.kvid(), c.kvid);
      EXPECT_EQ(v.family(), c.family);
    });
  }
  EXPECT_TRUE(session_log_.has(DEBUG, "Version 2 FW version failed with GotNOK. Falling back to version 1."));
}

// A GD32 whose firmware answers neither version command: the version is read from its flash.
class FlashDevice : public ModeRules {
 protected:
  static constexpr std::uint32_t BASE = 0x08000000;

  explicit FlashDevice(devsim::Profile profile = one_mcu(0x20, nb::CPU_QUERY_CPUID_GD32_F130X8))
      : ModeRules(std::move(profile)) {}

  static void put32(Bytes& image, std::size_t at, std::uint32_t v) {
    // Stores v little-endian at image[at..at+3].
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  void load(std::uint32_t header_ptr, int addr = 1) {
    Bytes image(0x1200, 0xFF);
    // This word at 0x100 is what FlashWithoutBootloaderMagicIsInvalidFormat leaves out, and its
    // absence makes the read fail.
    put32(image, 0x100, 0xFECABEEF);
    image[0x104] = 683 & 0xFF;
    image[0x105] = 683 >> 8;
    image[0x106] = 3;
    image[0x107] = 0;
    put32(image, 0x108, 0x0F00);
    // 683 and 3 at 0x104–0x106 give the project; 0x10C points to the block at 0x1000, whose second
    // word is header_ptr. The header there supplies 9 and 2, the version and pre-release of
    // sw(683, 3, 9, 2).
    put32(image, 0x10C, BASE + 0x1000);
    put32(image, 0x110, 0);
    put32(image, 0x1000, 0x12345678);
    put32(image, 0x1004, header_ptr);
    put32(image, 0x1100, 0xAABBCCDD);
    image[0x1104] = 9;
    image[0x1105] = 2;
    sim_.edit(addr, [&](devsim::McuData& d) {
      d.flash_base = BASE;
      d.flash = image;
    });
  }
};

TEST_F(FlashDevice, VersionReadFromFlashHeaders) {
  load(BASE + 0x1100);
  with_session([&](Session& s) {
    const auto v = s.get_fw_version();
    EXPECT_EQ(v.kvid(), sw(683, 3, 9, 2));
    EXPECT_EQ(v.family(), id::ProductFamily::YX_TX);
  });
}

TEST_F(FlashDevice, FirmwarePointerPastTheFlashGivesUnnumberedPrerelease) {
  // A firmware pointer beyond the flash still gives the project 683.3, with version 0 and
  // pre-release 255.
  load(BASE + 0x1000 + 65536 + 1);
  with_session([&](Session& s) { EXPECT_EQ(s.get_fw_version().kvid(), sw(683, 3, 0, 255)); });
}

TEST_F(FlashDevice, FlashWithoutBootloaderMagicIsInvalidFormat) {
  sim_.edit(1, [](devsim::McuData& d) {
    d.flash_base = BASE;
    d.flash = Bytes(0x1200, 0xFF);
  });
  with_session([&](Session& s) { EXPECT_THROW(s.get_fw_version(), InvalidFormatError); });
}

// MCUs 2 (a GD32 with a firmware image) and 3 (a type outside the catalogue) behind MCU 1.
class FlashBehindMain : public FlashDevice {
 protected:
  FlashBehindMain()
      : FlashDevice(main_one(
            {mcu(1, 0x20, 0x1200, 1), mcu(2, 0x20, nb::CPU_QUERY_CPUID_GD32_F130X8), mcu(3, 0x20, 0x7777)})) {
    sim_.edit(1, [](devsim::McuData& d) { d.interfaces = {{2, 2, 0, 512, 512}}; });
  }
};

TEST_F(FlashBehindMain, VersionFromFlashOfAnEnumeratedMcuAsksItsTypeFirst) {
  // The image goes to MCU 2; MCU 3 has type 0x7777, which has no flash layout to read.
  load(BASE + 0x1100, 2);
  auto comm = communicator();
  comm.communicate(
      [&](Session& s) {
        s.set_target_mcu(2);
        EXPECT_EQ(s.get_fw_version().kvid(), sw(683, 3, 9, 2));
        s.set_target_mcu(3);
        try {
          s.get_fw_version();
          FAIL() << "an error expected";
        } catch (const builtin::LookupError& e) {
          FAIL() << "lookup error: " << e.what();
        } catch (const RevozizException& e) {
          EXPECT_NE(std::string(e.what()).find("MCU 3 is of type 0x7777"), std::string::npos) << e.what();
        }
      },
      leave_as_is(false));
}

TEST_F(DeviceOps, StreamPreResultInPlaceOfAReplyIsBadReplyAndNotSentAgain) {
  with_session([&](Session& s) {
    // A stream pre-result in place of the reply is a bad reply, and the read is not sent again.
    device_.inject(devsim::faults::pre_result(4, 0, false));
    EXPECT_THROW(s.read_production_data(0), GotBadReply);
    EXPECT_EQ(requests_with_code(0x0301), 1u);
  });
}

TEST_F(DeviceOps, MemoryMapPieceOfAnotherLengthThanAskedIsBadReply) {
  const auto resize = [](int delta) {
    // Drops or appends one payload byte of a reply; exchanges without a reply pass unchanged.
    return devsim::Fault{[delta](devsim::Exchange& x) {
                           if (!x.reply) return;
                           if (delta < 0) {
                             x.reply->payload.pop_back();
                           } else {
                             x.reply->payload.push_back(0);
                           }
                         },
                         {}};
  };
  struct Case {
    const char* name;
    std::size_t clean_pieces;
    int delta;
  };
  const Case cases[] = {
      {"first piece short", 0, -1},
      {"last piece short", 1, -1},
      {"piece long", 0, +1},
  };
  for (const auto& c : cases) {
    with_session([&](Session& s) {
      // An empty fault lets the first clean_pieces exchanges through untouched before the resize
      // applies, so "last piece short" spoils the second of the two pieces.
      if (c.clean_pieces) device_.inject(devsim::Fault{}, c.clean_pieces);
      device_.inject(resize(c.delta));
      EXPECT_THROW(s.read_memmap(InterfaceID::fwmm_ro, 16, 484), GotBadReply) << c.name;
    });
  }
}

TEST_F(DeviceOps, DigestsAreFortyUpperCaseHexDigits) {
  Bytes digest;
  // 20 bytes 0xA0 to 0xB3 give 40 upper-case hex digits. 0x0604 has no stored digest and gives
  // NOK; 0x0001 is not accepted as a digest code and gives ValueError.
  for (int i = 0; i < 20; ++i) digest.push_back(static_cast<std::uint8_t>(0xA0 + i));
  sim_.edit(1, [&](devsim::McuData& d) { d.digests[0x0314] = digest; });
  with_session([&](Session& s) {
    EXPECT_EQ(s.get_sha1(0x0314), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3");
    EXPECT_THROW(s.get_sha1(0x0604), GotNOK);
    EXPECT_THROW(s.get_sha1(0x0001), builtin::ValueError);
    EXPECT_EQ(s.get_compat_id(fw::InterpretiveCompatType::SHA1_CONFIGURATION), s.get_sha1(0x0314));
    EXPECT_THROW(s.get_compat_id(fw::InterpretiveCompatType::SHA1_ASSETCOLLECTION),
                 builtin::LookupError);
  });
}

TEST_F(DeviceOps, BlobAndPluginQueriesWithoutSupportGiveNothing) {
  with_session([&](Session& s) {
    EXPECT_EQ(s.get_blob_kvid(), std::nullopt);
    // Without plug-in support the MCU list is empty and only a debug line is logged.
    EXPECT_TRUE(s.get_plugin_mcus().empty());
    EXPECT_TRUE(session_log_.has(DEBUG, "Device does not implement HABI plugin support."));
    // Plug-in support is to be checked first: the header query's NOK passes on.
    EXPECT_THROW(s.get_habi_header(), GotNOK);
  });
  sim_.edit(1, [](devsim::McuData& d) {
    // Blob type 7; 0x9A and 0x02 read little-endian give project DDB 0x29A with minor 4, followed
    // by version 3 and pre-release 1.
    d.blob_info = Bytes{7, 0x9A, 0x02, 4, 3, 1};
    d.plugin_mcus = std::vector<int>{1, 3};
    // Area 0 holds a header of 74 zero bytes, which counts as not valid, so no plug-in KVID comes
    // from it.
    d.plugin_header = std::make_pair(0, Bytes(74, 0));
  });
  with_session([&](Session& s) {
    const auto blob = s.get_blob_version();
    EXPECT_EQ(blob.kvid(), id::KVID(id::Project("DDB", 0x29A, 4), id::KVVersion(3, 1)));
    EXPECT_EQ(blob.blob_type(), 7);
    EXPECT_EQ(s.get_plugin_mcus(), (std::set<int>{1, 3}));
    EXPECT_EQ(s.get_plugin_kvid(), std::nullopt);
    EXPECT_TRUE(session_log_.has(util::logging::INFO, "HABI plugin in area 0 is not valid."));
    EXPECT_TRUE(session_log_.has(util::logging::INFO, "No HABI plugin in MCU 1."));
    EXPECT_EQ(s.get_swinfo(fw::PayloadType::HABI_PLUGIN), std::nullopt);
    try {
      s.get_swinfo(fw::PayloadType::SETTINGS);
      ADD_FAILURE() << "ValueError expected";
    } catch (const builtin::ValueError& e) {
      EXPECT_STREQ(e.what(), "Unable to retrieve SoftwareInfo for <PayloadType.SETTINGS: 3>.");
    }
  });
}

TEST_F(DeviceOps, InputMapWritesNeedFakeModeAndAtMost242Bytes) {
  with_session([&](Session& s) {
    // Without debug mode ALLOW_FAKE the firmware refuses, and the refusal passes on.
    EXPECT_THROW(s.write_inputmap(8, Bytes{1, 2, 3}), GotNOK);
    // Debug mode 1 allows fake inputs; the duration is 60 s when given and 3600 s by default.
    ASSERT_TRUE(s.set_debug_mode(1));
    s.write_inputmap(8, Bytes{1, 2, 3}, 60);
    s.write_inputmap(0, Bytes(242, 0x5A));
    EXPECT_TRUE(session_log_.has(util::logging::INFO, "Writing to input map at address 8."));
    try {
      // 243 bytes exceed the 242-byte limit and are refused before sending, so only two fake
      // inputs arrive.
      s.write_inputmap(0, Bytes(243, 0x5A));
      FAIL() << "ValueError expected";
    } catch (const builtin::ValueError& e) {
      EXPECT_STREQ(e.what(), "Input to memory map too large.");
    }
    const auto fakes = sim_.data(1).fake_inputs;
    ASSERT_EQ(fakes.size(), 2u);
    EXPECT_EQ(fakes[0], std::make_tuple(60, 8, Bytes{1, 2, 3}));
    EXPECT_EQ(std::get<0>(fakes[1]), 3600);
    EXPECT_EQ(std::get<2>(fakes[1]).size(), 242u);
  });
}

TEST_F(DeviceOps, FlashLogEraseSendsTheGuardValueForFileSystemZero) {
  with_session([&](Session& s) {
    s.erase_flash_log();
    EXPECT_TRUE(session_log_.has(util::logging::INFO, "Requesting removal of logs on device."));
    nb::GuardValues wrong = guard_values();
    // Flipping the lowest bit makes the guard differ from what the device expects; the scoped
    // values are restored at the end of the block.
    wrong.set(nb::GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD, GUARDS.erase_flash_log ^ 1);
    nb::ScopedGuardValues scoped(wrong);
    EXPECT_THROW(s.erase_flash_log(), GotNOK);
  });
  // Only the first erase reached the device, for file system 0.
  EXPECT_EQ(sim_.data(1).flash_log_erasures, std::vector<int>{0});
}

TEST_F(DeviceOps, MemorySpacesAreReadThroughTheirInterfacesMemoryMap) {
  sim_.edit(1, [](devsim::McuData& d) { d.input_map = Bytes{9, 8, 7, 6, 5, 4}; });
  with_session([&](Session& s) {
    const auto map = sim_.data(1).debug_map;
    // 300 bytes from 100 come from the debug map, and 3 bytes from 2 come from the input map; a
    // size of 0 gives empty bytes.
    EXPECT_EQ(s.read_memory_space({InterfaceID::fwmm_ro, 100, 300}), Bytes(map.begin() + 100, map.begin() + 400));
    EXPECT_EQ(s.read_memory_space({InterfaceID::fwmm_rw, 2, 3}), (Bytes{7, 6, 5}));
    EXPECT_EQ(s.read_memory_space({InterfaceID::pluginmm, 0, 0}), Bytes{});
    const auto reads = sim_.memmap_reads().size();
    for (const fw::MemorySpace space : {fw::MemorySpace{InterfaceID::fwmm_ro, 0x10000, 4},
                                        fw::MemorySpace{InterfaceID::fwmm_ro, 0, 0x1000000},
                                        // Starts in range, but its third piece would not.
                                        fw::MemorySpace{InterfaceID::fwmm_ro, 0xFF00, 600},
                                        fw::MemorySpace{InterfaceID::fwparam, 0, 4}}) {
      EXPECT_THROW(s.read_memory_space(space), builtin::ValueError) << space.address << " " << space.size;
    }
    // No read was sent for any refused space, so the checks come before the first piece.
    EXPECT_EQ(sim_.memmap_reads().size(), reads);
  });
}

// A plug-in header as a device stores it: magic, sizes, name and the plug-in's code.
Bytes plugin_header(std::uint16_t major_id, std::uint16_t minor_id, std::uint8_t version, std::uint8_t pre) {
  Bytes b(74, 0);
  // Writes v little-endian in width bytes at offset at.
  auto put = [&](std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, habi::HABI_MAGIC1, 4);
  put(8, 74, 2);
  put(14, 1, 1);
  put(16, 0x8000, 4);
  put(20, 0x08040000, 4);
  const std::string name = "Crane control";
  std::copy(name.begin(), name.end(), b.begin() + 36);
  put(68, major_id, 2);
  put(70, minor_id, 2);
  put(72, version, 1);
  put(73, pre, 1);
  return b;
}

TEST_F(DeviceOps, ValidPluginHeaderGivesThePluginsCodeAndSoftwareInfo) {
  sim_.edit(1, [](devsim::McuData& d) { d.plugin_header = std::make_pair(0x01, plugin_header(42, 7, 3, 1)); });
  const id::KVID expected(id::Project("PX", 42, 7), id::KVVersion(3, 1));
  with_session([&](Session& s) {
    const auto header = s.get_habi_header();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->plugin_name, "Crane control");
    EXPECT_EQ(header->flash_start_addr, 0x08040000u);
    EXPECT_EQ(s.get_plugin_kvid(), expected);
    const auto info = s.get_swinfo(fw::PayloadType::HABI_PLUGIN);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kvid(), expected);
    // A shorter read is filled up with zeros: the magic alone still parses.
    EXPECT_TRUE(s.get_habi_header(0, 4));
  });
  // Marked valid but not a HABI header: the parser's error passes on.
  sim_.edit(1, [](devsim::McuData& d) { d.plugin_header = std::make_pair(0x01, Bytes(74, 0x11)); });
  with_session([&](Session& s) { EXPECT_THROW(s.get_habi_header(), builtin::ValueError); });
}

TEST_F(DeviceOps, BlankProductionDataWarnsAndEmptyDoesNot) {
  with_session([&](Session& s) {
    // 108 bytes of 0xFF count as blank and draw a warning; an empty write does not, and reading it
    // back gives empty bytes.
    EXPECT_EQ(s.write_production_data(Bytes(108, 0xFF), 0, false), 0);
    EXPECT_TRUE(session_log_.has(WARNING, "Writing blank production data."));
    session_log_.clear();
    EXPECT_EQ(s.write_production_data(Bytes{}, 0, false), 0);
    EXPECT_FALSE(session_log_.has(WARNING, "Writing blank production data."));
    EXPECT_EQ(s.read_production_data(0), Bytes{});
  });
}

// The listing that for_port consults, replaced for one test.
class ListedPorts : public ::testing::Test {
 protected:
  // Restores whatever listing was in place before the test, so a replaced lister never outlives
  // the test.
  ~ListedPorts() override { set_default_port_lister(previous_); }
  void list(std::vector<PortInfo> ports) { set_default_port_lister(std::make_shared<FixedPortLister>(std::move(ports))); }

  std::shared_ptr<PortLister> previous_ = default_port_lister();
};

TEST_F(ListedPorts, ForPortTakesTheNamedPortOrTheOnlyValidOne) {
  // Ports with vendor ID 0x0403 count as valid; the port without one does not.
  const PortInfo ftdi0{"/dev/ttyUSB0", 0x0403, "FTDI", "", {}};
  const PortInfo ftdi1{"/dev/ttyUSB1", 0x0403, "FTDI", "", {}};
  const PortInfo other{"/dev/ttyS0", {}, "", "", {}};

  // A named port is taken as it is, without a look at the listing or the port; the other
  // options go to the persistent state.
  list({});
  PersistentCommState options;
  options.external = false;
  options.main_addr = 4;
  auto named = Communicator::for_port("/dev/ttyUSB-nowhere", options);
  EXPECT_EQ(named.pstate.port, "/dev/ttyUSB-nowhere");
  EXPECT_FALSE(named.pstate.external);
  EXPECT_EQ(named.pstate.main_addr, 4);

  list({other, ftdi1});
  // Of ttyS0 and ttyUSB1, only ttyUSB1 is valid, so it is chosen.
  EXPECT_EQ(Communicator::for_port().pstate.port, "/dev/ttyUSB1");

  struct Case {
    std::vector<PortInfo> ports;
    const char* message;
  };
  // Anything other than exactly one valid port is a PortError that states how many were found.
  const Case cases[] = {
      {{}, "Found 0 valid ports, not 1."},
      {{other}, "Found 0 valid ports, not 1."},
      {{ftdi0, other, ftdi1}, "Found 2 valid ports, not 1."},
  };
  for (const auto& c : cases) {
    list(c.ports);
    try {
      Communicator::for_port();
      FAIL() << "PortError expected: " << c.message;
    } catch (const PortError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace revoziz::comm::nurvbus
