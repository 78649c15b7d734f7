// Commands, status bytes and packets of the Texas Instruments ROM serial bootloader of the
// CC2538. Every argument is big-endian, unlike the maker's own bus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "revoziz/util/bytes.hpp"

namespace revoziz::comm::tibus {

inline constexpr int BAUDRATE = 115200;
inline constexpr std::array<std::uint8_t, 2> ACK = {0x00, 0xCC};
inline constexpr std::array<std::uint8_t, 2> NACK = {0x00, 0x33};
// From these the bootloader measures the baud rate.
inline constexpr std::array<std::uint8_t, 2> SYNC = {0x55, 0x55};
// Largest raw-data argument of one packet.
inline constexpr std::size_t MAX_DATA = 252;
// Largest payload (command code and arguments) a packet can carry: its size byte is n + 2.
inline constexpr std::size_t MAX_PAYLOAD = 253;

// Field formats of arguments and replies: none (empty), letters of big-endian fields
// (L a u32, B a u8), "bin" for raw bytes, or for replies "status": the outcome is read with a
// separate GET_STATUS.
inline constexpr std::string_view FORMAT_BIN = "bin";
inline constexpr std::string_view FORMAT_STATUS = "status";

struct TibusCommandType {
  std::uint8_t code;
  std::string_view name;
  std::string_view args;
  std::string_view reps;

  friend constexpr bool operator==(const TibusCommandType& a, const TibusCommandType& b) {
    return a.code == b.code && a.name == b.name && a.args == b.args && a.reps == b.reps;
  }
};

namespace commands {
inline constexpr TibusCommandType PING{0x20, "PING", "", ""};
inline constexpr TibusCommandType DOWNLOAD{0x21, "DOWNLOAD", "LL", FORMAT_STATUS};
inline constexpr TibusCommandType RUN{0x22, "RUN", "L", ""};
inline constexpr TibusCommandType GET_STATUS{0x23, "GET_STATUS", "", "B"};
inline constexpr TibusCommandType SEND_DATA{0x24, "SEND_DATA", FORMAT_BIN, FORMAT_STATUS};
inline constexpr TibusCommandType RESET{0x25, "RESET", "", ""};
inline constexpr TibusCommandType ERASE{0x26, "ERASE", "LL", ""};
inline constexpr TibusCommandType CRC32{0x27, "CRC32", "LL", "L"};
inline constexpr TibusCommandType GET_CHIP_ID{0x28, "GET_CHIP_ID", "", "L"};
inline constexpr TibusCommandType SET_XOSC{0x29, "SET_XOSC", "", ""};
inline constexpr TibusCommandType MEMORY_READ{0x2A, "MEMORY_READ", "LB", FORMAT_BIN};
inline constexpr TibusCommandType MEMORY_WRITE{0x2B, "MEMORY_WRITE", "LLB", FORMAT_STATUS};

inline constexpr std::array ALL = {PING,  DOWNLOAD,    RUN,      GET_STATUS,  SEND_DATA,
                                   RESET, ERASE,       CRC32,    GET_CHIP_ID, SET_XOSC,
                                   MEMORY_READ, MEMORY_WRITE};
}  // namespace commands

// The command of a code, none for an unknown one.
std::optional<TibusCommandType> find_command(std::uint8_t code);

// Status bytes answered to GET_STATUS.
enum class Status : std::uint8_t {
  SUCCESS = 0x40,
  UNKNOWN_CMD = 0x41,
  INVALID_CMD = 0x42,
  INVALID_ADR = 0x43,
  FLASH_FAIL = 0x44,
};
// "SUCCESS", … or "0x.." for a byte that is no status.
std::string_view status_name(std::uint8_t status);

// Arguments of one command: none, raw bytes, or integer values for the field letters.
using CmdArgs = std::variant<std::monostate, Bytes, std::vector<std::int64_t>>;

// Result of one command: nothing (ACK only), a status byte, raw bytes, or unpacked fields.
struct StatusReply {
  std::uint8_t status;
  friend bool operator==(const StatusReply&, const StatusReply&) = default;
};
using CmdResult = std::variant<std::monostate, StatusReply, Bytes, std::vector<std::uint32_t>>;

// The payload of a command packet: its code, then its arguments packed big-endian or its raw
// data. Checks everything before any byte is sent: raw data must be Bytes (TypeError
// "Arg must be bytes or bytearray.") of at most 252 bytes (ValueError "Arg cannot be longer
// than 252 bytes."); field values must match the letters in number (ValueError "Not the right
// amount of args for command.") and fit their width; an argument-less command takes none.
Bytes build_payload(const TibusCommandType& cmd, const CmdArgs& args);

// A packet: size (n + 2), byte-sum checksum, the n payload bytes. A payload longer than 253
// bytes cannot be framed: ValueError.
Bytes encode_packet(ByteView payload);

// Big-endian fields of `letters` from `data`, which must be exactly as long as they are:
// otherwise GotBadReply. Unknown letters are a ValueError.
std::vector<std::uint32_t> unpack_fields(std::string_view letters, ByteView data);
// Width in bytes of a field format; ValueError on an unknown letter.
std::size_t fields_width(std::string_view letters);

}  // namespace revoziz::comm::tibus
