/*
 * Checks how TIBUS commands become bytes and how replies are read back. build_payload checks the
 * arguments against the command's field letters and gives the command code followed by its
 * big-endian fields or raw data. encode_packet then puts a size byte and a checksum in front of
 * that payload. unpack_fields splits a reply's data by the same letters. The command table and
 * status_name are checked against the expected codes and names.
 */
#include "revoziz/comm/tibus/commands.hpp"

#include <string>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::comm::tibus {
namespace {

using Values = std::vector<std::int64_t>;

// Uses the same two steps a session takes: build and check the payload, then frame it.
Bytes packet_of(const TibusCommandType& cmd, const CmdArgs& args) {
  return encode_packet(build_payload(cmd, args));
}

// Traced: the size 11 counts the size byte, the checksum, the code and two four-byte fields. The
// checksum is 0x21 + 0x20 + 0xFC = 0x13D, whose low byte is 0x3D.
TEST(TibusPacket, DownloadHasBigEndianArgumentsAndByteSumChecksum) {
  const Bytes packet = packet_of(commands::DOWNLOAD, Values{0x00200000, 252});
  EXPECT_EQ(packet, (Bytes{11, 0x3D, 0x21, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC}));
}

TEST(TibusPacket, GoldenPacketsOfEveryArgumentKind) {
  struct Case {
    const char* label;
    TibusCommandType cmd;
    CmdArgs args;
    Bytes packet;
  };
  // Each packet is size, checksum, payload, and the checksum is the byte sum of the payload modulo
  // 256. For "u32 and u8" that is 0x2A+0x40+0x0D+0x30+0x0C+0x04 = 0xB7. For "checksum wraps" it is
  // 0x26 + 8 × 0xFF = 0x81E, which keeps 0x1E.
  const Case cases[] = {
      {"no args", commands::PING, {}, {0x03, 0x20, 0x20}},
      {"empty value list", commands::GET_STATUS, Values{}, {0x03, 0x23, 0x23}},
      {"one u32", commands::RUN, Values{0x00200000}, {0x07, 0x42, 0x22, 0x00, 0x20, 0x00, 0x00}},
      {"u32 and u8", commands::MEMORY_READ, Values{0x400D300C, 4},
       {0x08, 0xB7, 0x2A, 0x40, 0x0D, 0x30, 0x0C, 0x04}},
      {"three fields", commands::MEMORY_WRITE, Values{0x20000000, 0xDEADBEEF, 1},
       {0x0C, 0x84, 0x2B, 0x20, 0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x01}},
      {"raw data", commands::SEND_DATA, Bytes{0x01, 0x02, 0xFF}, {0x06, 0x26, 0x24, 0x01, 0x02, 0xFF}},
      {"checksum wraps", commands::ERASE, Values{0xFFFFFFFF, 0xFFFFFFFF},
       {0x0B, 0x1E, 0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(packet_of(c.cmd, c.args), c.packet) << c.label;
}

// 252 data bytes, one code byte and the two header bytes make 255, the largest number the size
// byte can hold. The checksum byte is 0x24 + 252 reduced to eight bits.
TEST(TibusPacket, SendDataOfTheLargestSizeFillsOnePacket) {
  const Bytes data(MAX_DATA, 0x01);
  const Bytes packet = packet_of(commands::SEND_DATA, data);
  ASSERT_EQ(packet.size(), 255u);
  EXPECT_EQ(packet[0], 255);
  EXPECT_EQ(packet[1], static_cast<std::uint8_t>(0x24 + 252));
}

// type_error picks the expected exception: TypeError when the kind of argument is wrong (values
// where bytes are wanted, or bytes where values are), and ValueError for a wrong count, a field
// overflow or too much data. Messages are compared exactly, down to the curly quotes around the
// field letter.
TEST(TibusPacket, RefusesBadArgumentsBeforeAnythingIsBuilt) {
  struct Case {
    const char* label;
    TibusCommandType cmd;
    CmdArgs args;
    bool type_error;
    std::string message;
  };
  const Case cases[] = {
      {"253 data bytes", commands::SEND_DATA, Bytes(253, 0), false,
       "Arg cannot be longer than 252 bytes."},
      {"values for raw data", commands::SEND_DATA, Values{1}, true, "Arg must be bytes or bytearray."},
      {"too few values", commands::DOWNLOAD, Values{0x200000}, false,
       "Not the right amount of args for command."},
      {"too many values", commands::RUN, Values{1, 2}, false,
       "Not the right amount of args for command."},
      {"value for an argument-less command", commands::PING, Values{1}, false,
       "Not the right amount of args for command."},
      {"missing values", commands::CRC32, {}, false, "Not the right amount of args for command."},
      {"u8 too large", commands::MEMORY_READ, Values{0, 256}, false, "Arg 256 does not fit field \u201cB\u201d."},
      {"u32 too large", commands::ERASE, Values{0x100000000, 0}, false,
       "Arg 4294967296 does not fit field \u201cL\u201d."},
      {"negative", commands::ERASE, Values{-1, 0}, false, "Arg -1 does not fit field \u201cL\u201d."},
      {"bytes for fields", commands::ERASE, Bytes{1, 2}, true, "Args must be integers."},
      {"bytes for an argument-less command", commands::PING, Bytes{1}, true, "Args must be integers."},
  };
  // ADD_FAILURE instead of FAIL, so that one case that does not throw still lets the remaining
  // cases run.
  for (const auto& c : cases) {
    try {
      build_payload(c.cmd, c.args);
      ADD_FAILURE() << c.label << ": no error";
    } catch (const builtin::TypeError& e) {
      EXPECT_TRUE(c.type_error) << c.label;
      EXPECT_EQ(e.message(), c.message) << c.label;
    } catch (const builtin::ValueError& e) {
      EXPECT_FALSE(c.type_error) << c.label;
      EXPECT_EQ(e.message(), c.message) << c.label;
    }
  }
}

TEST(TibusPacket, PayloadTooLongForTheSizeByteIsRefused) {
  // encode_packet applies its own limit on raw payloads: MAX_PAYLOAD bytes are framed, one byte
  // more is refused.
  EXPECT_NO_THROW(encode_packet(Bytes(MAX_PAYLOAD, 0)));
  EXPECT_THROW(encode_packet(Bytes(MAX_PAYLOAD + 1, 0)), builtin::ValueError);
}

TEST(TibusReply, UnpacksBigEndianFieldsOfExactLength) {
  // "L" reads four bytes and "B" reads one, most significant byte first. An empty format with
  // empty data gives an empty list.
  EXPECT_EQ(unpack_fields("L", Bytes{0x00, 0x00, 0xB9, 0x64}), (std::vector<std::uint32_t>{0xB964}));
  EXPECT_EQ(unpack_fields("B", Bytes{0x40}), (std::vector<std::uint32_t>{0x40}));
  EXPECT_EQ(unpack_fields("LB", Bytes{0x12, 0x34, 0x56, 0x78, 0x9A}),
            (std::vector<std::uint32_t>{0x12345678, 0x9A}));
  EXPECT_TRUE(unpack_fields("", Bytes{}).empty());
}

TEST(TibusReply, ReplyOfTheWrongLengthIsABadReply) {
  const std::pair<const char*, Bytes> cases[] = {
      {"L", {}}, {"L", {1, 2, 3}}, {"L", {1, 2, 3, 4, 5}}, {"B", {}}, {"B", {1, 2}}, {"", {1}}};
  for (const auto& [letters, data] : cases) {
    // Every length that does not fit the format is a GotBadReply, blamed on the reply.
    EXPECT_THROW(unpack_fields(letters, data), GotBadReply) << letters << " " << data.size();
  }
  // An unknown letter is a ValueError instead, because the fault lies in the format the caller
  // gave, not in the reply.
  EXPECT_THROW(unpack_fields("Q", Bytes(8, 0)), builtin::ValueError);
}

TEST(TibusCommands, TableHoldsEveryCommandOnce) {
  // Twelve entries, and each of the twelve codes 0x20 to 0x2B finds an entry with that code.
  EXPECT_EQ(commands::ALL.size(), 12u);
  for (std::uint8_t code = 0x20; code <= 0x2B; ++code) {
    const auto cmd = find_command(code);
    ASSERT_TRUE(cmd) << int{code};
    EXPECT_EQ(cmd->code, code);
  }
  // The codes just outside the range, on either side, find nothing.
  EXPECT_FALSE(find_command(0x1F));
  EXPECT_FALSE(find_command(0x2C));
  EXPECT_EQ(find_command(0x28)->name, "GET_CHIP_ID");
  EXPECT_EQ(find_command(0x21)->reps, FORMAT_STATUS);
}

TEST(TibusCommands, StatusNames) {
  EXPECT_EQ(status_name(0x40), "SUCCESS");
  EXPECT_EQ(status_name(0x44), "FLASH_FAIL");
  // A status with no name is shown as "0x" and two uppercase hex digits.
  EXPECT_EQ(status_name(0x07), "0x07");
  EXPECT_EQ(status_name(0xFE), "0xFE");
}

}  // namespace
}  // namespace revoziz::comm::tibus
