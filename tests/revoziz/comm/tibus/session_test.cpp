/*
 * Tests tibus::Session against the simulated TI ROM bootloader. Opening a session synchronises the
 * baud rate, retrying up to three times. Each command packet must then be acknowledged, and
 * commands with a reply read one more packet and acknowledge it. Status-type commands such as
 * DOWNLOAD and SEND_DATA fetch their result with a separate GET_STATUS. Faults are injected into
 * the ROM, or the test writes the chip's side of the wire itself, and the results are checked
 * through the driver's byte log (writes_of), the log records and what the ROM recorded. Time-outs
 * run on manual clocks, and expect_silence is called before any wait that is bound to run out.
 */
#include "revoziz/comm/tibus/session.hpp"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "revoziz/comm/tibus/ti_rom_fixture.hpp"

namespace revoziz::comm::tibus {
namespace {

using devsim::TiRomFault;
using util::logging::DEBUG;
using util::logging::INFO;
using util::logging::LEVEL_BYTE;

// The sync is written once as 55 55, and the session then works at BAUDRATE, shown by an ordinary
// command.
TEST_F(TiRomOnPty, OpeningSynchronisesTheBaudRateOnce) {
  auto session = open_session();
  EXPECT_TRUE(device_.rom().synced());
  EXPECT_EQ(device_.rom().syncs(), 1u);
  EXPECT_EQ(writes_of("W: 55 55"), 1u);
  EXPECT_TRUE(log_.has(DEBUG, "Synchronizing baud rate (115200)."));
  EXPECT_EQ(session->driver().baudrate(), BAUDRATE);
  EXPECT_EQ(session->get_chip_id(), 0xB964u);
}

TEST_F(TiRomOnPty, TimeOutsOfTheOptionsReachTheDriverAndTheCommands) {
  Session::Options o = options();
  o.timeout_unconnected = 0.25;
  o.timeout_connected = 0.75;
  Session session(device_.path(), o);
  // timeout_unconnected becomes the driver's default time-out, while timeout_connected is what the
  // commands use.
  EXPECT_EQ(session.driver().default_timeout(), 0.25);
  EXPECT_EQ(session.timeout_connected(), 0.75);
  expect_silence();
  device_.rom().inject(TiRomFault::SILENT);
  // Read after expect_silence has replaced clock_, so start and the later reading come from the
  // same clock. On that manual clock the failed ping takes exactly 0.75 seconds.
  const double start = clock_->now();
  EXPECT_THROW(session.ping(), GotNoReply);
  EXPECT_DOUBLE_EQ(clock_->now() - start, 0.75);
}

TEST_F(TiRomOnPty, SilentBootloaderFailsWithNoReplyAfterThreeSyncs) {
  device_.rom().set_silent(true);
  expect_silence();
  try {
    open_session();
    FAIL() << "no error";
  } catch (const GotNoReply& e) {
    EXPECT_EQ(e.message(), "Expected acknowledging reply. Got no reply.");
  }
  // Three sync attempts, each logged at DEBUG with its number and cause. "Retrying." appears at
  // INFO only twice, once before each later attempt, and not after the last one.
  EXPECT_EQ(writes_of("W: 55 55"), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(log_.has(DEBUG, fmt::format("Retry {} to sync baudrate: Expected acknowledging "
                                            "reply. Got no reply.", n)));
  }
  EXPECT_EQ(log_.messages(INFO), (std::vector<std::string>{"Retrying.", "Retrying."}));
}

TEST_F(TiRomOnPty, SyncRecoversFromOneFailedAttempt) {
  struct Case {
    const char* label;
    TiRomFault fault;
    std::string error;
  };
  const Case cases[] = {
      {"nack", TiRomFault::NACK, "Got NACK."},
      {"garbled", TiRomFault::GARBLED_ACK, "Garbled acknowledgment."},
      {"silent", TiRomFault::SILENT, "Expected acknowledging reply. Got no reply."},
  };
  for (const auto& c : cases) {
    // A fresh device for each case, so the fault hits the first sync of a brand-new session and
    // not the fixture's device.
    devsim::TiRomDevice device;
    device.start();
    device.rom().inject(c.fault);
    log_.clear();
    // Once the chip has ignored the first sync, its time-out passes at once.
    std::thread time_out([&] {
      // Only the silent case waits for a time-out. After the ROM has used its fault, the clock is
      // moved on by hand so that the first attempt's wait ends.
      if (c.fault != TiRomFault::SILENT) return;
      EXPECT_TRUE(device.rom().wait_for_faults_used());
      clock_->advance(1.0);
    });
    std::unique_ptr<Session> session;
    EXPECT_NO_THROW(session = std::make_unique<Session>(device.path(), options())) << c.label;
    // Joined before the asserts and before device goes out of scope, because the thread uses
    // device and c by reference.
    time_out.join();
    ASSERT_TRUE(session) << c.label;
    EXPECT_EQ(device.rom().syncs(), 1u) << c.label;
    // Whatever the fault, exactly one retry is logged, and the chip then answers ordinary
    // commands.
    EXPECT_TRUE(log_.has(DEBUG, "Retry 1 to sync baudrate: " + c.error)) << c.label;
    EXPECT_EQ(log_.messages(INFO), std::vector<std::string>{"Retrying."}) << c.label;
    EXPECT_EQ(session->get_chip_id(), 0xB964u) << c.label;
  }
}

TEST_F(TiRomOnPty, DownloadGoesOutAsOnePacketAndItsStatusIsFetchedSeparately) {
  auto session = open_session();
  // DOWNLOAD itself has no reply. Its status comes from a GET_STATUS, whose reply is acknowledged
  // by the host with 00 CC.
  EXPECT_EQ(session->download(0x00200000, 252), static_cast<std::uint8_t>(Status::SUCCESS));
  EXPECT_EQ(writes_of("W: 0B 3D 21 00 20 00 00 00 00 00 FC"), 1u);
  // GET_STATUS is itself a command: sent, acknowledged, answered, and its answer acknowledged.
  EXPECT_EQ(writes_of("W: 03 23 23"), 1u);
  EXPECT_EQ(writes_of("W: 00 CC"), 1u);
  // The ROM saw exactly two payloads: the DOWNLOAD with its address and size fields, and the bare
  // GET_STATUS code.
  EXPECT_EQ(device_.rom().packets(),
            (std::vector<Bytes>{{0x21, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC}, {0x23}}));
  // The ROM works on its own thread, so the test waits until it has recorded the host's
  // acknowledgment before reading it.
  ASSERT_TRUE(device_.rom().wait_for_host_answers(1));
  EXPECT_EQ(device_.rom().host_answers(), std::vector<std::uint8_t>{0xCC});
}

TEST_F(TiRomOnPty, SendDataOf252BytesIsOnePacketOfSize255And253AreRefusedUnwritten) {
  auto session = open_session();
  // The erase and download make the following send valid. Clearing the log afterwards makes the
  // first write the SEND_DATA packet.
  session->erase(0x00200000, 252);
  session->download(0x00200000, 252);
  driver_log_.clear();
  const Bytes data(252, 0x5A);
  EXPECT_EQ(session->send_data(data), static_cast<std::uint8_t>(Status::SUCCESS));
  const auto writes = driver_log_.messages(LEVEL_BYTE);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().substr(0, 9), "W: FF BC ");  // 0x24 + 252 * 0x5A = 0x58BC
  // Each byte takes three characters ("XX ") after "W: ", less the final space.
  EXPECT_EQ(writes.front().size(), 3u + 255u * 3u - 1u);
  // The ROM's record of the SEND_DATA payload is 253 bytes: the code byte and the 252 data bytes.
  EXPECT_EQ(device_.rom().packets()[3].size(), 253u);

  driver_log_.clear();
  const auto before = device_.rom().packets().size();
  // The 253-byte send is refused before any byte goes out, and the ROM records no new packet.
  EXPECT_THROW(session->send_data(Bytes(253, 0x5A)), builtin::ValueError);
  EXPECT_TRUE(driver_log_.messages(LEVEL_BYTE).empty());
  EXPECT_EQ(device_.rom().packets().size(), before);
}

TEST_F(TiRomOnPty, ZeroBytesBeforeAReplyPacketAreSkipped) {
  auto session = open_session();
  // The ROM puts seven zero bytes in front of its reply packets. Both the field reply and the
  // status reply are still read.
  device_.rom().set_zero_prefix(7);
  EXPECT_EQ(session->get_chip_id(), 0xB964u);
  EXPECT_EQ(session->get_status(), static_cast<std::uint8_t>(Status::SUCCESS));
}

TEST_F(TiRomOnPty, ZeroBytesWithoutEndEndAtTheDeadline) {
  auto session = open_session();
  // More zero bytes than reads fit into the time-out; the packet after them is never reached.
  device_.rom().set_zero_prefix(20000);
  // The ticking clock moves on 0.001 seconds at each reading, so the reading loop reaches its
  // deadline while zeros are still arriving.
  util::ScopedClock ticking(std::make_shared<testing::TickingClock>(0.001));
  try {
    session->get_chip_id();
    FAIL() << "no error";
  } catch (const GotNoReply& e) {
    EXPECT_EQ(e.message(), "No answer.");
  }
}

TEST_F(TiRomOnPty, ReplyThatNeverComesIsExplainedByTheStatus) {
  auto session = open_session();
  // Each case waits out one missing reply: a shorter, still generous, wait for the answers.
  util::ScopedClock shorter(std::make_shared<util::ManualClock>(2.0));
  struct Case {
    std::function<void()> command;
    const char* error;  // empty: the no-reply passes
  };
  // A missing reply triggers one GET_STATUS. A failure status turns the no-reply into a
  // FailedCommandResponseError whose cause is the GotNoReply. A SUCCESS status lets the GotNoReply
  // pass, and so does a lost reply to GET_STATUS itself.
  const Case cases[] = {
      {[&] { session->crc32(0x00100000, 16); }, "CRC32 failed with status INVALID_ADR."},
      {[&] { session->memory_read(0x00200000, 2); }, "MEMORY_READ failed with status INVALID_CMD."},
      // A reply lost although the command succeeded stays a no-reply.
      {[&] {
         device_.rom().inject(TiRomFault::LOST_REPLY);
         session->get_chip_id();
       },
       ""},
      // GET_STATUS does not explain its own missing reply.
      {[&] {
         device_.rom().inject(TiRomFault::LOST_REPLY);
         session->get_status();
       },
       ""},
  };
  // driver_log_ is cleared for each case, so the count below covers that case's GET_STATUS only.
  // In the last case that count is the command itself.
  for (const auto& c : cases) {
    driver_log_.clear();
    try {
      c.command();
      ADD_FAILURE() << "no error";
    } catch (const FailedCommandResponseError& e) {
      EXPECT_EQ(e.message(), c.error);
      EXPECT_THROW(std::rethrow_exception(e.cause()), GotNoReply);
    } catch (const GotNoReply& e) {
      EXPECT_STREQ(c.error, "") << e.message();
      EXPECT_EQ(e.message(), "No answer.");
    }
    // One GET_STATUS, sent and acknowledged like any command.
    EXPECT_EQ(writes_of("W: 03 23 23"), 1u) << c.error;
  }
  // The session goes on working after all four failures.
  EXPECT_EQ(session->get_chip_id(), 0xB964u);
}

TEST_F(TiRomOnPty, ReplyWithBadChecksumIsNackedAndRaisesBadReply) {
  auto session = open_session();
  device_.rom().inject(TiRomFault::BAD_CHECKSUM);
  try {
    session->get_chip_id();
    FAIL() << "no error";
  } catch (const GotBadReply& e) {
    EXPECT_EQ(e.message(), "Reply packet checksum 0x1E does not match its data (0x1D).");
  }
  // The host answered the bad reply with 00 33. host_answers then shows 0x33 for that reply and
  // 0xCC for the good reply that followed.
  EXPECT_EQ(writes_of("W: 00 33"), 1u);
  // The session goes on.
  EXPECT_EQ(session->get_chip_id(), 0xB964u);
  ASSERT_TRUE(device_.rom().wait_for_host_answers(2));
  EXPECT_EQ(device_.rom().host_answers(), (std::vector<std::uint8_t>{0x33, 0xCC}));
}

TEST_F(TiRomOnPty, AcknowledgementFaultsOfACommand) {
  auto session = open_session();
  device_.rom().inject(TiRomFault::NACK);
  EXPECT_THROW(session->ping(), GotNACK);
  device_.rom().inject(TiRomFault::GARBLED_ACK);
  // A NACK gives GotNACK, while a garbled acknowledgment gives GotBadReply.
  EXPECT_THROW(session->ping(), GotBadReply);
  device_.rom().inject(TiRomFault::NACK);
  // A status command whose packet is refused sends no GET_STATUS.
  driver_log_.clear();
  // The refused DOWNLOAD raises GotNACK at once, without asking for its status.
  EXPECT_THROW(session->download(0x200000, 4), GotNACK);
  EXPECT_EQ(writes_of("W: 03 23 23"), 0u);
  // Only this last case waits out a time-out, so the short clock is taken just before it.
  expect_silence();
  device_.rom().inject(TiRomFault::SILENT);
  try {
    session->ping();
    FAIL() << "no error";
  } catch (const GotNoReply& e) {
    EXPECT_EQ(e.message(), "Expected acknowledging reply. Got no reply.");
  }
}

TEST_F(TiRomOnPty, StatusBytesReportWhatTheBootloaderDid) {
  auto session = open_session();
  const auto status = [](Status s) { return static_cast<std::uint8_t>(s); };
  // Written without an erase: the flash still holds its old content.
  EXPECT_EQ(session->download(0x00200000, 4), status(Status::SUCCESS));
  EXPECT_EQ(session->send_data(Bytes{1, 2, 3, 4}), status(Status::FLASH_FAIL));
  // More data than downloaded, or none announced.
  EXPECT_EQ(session->send_data(Bytes{1}), status(Status::INVALID_CMD));
  EXPECT_EQ(session->download(0x00280000, 4), status(Status::INVALID_ADR));
  // The range starts four bytes below flash and ends inside it, and that is refused too.
  EXPECT_EQ(session->download(0x001FFFFC, 8), status(Status::INVALID_ADR));
  // MEMORY_WRITE to a flash address is refused, while the same write to 0x20000000 succeeds.
  EXPECT_EQ(session->memory_write(0x00200000, 1, 4), status(Status::INVALID_ADR));
  EXPECT_EQ(session->memory_write(0x20000000, 1, 4), status(Status::SUCCESS));
  session->erase(0x00200000, 2048);
  EXPECT_EQ(session->download(0x00200000, 4), status(Status::SUCCESS));
  EXPECT_EQ(session->send_data(Bytes{1, 2, 3, 4}), status(Status::SUCCESS));
  EXPECT_EQ(session->memory_read(0x00200000, 4), (Bytes{1, 2, 3, 4}));
  // Reading can start at any byte: offset 1 of the data written above gives 2.
  EXPECT_EQ(session->memory_read(0x00200001, 1), Bytes{2});
  // The information page holds the IEEE address, low byte first, and no erase reaches it.
  device_.rom().set_ieee_address(0x00124B0001020304);
  session->erase(0x00200000, 128 * 1024);
  // Traced: 0x00124B0001020304 stored with the low byte first gives 04 03 02 01 at 0x00280028 and
  // 00 4B 12 00 four bytes higher, even after a 128 KiB erase.
  EXPECT_EQ(session->memory_read(0x00280028, 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(session->memory_read(0x0028002C, 4), (Bytes{0x00, 0x4B, 0x12, 0x00}));
  // An unknown command is acknowledged, then reported.
  session->send_packet(Bytes{0x3F});
  EXPECT_EQ(session->get_status(), status(Status::UNKNOWN_CMD));
}

TEST_F(TiRomOnPty, ReceivingAPacketChecksEveryLength) {
  auto session = open_session();
  // The ROM is silenced after the sync, so each case's bytes come only from device_.send.
  device_.rom().set_silent(true);  // from here the test speaks for the chip
  struct Case {
    const char* label;
    Bytes wire;
    std::optional<Bytes> data;  // none: GotBadReply
    std::string answer;         // what the computer answers, if anything
  };
  // The size byte counts itself and the checksum, so {04 03 01 02} holds two data bytes whose sum
  // is 3. Packets that fail are answered with 00 33.
  const Case cases[] = {
      {"plain", {0x04, 0x03, 0x01, 0x02}, Bytes{0x01, 0x02}, "W: 00 CC"},
      {"zeros first", {0x00, 0x00, 0x00, 0x03, 0x07, 0x07}, Bytes{0x07}, "W: 00 CC"},
      {"empty packet", {0x02, 0x00}, Bytes{}, "W: 00 CC"},
      {"bad checksum", {0x04, 0x04, 0x01, 0x02}, std::nullopt, "W: 00 33"},
      {"size one", {0x01, 0x00}, std::nullopt, "W: 00 33"},
  };
  for (const auto& c : cases) {
    // Clearing the input and the log for each case keeps one case's bytes and answers out of the
    // next.
    session->driver().reset_local_input_buffer();
    driver_log_.clear();
    device_.send(c.wire);
    // The whole packet must have arrived before receive_packet runs, so that none of the length
    // checks can fail on a partial read.
    ASSERT_TRUE(session->driver().wait_for_bytes(c.wire.size(), IDLE)) << c.label;
    if (c.data) {
      EXPECT_EQ(session->receive_packet(), *c.data) << c.label;
    } else {
      EXPECT_THROW(session->receive_packet(), GotBadReply) << c.label;
    }
    EXPECT_EQ(writes_of(c.answer), 1u) << c.label;
  }

  expect_silence();
  session->driver().reset_local_input_buffer();
  // The size byte promises four data bytes, but only two follow it.
  device_.send(Bytes{0x06, 0x00, 0x01, 0x02});  // two of four data bytes
  ASSERT_TRUE(session->driver().wait_for_bytes(4, IDLE));
  try {
    session->receive_packet();
    FAIL() << "no error";
  } catch (const GotBadReply& e) {
    EXPECT_EQ(e.message(), "Got length 3. Wanted 5.");
  }
  // The first call used up the short packet, so the second finds no further packet and runs into
  // the time-out.
  try {
    session->receive_packet();
    FAIL() << "no error";
  } catch (const GotNoReply& e) {
    EXPECT_EQ(e.message(), "No answer.");
  }
}

TEST_F(TiRomOnPty, ShortReplyToAFieldCommandIsABadReply) {
  auto session = open_session();
  // GET_CHIP_ID's packet is acknowledged by the chip; the reply that follows is the test's.
  device_.rom().inject(TiRomFault::SILENT);
  // The test writes both the acknowledgment, 00 CC, and a reply of size 4 with checksum 0xB9 over
  // two data bytes, where GET_CHIP_ID's "L" field needs four.
  device_.send(Bytes{0x00, 0xCC, 0x04, 0xB9, 0x00, 0xB9});
  ASSERT_TRUE(session->driver().wait_for_bytes(6, IDLE));
  try {
    session->get_chip_id();
    FAIL() << "no error";
  } catch (const GotBadReply& e) {
    EXPECT_EQ(e.message(), "Reply of 2 bytes does not match format \u201cL\u201d (4 bytes).");
  }
}

}  // namespace
}  // namespace revoziz::comm::tibus
