// A small POSIX termios layer: one open serial line in raw 8N1 mode without flow control.
// Works on USB serial adapters and on pseudo-terminals alike.
#pragma once

#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::comm {

// The port is locked by another process: the platform's would-block error.
class BlockingIOError : public builtin::OSError {
 public:
  explicit BlockingIOError(std::string message = {}, std::exception_ptr cause = nullptr) {
    init(std::move(message), std::move(cause));
  }
};

// Converts a baud rate to the platform's speed code; an unsupported rate is a ValueError.
unsigned baud_to_speed(int baudrate);
// The baud rate of a speed code, 0 when the code is unknown.
int speed_to_baud(unsigned speed);

// Puts the terminal behind `fd` into raw 8N1 mode without flow control at the given rate.
// Throws builtin::OSError when the terminal refuses.
void configure_raw(int fd, int baudrate);

class PosixSerial {
 public:
  PosixSerial() = default;
  ~PosixSerial();
  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;

  // Opens `path` (O_NOCTTY, O_NONBLOCK), refuses anything that is not a terminal, configures
  // it and takes an exclusive advisory lock. A missing or unusable device raises PortError
  // "Port not connected."; a lock held elsewhere raises BlockingIOError and leaves the port
  // closed.
  void open(const std::string& path, int baudrate);
  void close() noexcept;
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void set_baudrate(int baudrate);
  // Holds the line in break for `seconds`, the wait going through the injectable clock.
  void send_break(double seconds);
  // Discards bytes received by the platform but not yet read.
  void flush_input();

 private:
  int fd_ = -1;
};

}  // namespace revoziz::comm
