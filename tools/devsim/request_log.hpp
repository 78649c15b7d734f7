// The request log of the `devsim` command: one line per request the device received, written
// as it arrives, so that a person can follow what a program sends.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "tools/devsim/frame.hpp"

namespace devsim {

// "level-1 query", or "addr=1 code=0x0101 payload=0A ** ** ** **" (guard values masked) with
// " crc=bad" when the frame's checksum did not match the addressed MCU's type.
std::string request_log_line(const Frame& request);

class RequestLog {
 public:
  // Throws std::runtime_error naming the file when it cannot be opened for writing.
  explicit RequestLog(const std::string& path);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void write(const Frame& request);

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

}  // namespace devsim
