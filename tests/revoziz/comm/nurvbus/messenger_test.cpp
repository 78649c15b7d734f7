// The messenger against the simulated device over a real pseudo-terminal.
#include "revoziz/comm/nurvbus/messenger.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/retry.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/device.hpp"

namespace revoziz::comm::nurvbus {
namespace {

using revoziz::testing::CPU_QUERY_REPLY;
using revoziz::testing::no_listing;

namespace nb = gen::nurvbus3c;
using revoziz::testing::LogCapture;
using util::logging::DEBUG;
using util::logging::INFO;
using util::logging::LEVEL_BYTE;
using util::logging::WARNING;

// One simulated device, a driver on its pty and a messenger whose target is the main MCU.
// Protocol time runs on a manual clock: an answering device is seen within IDLE real
// seconds however loaded the machine, and `expect_silence` makes time-outs cheap once nothing
// more is expected.
class MessengerOnPty : public ::testing::Test {
 protected:
  static constexpr double IDLE = 5.0;

  // Members are built in declaration order, not the order of this list. clock_ and scoped_
  // therefore put the manual clock in place before the device, driver and messenger exist.
  // Likewise, log_ starts capturing before the messenger can log anything.
  explicit MessengerOnPty(devsim::Profile profile = devsim::Profile::single())
      : clock_(std::make_shared<util::ManualClock>(IDLE)), scoped_(clock_), device_(profile) {
    // The device is started before its path is read, so the driver opens a pty that already
    // exists.
    device_.start();
    persistent_.port = device_.path();
    persistent_.main_addr = 1;
    // The main MCU gets the CRC type of the simulated profile, so frames the messenger builds and
    // checks agree with the device's checksums.
    persistent_.mcu[1].crc_type = profile.main_mcu().crc_type;
    volatile_.dst_addr = 1;
    driver_ = std::make_unique<SerialDriver>(device_.path(), no_listing());
    // The messenger sits in an optional so it can be built only after driver_ exists, since it
    // takes the driver by reference. Later tests change volatile_ and persistent_ after this point
    // and see the messenger act on the change.
    messenger_.emplace(*driver_, CombinedCommState(volatile_, persistent_));
  }

  // Assigning clock_ alone would only change what the test reads back. The ScopedClock held in
  // silent_ makes the 0.05 s clock the one used for the rest of the test. Protocol time-outs, such
  // as the 0.30 s in the messages, are unaffected.
  void expect_silence() {
    clock_ = std::make_shared<util::ManualClock>(0.05);
    silent_.emplace(clock_);
  }

  // With no dst the messenger sends to volatile_.dst_addr. UnknownTargetIsAPlainError relies on
  // this: a placeholder target fails, while an explicit 1 succeeds.
  std::shared_ptr<const nb::CPUQueryResponse> cpu_query(std::optional<int> dst = {}) {
    return messenger_->send(nb::CPUQueryCommand(), dst);
  }

  std::shared_ptr<util::ManualClock> clock_;
  util::ScopedClock scoped_;
  // silent_ is declared after scoped_, so it is destroyed first and the two clock scopes unwind in
  // the order they were opened.
  std::optional<util::ScopedClock> silent_;
  // log_ captures only the messenger's logger. Tests that check raw bytes open their own capture
  // on the serial driver's logger.
  LogCapture log_{"revoziz.comm.nurvbus.messenger"};
  devsim::Device device_;
  VolatileCommState volatile_;
  PersistentCommState persistent_;
  // driver_ is held by pointer because it can only be opened once device_.start() has given the
  // pty a path.
  std::unique_ptr<SerialDriver> driver_;
  // messenger_ is declared last, so it is destroyed before the driver and the state objects it
  // refers to.
  std::optional<Messenger> messenger_;
};

TEST_F(MessengerOnPty, CpuQueryRoundTripDecodesTheReplyAndTracesFrames) {
  // Raw bytes are traced by the serial driver's logger, not the messenger's, so this test needs a
  // second capture.
  LogCapture raw("revoziz.comm.serialdriver");
  const auto reply = cpu_query();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->flags(), 0x20);
  EXPECT_EQ(reply->num_interfaces(), 1);
  EXPECT_EQ(reply->crc_type(), 0);
  EXPECT_EQ(reply->main_cpu_addr(), 1);
  EXPECT_EQ(reply->cpu_type(), 0x1200);
  EXPECT_EQ(reply->default_lvl2_format(), 0);
  EXPECT_EQ(reply->packet_max_len(), 512);
  // Each exchange is traced three ways: the raw bytes on the driver's logger, then the decoded
  // frames and a DEBUG summary on the messenger's.
  EXPECT_TRUE(raw.has(LEVEL_BYTE, "W: FF 05 01 01 00 4B DB"));
  EXPECT_TRUE(log_.has(LEVEL_BYTE, "W: dst_addr=1 cmd=0001 len=5   args="));
  EXPECT_TRUE(log_.has(LEVEL_BYTE, "R: dst_addr=0 cmd=0001 len=14 reply=20 01 00 01 00 12 00 00 02"));
  EXPECT_TRUE(log_.has(DEBUG, "Sent command CPUQuery to address 1: Response with payload."));
}

struct FaultCase {
  const char* name;
  std::function<devsim::Fault()> fault;
  // Cases with an empty error also carry a null is_kind, because nothing is thrown for them.
  const char* error;  // empty: the exchange succeeds
  std::function<bool(const std::exception&)> is_kind;
};

template <class E>
std::function<bool(const std::exception&)> kind() {
  // Taking a pointer dynamic_cast yields null on a mismatch instead of throwing. The check
  // therefore accepts E and any class derived from it.
  return [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

TEST_F(MessengerOnPty, InjectedFaultsGiveTheirErrors) {
  using namespace devsim::faults;
  // Every case injects a single fault for one exchange. Some faults, like three stray preambles, a
  // reply from address 253 or a payload longer than needed, must still decode to the normal reply.
  const FaultCase cases[] = {
      {"corrupt crc", corrupt_crc, "Corrupt reply.", kind<CorruptFrameError>()},
      {"routing", [] { return wrong_address(5); }, "Routing error on device.", kind<GotBadReply>()},
      {"wrong code", wrong_code, "Mismatched command-code header. Sent 0x0001, got 0x0002",
       kind<GotBadReply>()},
      {"length 0", [] { return length_byte(0); }, "Got length byte (unpacked) 0.",
       kind<GotZeroLengthReply>()},
      {"length 252", [] { return length_byte(252); }, "Got length byte (unpacked) 252.",
       kind<GotBadReply>()},
      {"length FB", [] { return length_byte(0xFB); }, "Got length byte (unpacked) 4.",
       kind<GotBadReply>()},
      {"short length", [] { return raw(Bytes{0xFF, 0x03, 0x00, 0x01, 0x00}); },
       "Got length byte (unpacked) 3.", kind<GotBadReply>()},
      {"stray preambles", [] { return stray_bytes(Bytes{0xFF, 0xFF, 0xFF}); }, "", nullptr},
      {"from 253", [] { return wrong_address(253); }, "", nullptr},
      {"nok", [] { return replace_reply(devsim::Reply::nok()); },
       "Sent command CPUQuery to address 1: NOK.", kind<GotNOK>()},
      {"fail", [] { return replace_reply(devsim::Reply::fail()); },
       "Sent command CPUQuery to address 1: FAIL.", kind<GotFail>()},
      {"long reply",
       [] { return replace_reply(devsim::Reply::ok(1, Bytes{0x20, 1, 0, 1, 0, 0x12, 0, 0, 2, 9, 9})); },
       "", nullptr},
      {"short payload", [] { return replace_reply(devsim::Reply::ok(1, Bytes{0x20, 1, 0})); },
       "Payload ends inside a field: 0 byte(s) left, 1 wanted.", kind<GotBadReply>()},
  };
  for (const auto& c : cases) {
    device_.inject(c.fault());
    try {
      const auto reply = cpu_query();
      // Reaching this line means nothing was thrown, which is right only for cases whose error is
      // empty.
      EXPECT_STREQ(c.error, "") << c.name;
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->cpu_type(), 0x1200) << c.name;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
      // The && makes an unexpected exception in a success case fail here, instead of calling a
      // null function.
      EXPECT_TRUE(c.is_kind && c.is_kind(e)) << c.name;
    }
    // This clears any leftover input or state between cases, so one fault cannot leak into the
    // next exchange.
    messenger_->on_retry_send_command();
  }
  // The same kind of event is logged at different levels. A reply addressed to 253 is only DEBUG
  // and is accepted, while a packet addressed to 5 is a WARNING and a routing error. NOK is logged
  // at INFO, FAIL at WARNING.
  EXPECT_TRUE(log_.has(DEBUG, "Sent command CPUQuery to address 1: Response with payload addressed to 253."));
  EXPECT_TRUE(log_.has(WARNING, "Sent command CPUQuery to address 1. Got packet addressed to 5, not a response."));
  EXPECT_TRUE(log_.has(INFO, "Sent command CPUQuery to address 1: NOK."));
  EXPECT_TRUE(log_.has(WARNING, "Sent command CPUQuery to address 1: FAIL."));
  EXPECT_TRUE(log_.has(INFO, "Sent command CPUQuery to address 1."));
}

TEST_F(MessengerOnPty, ReplyLogLevelsFollowTheCallersMap) {
  device_.inject(devsim::faults::replace_reply(devsim::Reply::nok()));
  // The fourth argument maps a reply code to a log level. The entry for 0x00FF moves the NOK line
  // from INFO, its level in the fault test, down to DEBUG.
  EXPECT_THROW(messenger_->send_cmd(nb::CPUQueryCommand(), {}, {}, {{0x00FF, DEBUG}}), GotNOK);
  EXPECT_TRUE(log_.has(DEBUG, "Sent command CPUQuery to address 1: NOK."));
  EXPECT_FALSE(log_.has(INFO, "Sent command CPUQuery to address 1: NOK."));
}

// Two faults are queued, one per exchange. A silent line and a stream of 600 0xFF preambles both
// end as GotNoReply with the same 0.30 s message.
TEST_F(MessengerOnPty, SilenceAndPreambleStreamsAreNoReply) {
  device_.inject(devsim::faults::no_reply());
  device_.inject(devsim::faults::ff_stream(600));
  expect_silence();
  for (int i = 0; i < 2; ++i) {
    try {
      cpu_query();
      FAIL();
    } catch (const GotNoReply& e) {
      EXPECT_STREQ(e.what(), "0.30 s elapsed without reply from MCU 1.");
    }
  }
  // This checks that the device really received both queries, so each time-out followed a real
  // request.
  ASSERT_TRUE(device_.wait_for_requests(2));
}

TEST_F(MessengerOnPty, LateReplyIsDiscardedBeforeTheNextAttempt) {
  device_.inject(devsim::faults::late_reply());
  {
    // The short-lived clock is scoped to this block, so only this first query times out quickly
    // and later waits use the fixture's clock again.
    util::ScopedClock quick(std::make_shared<util::ManualClock>(0.05));
    EXPECT_THROW(cpu_query(), GotNoReply);
  }
  ASSERT_TRUE(device_.wait_for_requests(1));
  device_.release_held();
  // This waits until the late reply is actually buffered on the driver, so the discard below has
  // something to remove.
  ASSERT_TRUE(driver_->wait_for_bytes(CPU_QUERY_REPLY.size(), 0.3));
  // on_retry_send_command drops the stale reply. Without that, the next query would read the
  // earlier answer first.
  messenger_->on_retry_send_command();
  EXPECT_EQ(driver_->in_waiting(), 0u);
  EXPECT_EQ(cpu_query()->cpu_type(), 0x1200);
  EXPECT_EQ(driver_->in_waiting(), 0u);
}

TEST_F(MessengerOnPty, UnplugDuringAnExchangeIsAPortError) {
  device_.inject(devsim::faults::unplug());
  // The second call shows the port stays failed: nothing reconnects on its own.
  EXPECT_THROW(cpu_query(), PortError);
  EXPECT_THROW(cpu_query(), PortError);
}

TEST_F(MessengerOnPty, PreResultsAreActedOnByMode) {
  using devsim::faults::combine;
  using devsim::faults::pre_result;
  using devsim::faults::replace_reply;

  // The pre-result's time argument counts tenths of a second, as the logs show: 5 gives 0.5 s and
  // 20 gives 2.0 s. Mode 0 only extends the wait, then the real reply follows.
  device_.inject(pre_result(0, 5));
  EXPECT_EQ(cpu_query()->cpu_type(), 0x1200);
  EXPECT_TRUE(log_.has(DEBUG, "Device requested more time (0.5 s)."));
  EXPECT_TRUE(log_.has(DEBUG, "Sent command CPUQuery to address 1: Aside."));

  device_.inject(pre_result(1, 0, false));
  try {
    cpu_query();
    FAIL();
  } catch (const DeviceReboot& e) {
    // Mode 1 reports a reboot with no response attached. Mode 6, below, waits for the matching
    // reply and attaches it to the DeviceReboot.
    EXPECT_EQ(e.last_response(), nullptr);
  }

  device_.inject(pre_result(6, 20));
  try {
    cpu_query();
    FAIL();
  } catch (const DeviceReboot& e) {
    ASSERT_NE(e.last_response(), nullptr);
    EXPECT_EQ(e.last_response()->cmdtype(), nb::COMMANDTYPE_CPU_QUERY);
  }
  EXPECT_TRUE(log_.has(DEBUG, "Device will reboot after a matching response expected within 2.0 s."));

  // A NOK or FAIL reply after a mode-6 pre-result is raised as that reply's own error, not as a
  // reboot.
  device_.inject(combine(replace_reply(devsim::Reply::nok()), pre_result(6, 20)));
  EXPECT_THROW(cpu_query(), GotNOK);
  device_.inject(combine(replace_reply(devsim::Reply::fail()), pre_result(6, 20)));
  EXPECT_THROW(cpu_query(), GotFail);

  // Modes 2, 3 and 7 are rejected by number in the error text.
  for (int mode : {2, 3, 7}) {
    device_.inject(pre_result(mode, 1, false));
    try {
      cpu_query();
      FAIL() << mode;
    } catch (const GotBadReply& e) {
      EXPECT_EQ(std::string(e.what()),
                "Unsupported Hestbus4 \u201cpre-result mode\u201d: " + std::to_string(mode) + ".");
    }
  }

  // Modes 4 and 5 end the exchange. send_cmd returns the PreResultResponse itself, so the caller
  // must check its type rather than assume a CPU query reply.
  for (int mode : {4, 5}) {
    device_.inject(pre_result(mode, 0, false));
    const auto reply = messenger_->send_cmd(nb::CPUQueryCommand());
    const auto* pre = dynamic_cast<const nb::PreResultResponse*>(reply.get());
    ASSERT_NE(pre, nullptr) << mode;
    EXPECT_EQ(pre->mode(), mode);
  }
}

TEST_F(MessengerOnPty, PreResultWithoutExtraTimeEndsTheNextReadAtOnce) {
  // A pre-result asking for zero extra time leaves a deadline already past, so the time-out
  // reports 0.00 s.
  device_.inject(devsim::faults::pre_result(0, 0, false));
  // The pre-result must be read before time runs out; after it nothing more comes.
  try {
    cpu_query();
    FAIL();
  } catch (const GotNoReply& e) {
    EXPECT_STREQ(e.what(), "0.00 s elapsed without reply from MCU 1.");
  }
  EXPECT_TRUE(log_.has(DEBUG, "Device requested more time (0.0 s)."));
}

TEST_F(MessengerOnPty, PreResultsWithoutEndAreCutShortByCount) {
  // Each asks for 25.5 s more; the bound lets a patient device through and stops a stuck one.
  device_.inject(devsim::faults::pre_result_chain(timing::MAX_PRE_RESULTS, 255));
  // Exactly MAX_PRE_RESULTS pre-results still lead to the reply. One more is reported by count,
  // not by time, even though each asked for 25.5 s.
  EXPECT_EQ(cpu_query()->cpu_type(), 0x1200);
  device_.inject(devsim::faults::pre_result_chain(timing::MAX_PRE_RESULTS + 1, 255));
  try {
    cpu_query();
    FAIL() << "no error";
  } catch (const GotNoReply& e) {
    EXPECT_EQ(std::string(e.what()),
              std::to_string(timing::MAX_PRE_RESULTS + 1) + " pre-results without reply from MCU 1.");
  }
  EXPECT_TRUE(log_.has(INFO, "Sent command CPUQuery to address 1."));
}

TEST_F(MessengerOnPty, InvalidUtf8InAReplyFieldIsABadReply) {
  // GetVersion1: ids and versions, then its description as text.
  device_.inject(devsim::faults::replace_reply(devsim::Reply::ok(0x0004, Bytes{1, 0, 2, 3, 4, 0xC3, 0x28})));
  try {
    messenger_->send_cmd(nb::GetVersion1Command());
    FAIL() << "no error";
  } catch (const GotBadReply& e) {
    EXPECT_STREQ(e.what(), "Reply text is not valid UTF-8.");
  }
}

TEST_F(MessengerOnPty, Level1SilenceNamesTheKnownTarget) {
  device_.inject(devsim::faults::no_reply());
  expect_silence();
  try {
    messenger_->send_special_query();
    // With a known target, silence after the level-1 query names the MCU.
    // Level1Query.SilenceNamesThePort shows the port is named when no target is known.
    FAIL() << "no error";
  } catch (const GotNoReply& e) {
    EXPECT_STREQ(e.what(), "0.30 s elapsed without reply from MCU 1.");
  }
}

TEST_F(MessengerOnPty, EndlessPreamblesBeforeAFrameEndAtTheDeadline) {
  // More preambles than reads fit into the time-out, then a frame: the search gives up first,
  // before a device command as before a reply.
  struct Case {
    const char* name;
    Bytes frame;
    std::function<void()> read;
    const char* error;
  };
  const Case cases[] = {
      {"command", devsim::encode_frame(0, 0x0004, {}, 0), [&] { messenger_->read_cmd(); },
       "0.30 s elapsed without command from device."},
      {"reply", CPU_QUERY_REPLY, [&] { read_reply_frame(*driver_, 0.3, 0, "from MCU 1"); },
       "0.30 s elapsed without reply from MCU 1."},
  };
  for (const auto& c : cases) {
    // 5000 preambles are more than the reads that fit into the 0.3 s time-out, so the frame after
    // them is never reached.
    Bytes stream(5000, 0xFF);
    stream.insert(stream.end(), c.frame.begin(), c.frame.end());
    device_.send(stream);
    // The whole stream is buffered before reading starts, so the result does not depend on how
    // fast the pty delivers bytes.
    ASSERT_TRUE(driver_->wait_for_bytes(stream.size(), 0.3)) << c.name;
    {
      // The ticking clock advances on its own as it is read, so the preamble search spends
      // protocol time and meets its deadline.
      util::ScopedClock ticking(std::make_shared<revoziz::testing::TickingClock>(0.001));
      try {
        c.read();
        ADD_FAILURE() << c.name << ": no error";
      } catch (const GotNoReply& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
    // More bytes than the frame alone are left unread, which shows the search stopped inside the
    // preambles.
    EXPECT_GT(driver_->in_waiting(), c.frame.size()) << c.name;
    // The buffer is emptied so the next case starts with no leftover preambles.
    driver_->reset_input_buffer();
  }
}

TEST_F(MessengerOnPty, PasswordFieldsAreMaskedInEveryTrace) {
  LogCapture raw("revoziz.comm.serialdriver");
  // The handler answers command 0x0101 with OK, so the exchange completes and every trace line is
  // produced.
  device_.on(0x0101, [](devsim::Device&, const devsim::McuProfile&, const devsim::Frame&) {
    return std::optional<devsim::Reply>(devsim::Reply::ok(0x0101));
  });
  messenger_->send(nb::SetNurvbusOpModeCommand(10, 0x12345678));
  EXPECT_TRUE(log_.has(DEBUG, "Sent command SetNurvbusOpMode to address 1: OK."));
  EXPECT_TRUE(log_.has(LEVEL_BYTE, "W: dst_addr=1 cmd=0101 len=10  args=0A ** ** ** **"));
  bool found = false;
  for (const auto& line : raw.messages(LEVEL_BYTE)) {
    // These are the guard value's four bytes in little-endian order. Any trace line holding them
    // would show it unmasked.
    EXPECT_EQ(line.find("78 56 34 12"), std::string::npos) << line;
    // The frame's checksum would narrow the guard down: it is masked as well.
    if (line == "W: FF 0A 01 01 01 0A ** ** ** ** ** **") found = true;
  }
  EXPECT_TRUE(found);
  ASSERT_TRUE(device_.wait_for_requests(1));
  // Masking affects only the logs: the device still receives the real guard bytes.
  EXPECT_EQ(device_.requests()[0].payload, (Bytes{0x0A, 0x78, 0x56, 0x34, 0x12}));
}

TEST_F(MessengerOnPty, UnknownTargetIsAPlainError) {
  volatile_.dst_addr = PLACEHOLDER_MCU;
  // The catch order matters here. The RevozizException handler comes first, so an error from the
  // library's own hierarchy fails the test even if it also derives from logic_error.
  try {
    cpu_query();
    FAIL();
  } catch (const RevozizException&) {
    FAIL() << "inside the library's hierarchy";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Target MCU address unknown.");
  }
  // An explicit address overrides the unknown target, and the messenger still works afterwards.
  EXPECT_EQ(cpu_query(1)->cpu_type(), 0x1200);
}

TEST_F(MessengerOnPty, RetryLoopResendsOnlyAfterRetriedFailures) {
  using namespace devsim::faults;
  auto attempt = [&](int) { return cpu_query(); };
  auto pause = [&] { messenger_->on_retry_send_command(); };

  // The second argument queues the CRC fault for two exchanges. Three attempts therefore give two
  // corrupt replies and one good one, which is three requests.
  device_.inject(corrupt_crc(), 2);
  EXPECT_EQ(retry_loop(attempt, 3, std::nullopt, pause)->cpu_type(), 0x1200);
  EXPECT_EQ(device_.requests().size(), 3u);

  device_.clear_requests();
  device_.inject(replace_reply(devsim::Reply::nok()));
  // A NOK is not retried: the loop rethrows after the first request.
  EXPECT_THROW(retry_loop(attempt, 3, std::nullopt, pause), GotNOK);
  EXPECT_EQ(device_.requests().size(), 1u);
}

TEST_F(MessengerOnPty, ReadsACommandTheDeviceSendsOnItsOwn) {
  device_.send_frame(0, 0x0004, {}, 0);
  const auto cmd = messenger_->read_cmd();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->cmdtype(), nb::COMMANDTYPE_GET_VERSION1);

  device_.send_frame(0, 0x0002, Bytes{3}, 0);
  const auto query = messenger_->read_cmd();
  EXPECT_EQ(query->cmdtype(), nb::COMMANDTYPE_INTERFACE_QUERY);
  // The single argument byte 3 decodes as an integer field of the InterfaceQuery command.
  EXPECT_EQ(std::get<std::int64_t>(query->at(0)), 3);

  Bytes corrupt = devsim::encode_frame(0, 0x0004, {}, 0);
  // Flipping the low bit of the last byte damages the checksum while keeping the frame length.
  corrupt.back() ^= 1;
  device_.send(corrupt);
  try {
    messenger_->read_cmd();
    FAIL();
  } catch (const CorruptFrameError& e) {
    EXPECT_STREQ(e.what(), "Got corrupt command from device.");
  }
  // A command code the decoder does not know gives GotBadReply, not a corrupt-frame error.
  device_.send_frame(0, 0x6601, {}, 0);
  EXPECT_THROW(messenger_->read_cmd(), GotBadReply);
}

// The device is still restarting when the port closes: one 1 s pause comes before the first
// open too, and a device that is back by then costs no more.
TEST_F(MessengerOnPty, ReconnectReopensAtTheDefaultRate) {
  LogCapture info("revoziz.comm.nurvbus.messenger", DEBUG);
  // The rate is moved away from 115200 on both ends first, so the reset in reconnect can be seen.
  driver_->set_baudrate(230400);
  ASSERT_EQ(device_.baudrate(), 230400);
  const double slept = clock_->slept();
  messenger_->reconnect();
  // On the manual clock reconnect sleeps exactly the single 1 s pause, because the device is back
  // by the first open.
  EXPECT_DOUBLE_EQ(clock_->slept() - slept, 1.0);
  EXPECT_TRUE(driver_->is_open());
  EXPECT_EQ(driver_->baudrate(), 115200);
  EXPECT_EQ(device_.baudrate(), 115200);
  EXPECT_TRUE(info.has(INFO, "Reconnected on port " + device_.path() + "."));
  EXPECT_EQ(cpu_query()->cpu_type(), 0x1200);
}

TEST_F(MessengerOnPty, ReconnectGivesUpAfterTenSeconds) {
  device_.unplug();
  const double start = clock_->now();
  // With the device unplugged, every open fails. Reconnect gives up with PortError after at least
  // 10 and under 12 s of clock time.
  EXPECT_THROW(messenger_->reconnect(), PortError);
  EXPECT_GE(clock_->now() - start, 10.0);
  EXPECT_LT(clock_->now() - start, 12.0);
}

// A line that echoes what the computer sends.
class EchoingLine : public MessengerOnPty {
 protected:
  static devsim::Profile echoing() {
    auto profile = devsim::Profile::single();
    profile.echo = true;
    return profile;
  }
  // Setting echoing up front makes the messenger expect the echo from the first frame. Level1Echo
  // shows the flag can also be learnt.
  EchoingLine() : MessengerOnPty(echoing()) { persistent_.echoing = true; }
};

TEST_F(EchoingLine, EchoIsCheckedBeforeTheReply) {
  struct Case {
    devsim::EchoMode mode;
    const char* error;
    const char* line;
  };
  // Only LAG_ONE_WRONG fails. A lagging echo is accepted after one byte is dropped, and a GARBLED
  // one is only logged.
  const Case cases[] = {
      {devsim::EchoMode::NORMAL, "", ""},
      {devsim::EchoMode::LAG_ONE, "", "Echo matches if one byte is removed."},
      {devsim::EchoMode::GARBLED, "", "Echo off by more than one byte."},
      {devsim::EchoMode::LAG_ONE_WRONG, "Garbled echo.", "Reading one extra byte to check echo."},
  };
  for (const auto& c : cases) {
    device_.set_echo_mode(c.mode);
    log_.clear();
    try {
      EXPECT_EQ(cpu_query()->cpu_type(), 0x1200);
      EXPECT_STREQ(c.error, "");
    } catch (const GotBadReply& e) {
      EXPECT_STREQ(e.what(), c.error);
      // After the garbled-echo error, unread echo or reply bytes are dropped so the next mode
      // starts clean.
      messenger_->on_retry_send_command();
    }
    if (*c.line) {
      // Some of these lines are logged at DEBUG with more text after them, others at INFO exactly,
      // so either form is accepted.
      EXPECT_TRUE(log_.has_prefix(DEBUG, c.line) || log_.has(INFO, c.line)) << c.line;
    }
  }
}

TEST_F(EchoingLine, EchoedGuardValuesStayMasked) {
  LogCapture raw("revoziz.comm.serialdriver");
  device_.on(0x0101, [](devsim::Device&, const devsim::McuProfile&, const devsim::Frame&) {
    return std::optional<devsim::Reply>(devsim::Reply::ok(0x0101));
  });
  messenger_->send(nb::SetNurvbusOpModeCommand(10, 0x12345678));
  int masked = 0;
  for (const auto& line : raw.messages(LEVEL_BYTE)) {
    EXPECT_EQ(line.find("78 56 34 12"), std::string::npos) << line;
    if (line.find("0A ** ** ** **") != std::string::npos) ++masked;
  }
  // Two masked copies are expected: the frame written and its echo read back.
  EXPECT_EQ(masked, 2);  // the frame written and its echo read back
}

TEST_F(EchoingLine, LaggingEchoKeepsEveryGuardByteOutOfTheLogs) {
  LogCapture raw("revoziz.comm.serialdriver");
  device_.on(0x0101, [](devsim::Device&, const devsim::McuProfile&, const devsim::Frame&) {
    return std::optional<devsim::Reply>(devsim::Reply::ok(0x0101));
  });
  // Guard bytes 69 7A 8B 9C, none of which the rest of the exchange holds.
  const std::uint32_t guard = 0x9C8B7A69;
  // Both lagging modes read one byte past the echo, so the guard has to stay masked in that extra
  // byte as well.
  for (auto mode : {devsim::EchoMode::LAG_ONE, devsim::EchoMode::LAG_ONE_WRONG}) {
    device_.set_echo_mode(mode);
    raw.clear();
    log_.clear();
    try {
      messenger_->send(nb::SetNurvbusOpModeCommand(10, guard));
    } catch (const GotBadReply& e) {
      EXPECT_STREQ(e.what(), "Garbled echo.");
    }
    messenger_->on_retry_send_command();
    std::vector<std::string> lines = raw.messages();
    for (const auto& line : log_.messages()) lines.push_back(line);
    // Requiring more than three lines keeps the check below from passing on an empty capture.
    EXPECT_GT(lines.size(), 3u);
    for (const auto& line : lines) {
      for (const char* part : {" 69", " 7A", " 8B", " 9C"}) {
        // Padding the line with a space and searching for the byte with spaces around it matches
        // whole hex tokens only, including one at the end of the line.
        EXPECT_EQ((line + " ").find(std::string(part) + " "), std::string::npos) << line;
      }
    }
  }
  EXPECT_TRUE(log_.has_prefix(WARNING, "Sent FF 0A 01 01 01 0A ** ** ** ** ** ** but"));
  // The extra byte read for a lagging echo is its checksum's last one: masked as well.
  EXPECT_TRUE(log_.has(WARNING, "Sent FF 0A 01 01 01 0A ** ** ** ** ** ** but the line echoed "
                                "00 FF 0A 01 01 01 ** ** ** ** ** ** **."));
}

// First contact: the level-1 query with an unknown target.
class Level1Query : public MessengerOnPty {
 protected:
  explicit Level1Query(devsim::Profile profile = devsim::Profile::single()) : MessengerOnPty(profile) {
    // Target, main address and per-MCU facts are all cleared, as before first contact with a
    // device.
    volatile_.dst_addr = PLACEHOLDER_MCU;
    persistent_.main_addr = PLACEHOLDER_MCU;
    persistent_.mcu.clear();
  }
};

TEST_F(Level1Query, BusFourAnswerSignalsTheMainAddress) {
  try {
    messenger_->send_special_query();
    FAIL();
  } catch (const Hestbus4QueryResponse& e) {
    EXPECT_EQ(e.main_mcu(), 1);
  }
  EXPECT_FALSE(persistent_.echoing);
  // The CPUQuery that follows goes to that address with the GD32 CRC.
  EXPECT_EQ(cpu_query(1)->main_cpu_addr(), 1);
  EXPECT_TRUE(log_.has(DEBUG, "No target MCU: Assuming GD32 CRC type."));
}

TEST_F(Level1Query, MalformedAnswersAreBadReplies) {
  using devsim::faults::raw;
  struct Case {
    Bytes answer;
    const char* error;
  };
  // The answers are written byte for byte to the port. Each is cut short or corrupted in a
  // different field, and each must be reported with its own message.
  const Case cases[] = {
      {{0xFF, 0xFB, 0x01, 0x00, 0xFE, 0xFE}, "Got corrupt reply from device in answer to level-1 query."},
      {{0xFF, 0x04, 0x02, 0x00, 0x00, 0xFF}, "Got corrupt reply from device in answer to level-1 query."},
      {{0xFF, 0x01, 0x02, 0x03, 0x04, 0x05}, "Device answered level-1 query with length-1 non-echo."},
      {{0xFF, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00}, "Device answered level-1 query with 3 byte(s)."},
      {{0xFF, 0xFC}, "Got length byte (unpacked) 252."},
      {{0xFF, 0x0B, 0x20, 0x01, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x02, 0x00, 0x00},
       "Got corrupt Nurvbus3 reply from device in answer to level-1 query."},
  };
  for (const auto& c : cases) {
    device_.inject(raw(c.answer));
    try {
      messenger_->send_special_query();
      FAIL() << c.error;
    } catch (const GotBadReply& e) {
      EXPECT_STREQ(e.what(), c.error);
    } catch (const CRCError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    messenger_->on_retry_send_command();
  }
  device_.inject(devsim::faults::length_byte(0));
  // A zero length byte has its own exception type here too, as it does with a known target.
  EXPECT_THROW(messenger_->send_special_query(), GotZeroLengthReply);
}

TEST_F(Level1Query, SilenceNamesThePort) {
  device_.inject(devsim::faults::no_reply());
  expect_silence();
  try {
    messenger_->send_special_query();
    FAIL();
  } catch (const GotNoReply& e) {
    // With no target known, silence is reported against the port path instead of an MCU.
    EXPECT_EQ(std::string(e.what()), "0.30 s elapsed without reply on port " + device_.path() + ".");
  }
}

TEST_F(Level1Query, FirstContactLoopRetriesUntilTheDeviceAnswers) {
  // Three silent exchanges come first, and the fourth is answered normally.
  device_.inject(devsim::faults::no_reply(), 3);
  int prepared = 0;
  // A shorter idle limit: the silent attempts cost little, the answering one is awaited.
  auto clock = std::make_shared<util::ManualClock>(1.0);
  // The fixture's clock is replaced for this test, so the silent attempts cost less real time than
  // IDLE.
  util::ScopedClock scoped(clock);
  auto attempt = [&](int n) {
    // The argument alternates with each attempt number. One of the prepare paths logs the
    // firmware-may-be-abnormal break checked below.
    messenger_->prepare_special_query(n % 2 == 0);
    ++prepared;
    return messenger_->send_special_query();
  };
  try {
    retry_loop(attempt, 10, persistent_.timeout_unconnected,
               [&] { util::clock()->sleep(persistent_.timeout_unconnected / 20); });
    FAIL();
  } catch (const Hestbus4QueryResponse& e) {
    EXPECT_EQ(e.main_mcu(), 1);
  }
  // At least four prepares are needed: three for the silent attempts and one for the answered one.
  EXPECT_GE(prepared, 4);
  EXPECT_TRUE(log_.has(DEBUG, "Firmware may be abnormal. Sending 100 ms break."));
}

TEST_F(Level1Query, SomethingTalkingBeforeTheQueryGetsABreak) {
  // A byte is waiting on the line before the query, which prepare treats as something talking.
  device_.send(Bytes{0x42});
  const double slept = clock_->slept();
  messenger_->prepare_special_query(false);
  EXPECT_TRUE(log_.has(DEBUG, "Something talked. Sending 100 ms break."));
  // The break takes 0.1 s of clock time, and the stray byte is gone from the input afterwards.
  EXPECT_NEAR(clock_->slept() - slept, 0.1, 1e-9);
  EXPECT_EQ(driver_->in_waiting(), 0u);
}

TEST_F(Level1Query, EchoesWithoutEndAreABadReply) {
  const Bytes echo{0xFF, 0x01, 0x01, 0x00, 0x00, 0xFE};
  auto echoes = [&](std::size_t n) {
    Bytes bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.insert(bytes.end(), echo.begin(), echo.end());
    return bytes;
  };
  // MAX_LEVEL1_ECHOES echoes are tolerated and the answer is still read. One more turns the
  // exchange into a bad reply.
  device_.inject(devsim::faults::stray_bytes(echoes(timing::MAX_LEVEL1_ECHOES)));
  EXPECT_THROW(messenger_->send_special_query(), Hestbus4QueryResponse);
  device_.inject(devsim::faults::stray_bytes(echoes(timing::MAX_LEVEL1_ECHOES + 1)));
  try {
    messenger_->send_special_query();
    FAIL() << "no error";
  } catch (const GotBadReply& e) {
    EXPECT_EQ(std::string(e.what()), "Device echoed the level-1 query " +
                                         std::to_string(timing::MAX_LEVEL1_ECHOES + 1) +
                                         " times without answering.");
  }
}

class Level1Bus3 : public Level1Query {
 protected:
  // This profile makes the device answer the level-1 query with a Nurvbus3 reply, which is
  // returned rather than thrown.
  Level1Bus3() : Level1Query(devsim::Profile::single(3)) {}
};

TEST_F(Level1Bus3, AnswerIsTheMcuFacts) {
  const auto reply = messenger_->send_special_query();
  ASSERT_TRUE(reply);
  // A bus-3 answer reports flags 0, unlike the 0x20 from a CPUQuery to the bus-4 device.
  EXPECT_EQ(reply->flags(), 0);
  EXPECT_EQ(reply->num_interfaces(), 1);
  EXPECT_EQ(reply->cpu_type(), 0x1200);
  EXPECT_EQ(reply->packet_max_len(), 512);
  EXPECT_TRUE(log_.has(DEBUG, "Read level-1 Nurvbus query reply."));
}

class Level1Echo : public Level1Query {
 protected:
  static devsim::Profile echoing(int bus) {
    auto profile = devsim::Profile::single(bus);
    profile.echo = true;
    return profile;
  }
  // A bus-4 device that also echoes, so echo detection and the thrown bus-4 answer are tested
  // together.
  Level1Echo() : Level1Query(echoing(4)) {}
};

TEST_F(Level1Echo, EchoIsLearntEvenWhenNoAnswerFollows) {
  device_.inject(devsim::faults::no_reply());
  expect_silence();
  EXPECT_THROW(messenger_->send_special_query(), GotNoReply);
  // Echo is learnt from the echoed query alone, even when no answer follows and the query fails
  // with GotNoReply.
  EXPECT_TRUE(persistent_.echoing);
}

TEST_F(Level1Echo, EchoIsLearntAndTheAnswerFollows) {
  EXPECT_THROW(messenger_->send_special_query(), Hestbus4QueryResponse);
  EXPECT_TRUE(persistent_.echoing);
  EXPECT_TRUE(log_.has(DEBUG, "Device echoes."));
  // From now on the echo of every frame is read back first.
  EXPECT_EQ(cpu_query(1)->cpu_type(), 0x1200);
}

}  // namespace
}  // namespace revoziz::comm::nurvbus
