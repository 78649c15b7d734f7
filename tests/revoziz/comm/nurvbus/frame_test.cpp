// Frames, field codecs and replies decoded from bytes, without a line.
#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/fields.hpp"
#include "revoziz/comm/nurvbus/messenger.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/crc.hpp"

namespace revoziz::comm::nurvbus {
namespace {

using revoziz::testing::CPU_QUERY_REPLY;

namespace nb = gen::nurvbus3c;

// A messenger over a closed driver: framing needs no line.
class Framing : public ::testing::Test {
 protected:
  // MCU 1 uses CRC type 0 and MCU 2 type 1; the session's target starts as MCU 1.
  Framing() {
    persistent_.mcu[1].crc_type = 0;
    persistent_.mcu[2].crc_type = 1;
    volatile_.dst_addr = 1;
  }
  SerialDriver driver_;
  VolatileCommState volatile_;
  PersistentCommState persistent_;
  // Declared after the driver and both states because members start in declaration order and the
  // messenger takes all three.
  Messenger messenger_{driver_, CombinedCommState(volatile_, persistent_)};
};

TEST_F(Framing, CpuQueryFrameCarriesTheTargetsCrc) {
  // With no arguments the length byte is 5: one address byte, the two-byte little-endian code and
  // a two-byte CRC; the leading 0xFF is not counted.
  EXPECT_EQ(messenger_.pack_pdu(1, 0x0001, {}).frame, (Bytes{0xFF, 0x05, 0x01, 0x01, 0x00, 0x4B, 0xDB}));
  EXPECT_EQ(messenger_.pack_pdu(1, 0x0001, {}).length, 5u);
  volatile_.dst_addr = 2;  // a TI-type target
  EXPECT_EQ(messenger_.pack_pdu(1, 0x0001, {}).frame, (Bytes{0xFF, 0x05, 0x01, 0x01, 0x00, 0x14, 0x42}));
  // A frame to a per-call address carries the CRC type of the session's target, not its own.
  const Bytes covered{0x05, 0x02, 0x01, 0x00};
  volatile_.dst_addr = 1;
  auto frame = messenger_.pack_pdu(2, 0x0001, {}).frame;
  EXPECT_EQ(Bytes(frame.end() - 2, frame.end()), util::crc16(0, covered));
  volatile_.dst_addr = 2;
  frame = messenger_.pack_pdu(1, 0x0001, {}).frame;
  EXPECT_EQ(Bytes(frame.end() - 2, frame.end()), util::crc16(1, Bytes{0x05, 0x01, 0x01, 0x00}));
}

TEST_F(Framing, UnknownTargetFallsBackToGd32) {
  revoziz::testing::LogCapture log("revoziz.comm.nurvbus.messenger", util::logging::DEBUG);
  // Neither the placeholder nor address 7 has an entry in the persistent state; both give type 0,
  // each with its own debug line.
  for (int target : {PLACEHOLDER_MCU, 7}) {
    volatile_.dst_addr = target;
    EXPECT_EQ(messenger_.target_crc_type(), 0);
  }
  EXPECT_TRUE(log.has(util::logging::DEBUG, "No target MCU: Assuming GD32 CRC type."));
  EXPECT_TRUE(log.has(util::logging::DEBUG, "No info about MCU 7: Assuming GD32 CRC type."));
}

TEST_F(Framing, ShortFormEndsAt245ArgumentBytes) {
  // 245 argument bytes give length 245 + 5 = 250, 0xFA, the largest short-form length.
  const auto short_pdu = messenger_.pack_pdu(1, 0x0230, Bytes(245, 0x00));
  EXPECT_EQ(short_pdu.frame[1], 0xFA);
  EXPECT_EQ(short_pdu.length, 250u);
  EXPECT_EQ(short_pdu.frame.size(), 2u + 250);
  // One byte more switches to the long form: 0xFE, then a 16-bit little-endian length 253 = 1 + 2
  // + 246 + 4, the body of 249 bytes and a four-byte CRC.
  const auto long_pdu = messenger_.pack_pdu(1, 0x0230, Bytes(246, 0x00));
  EXPECT_EQ(Bytes(long_pdu.frame.begin(), long_pdu.frame.begin() + 4), (Bytes{0xFF, 0xFE, 0xFD, 0x00}));
  EXPECT_EQ(long_pdu.length, 253u);
  EXPECT_EQ(long_pdu.frame.size(), 1u + 3 + 249 + 4);
  // 65529 arguments would need length 1 + 2 + 65529 + 4 = 65536, one more than 16 bits hold.
  EXPECT_THROW(messenger_.pack_pdu(1, 0x0230, Bytes(65529, 0x00)), builtin::ValueError);
}

TEST(ReplyFrame, DecodesTheCpuQueryReplyToItsSevenValues) {
  BufferSource source(CPU_QUERY_REPLY);
  // Reads from a buffer instead of a line; 0.3 is the wait in seconds, as the no-reply message
  // further down shows.
  const auto frame = read_reply_frame(source, 0.3, 0, "from MCU 1");
  EXPECT_EQ(frame.addr, 0);
  EXPECT_EQ(frame.code, 0x0001);
  EXPECT_EQ(frame.length, 14u);
  // The payload is split by the reply type's signatures, and each of the seven fields comes out as
  // an integer.
  auto values = unpack_fields(nb::CPUQueryResponse::signatures(), frame.payload);
  const nb::CPUQueryResponse reply(nb::from_values, std::move(values));
  std::vector<std::int64_t> got;
  for (const auto& v : reply) got.push_back(std::get<std::int64_t>(v));
  EXPECT_EQ(got, (std::vector<std::int64_t>{0x20, 1, 0, 1, 0x1200, 0, 512}));
}

TEST(ReplyFrame, ImpossibleLengthsAreBadRepliesNeverOverReads) {
  // Time comes from a manual clock, so the reply waits below do not depend on the real clock.
  revoziz::util::ScopedClock clock(std::make_shared<revoziz::util::ManualClock>(0.05));
  struct Case {
    Bytes wire;
    const char* error;
  };
  // Lengths 1 and 4 are below the short-form minimum of 5, and a long form announcing 6 and a bare
  // 0xFD are refused as length bytes; the last three run out of buffer and report what came
  // against what was wanted, e.g. 2 of the 14 announced by 0x0E.
  const Case cases[] = {
      {{0xFF, 0x01, 0x00}, "Got length byte (unpacked) 1."},
      {{0xFF, 0x04, 0x00, 0x01, 0x00, 0x00}, "Got length byte (unpacked) 4."},
      {{0xFF, 0xFB, 0x01, 0x00, 0xFE, 0xFF}, "Got length byte (unpacked) 4."},
      {{0xFF, 0xFE, 0x06, 0x00, 1, 2, 3, 4, 5, 6}, "Got length byte (unpacked) 6."},
      {{0xFF, 0xFD}, "Got length byte (unpacked) 253."},
      {{0xFF, 0xFE, 0x06}, "Got length 1. Wanted 2."},
      {{0xFF, 0x0E, 0x00, 0x01}, "Got length 2. Wanted 14."},
      {{0xFF, 0xFE, 0xFF, 0xFF, 0x00}, "Got length 1. Wanted 65535."},
  };
  for (const auto& c : cases) {
    BufferSource source(c.wire);
    try {
      read_reply_frame(source, 0.3, 0, "from MCU 1");
      ADD_FAILURE() << c.error;
    } catch (const GotBadReply& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // After the 0xFF preamble a length byte of 0 raises its own error.
  BufferSource zero(Bytes{0xFF, 0xFF, 0x00});
  EXPECT_THROW(read_reply_frame(zero, 0.3, 0, "x"), GotZeroLengthReply);
  // A run of preamble bytes never yields a length, so the wait runs out and the message names the
  // wait and the text passed in.
  BufferSource only_preambles(Bytes(40, 0xFF));
  try {
    read_reply_frame(only_preambles, 0.3, 0, "from MCU 1");
    FAIL();
  } catch (const GotNoReply& e) {
    EXPECT_STREQ(e.what(), "0.30 s elapsed without reply from MCU 1.");
  }
}

TEST(ReplyFrame, LongFramesCarryCrc32) {
  VolatileCommState v;
  PersistentCommState p;
  v.dst_addr = 1;
  SerialDriver driver;
  Messenger m(driver, CombinedCommState(v, p));
  // A long reply built with the framing of a command: address 0, code 0x0230, 300 bytes.
  const auto pdu = m.pack_pdu(0, 0x0230, Bytes(300, 0x5A));
  BufferSource source(pdu.frame);
  const auto frame = read_reply_frame(source, 0.3, 0, "x");
  EXPECT_EQ(frame.payload, Bytes(300, 0x5A));
  Bytes corrupt = pdu.frame;
  // Index 10 lies in the payload, after 0xFF, 0xFE, two length bytes, the address and two code
  // bytes, so only the CRC can catch the flip.
  corrupt[10] ^= 1;
  BufferSource bad(corrupt);
  EXPECT_THROW(read_reply_frame(bad, 0.3, 0, "x"), CRCError);
}

TEST(Fields, PayloadsAreDecodedByTheirSignaturesWithinBounds) {
  using nb::CommonTypeID;
  // Count -1 takes all remaining bytes: the text stops at the first zero byte, and the 0x43 after
  // it is consumed too, leaving nothing.
  const auto [text, rest] = unpack_chunk(CommonTypeID::utf8, -1, Bytes{0x41, 0x42, 0x00, 0x43});
  EXPECT_EQ(std::get<std::string>(text), "AB");
  EXPECT_TRUE(rest.empty());
  const Bytes bad_utf8{0xC3, 0x28};
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue.
  EXPECT_THROW(unpack_chunk(CommonTypeID::utf8, -1, bad_utf8), GotBadReply);
  EXPECT_EQ(std::get<Bytes>(unpack_chunk(CommonTypeID::bin, -1, Bytes{}).first), Bytes{});
  // A count of 2 takes two elements and leaves the third byte; count 0 reads one little-endian
  // scalar, as the -2 and 0x80000001 below show.
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(unpack_chunk(CommonTypeID::u8, 2, Bytes{1, 2, 3}).first),
            (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(std::get<std::int64_t>(unpack_chunk(CommonTypeID::i16, 0, Bytes{0xFE, 0xFF}).first), -2);
  EXPECT_EQ(std::get<std::int64_t>(unpack_chunk(CommonTypeID::u32, 0, Bytes{1, 0, 0, 0x80}).first),
            0x80000001);
  // Three bytes cannot be split into 16-bit elements, three are too few for a u32, and 19 too few
  // for 20 binary bytes.
  EXPECT_THROW(unpack_chunk(CommonTypeID::u16, -1, Bytes{1, 2, 3}), GotBadReply);
  EXPECT_THROW(unpack_chunk(CommonTypeID::u32, 0, Bytes{1, 2, 3}), GotBadReply);
  EXPECT_THROW(unpack_chunk(CommonTypeID::bin, 20, Bytes(19, 0)), GotBadReply);
  // Bytes after the last field are ignored.
  const auto values = unpack_fields(nb::GetSettingsSha1Response::signatures(), Bytes(25, 7));
  EXPECT_EQ(std::get<Bytes>(values.at(0)), Bytes(20, 7));
}

TEST(Fields, PackingChecksKindsWidthsAndCounts) {
  using nb::CommonTypeID;
  const auto sigs = nb::SetNurvbusOpModeCommand::signatures();
  // One byte for 10, then four little-endian bytes for the second value.
  EXPECT_EQ(pack_fields(sigs, {std::int64_t{10}, std::int64_t{0x12345678}}),
            (Bytes{0x0A, 0x78, 0x56, 0x34, 0x12}));
  // 256 overflows the one-byte field and -1 is below it; bytes where an integer is expected are a
  // type error, not a range error.
  EXPECT_THROW(pack_fields(sigs, {std::int64_t{256}, std::int64_t{0}}), builtin::ValueError);
  EXPECT_THROW(pack_fields(sigs, {std::int64_t{-1}, std::int64_t{0}}), builtin::ValueError);
  EXPECT_THROW(pack_fields(sigs, {Bytes{1}, std::int64_t{0}}), builtin::TypeError);
  const auto flash = nb::EraseAndWriteFlash_cc254xCommand::signatures();
  try {
    // An integer where the flash command expects an array is refused with a message naming the
    // value.
    pack_fields(flash, {std::int64_t{0x100}, std::int64_t{5}});
    FAIL();
  } catch (const RevozizException& e) {
    EXPECT_STREQ(e.what(), "Unable to pack 5 as an array on Nurvbus3/Hestbus4.");
  }
  // A 127-byte block is refused and a 128-byte one accepted; the address packs as two
  // little-endian bytes, 0x100 giving 0x00, 0x01.
  EXPECT_THROW(pack_fields(flash, {std::int64_t{0x100}, Bytes(127, 0)}), builtin::ValueError);
  Bytes block(128);
  // Descending values make any reordering of the block show in the comparison.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xFF - i);
  Bytes packed{0x00, 0x01};
  packed.insert(packed.end(), block.begin(), block.end());
  EXPECT_EQ(pack_fields(flash, {std::int64_t{0x100}, block}), packed);
  // Bytes in a signed byte array are still checked element by element.
  static constexpr nb::Signature SIGNED[] = {{CommonTypeID::i8, 2, "values"}};
  const nb::Signatures signed_bytes(SIGNED);
  EXPECT_EQ(pack_fields(signed_bytes, {Bytes{0x01, 0x7F}}), (Bytes{0x01, 0x7F}));
  // 0x80 is 128, above the i8 maximum of 127, although it fits in a byte.
  EXPECT_THROW(pack_fields(signed_bytes, {Bytes{0x01, 0x80}}), builtin::ValueError);
  // The text goes in as its raw bytes after the four-byte value, with no terminating zero.
  EXPECT_EQ(pack_fields(nb::ESP32_OTA_WRITE_WITH_OFFSETCommand::signatures(),
                        {std::int64_t{1}, std::string("AB")}),
            (Bytes{1, 0, 0, 0, 0x41, 0x42}));
}

TEST(Fields, PasswordRangesCoverOnlyPasswordFields) {
  // The one-byte first field sits at offset 0, so the four-byte password starts at offset 1.
  EXPECT_EQ(password_ranges(nb::SetNurvbusOpModeCommand::signatures(), 5),
            (std::vector<std::pair<std::size_t, std::size_t>>{{1, 4}}));
  // A command without password fields gives no ranges.
  EXPECT_TRUE(password_ranges(nb::CPUQueryCommand::signatures(), 0).empty());
}

}  // namespace
}  // namespace revoziz::comm::nurvbus
