// Bus frames as the device sees them: encoding replies and reading the computer's frames one
// byte at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "tools/devsim/crc.hpp"

namespace devsim {

inline constexpr std::uint8_t PREAMBLE = 0xFF;
inline constexpr std::uint8_t LONG_MARKER = 0xFE;
inline constexpr std::size_t SHORT_BASE_MAX = 248;

struct Frame {
  int addr = 0;
  std::uint16_t code = 0;
  Bytes payload;
  bool long_form = false;
  // The fixed level-1 query rather than an addressed command.
  bool level1 = false;
  // The CRC matched the addressed MCU's type (always true for the level-1 query).
  bool crc_ok = true;
  // Every byte from the preamble to the CRC, as received.
  Bytes raw;
};

// A complete frame: preamble, length, address, code, payload, CRC of `crc_type`. The long form
// is used when address, code and payload exceed 248 bytes.
Bytes encode_frame(int addr, std::uint16_t code, ByteView payload, int crc_type);

// What one step of the reader produced.
struct ReadEvent {
  enum class Kind { FRAME, LEVEL1_QUERY, BAD_LENGTH };
  Kind kind = Kind::FRAME;
  Frame frame;
};

// Reads the computer's frames. The CRC is checked by the device, which knows which CRC type
// the addressed MCU speaks; the reader only splits the bytes.
class FrameReader {
 public:
  std::optional<ReadEvent> feed(std::uint8_t byte);
  void reset() { state_ = State::IDLE; buffer_.clear(); }

 private:
  enum class State { IDLE, LENGTH, LONG_LENGTH, CONTENT, LEVEL1 };
  State state_ = State::IDLE;
  Bytes buffer_;
  std::size_t need_ = 0;
  bool long_ = false;
};

// Splits a complete frame's bytes (from `FrameReader`) and checks its CRC of `crc_type`.
bool crc_matches(const Frame& frame, int crc_type);

}  // namespace devsim
