/*
 * Formats each frame the device received as one text line, with guard values masked, and appends
 * it to a file. Each line is written under a mutex and flushed at once, so the log can be read
 * while the device runs.
 */
#include "tools/devsim/request_log.hpp"

#include <cstdint>
#include <stdexcept>

namespace devsim {

namespace {

// Where the guard value of a command that carries one begins in its payload (SetNurvbusOpMode,
// SetDebugMode, EraseFlashLogFS); SIZE_MAX for the others.
std::size_t guard_offset(std::uint16_t code) {
  // Example: code 0x0101 gives offset 1, so payload bytes 1 to 4 print as "**".
  switch (code) {
    case 0x0101:
      return 1;
    case 0x2002:
    case 0x0603:
      return 2;
    default:
      return SIZE_MAX;
  }
}

}  // namespace

std::string request_log_line(const Frame& request) {
  if (request.level1) return "level-1 query";
  static constexpr char HEX[] = "0123456789ABCDEF";
  const std::size_t guard_at = guard_offset(request.code);
  std::string line = "addr=" + std::to_string(request.addr) + " code=0x";
  // Prints four hex digits, most significant first; code 0x2002 prints as "2002".
  for (int shift = 12; shift >= 0; shift -= 4) line += HEX[(request.code >> shift) & 0x0F];
  line += " payload=";
  for (std::size_t i = 0; i < request.payload.size(); ++i) {
    if (i) line += ' ';
    // For codes without a guard, i >= SIZE_MAX never holds, so no byte is masked; a payload that
    // ends inside the guard masks only the bytes it has.
    if (i >= guard_at && i < guard_at + 4) {
      line += "**";
      continue;
    }
    line += HEX[request.payload[i] >> 4];
    line += HEX[request.payload[i] & 0x0F];
  }
  if (!request.crc_ok) line += " crc=bad";
  return line;
}

RequestLog::RequestLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error("cannot write request log " + path);
}

RequestLog::~RequestLog() { std::fclose(file_); }

void RequestLog::write(const Frame& request) {
  // The line is built before the lock is taken, so the lock covers only the write and the flush.
  const std::string line = request_log_line(request) + "\n";
  std::lock_guard guard(mutex_);
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

}  // namespace devsim
