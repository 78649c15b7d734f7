// A small POSIX termios layer: one open serial line in raw 8N1 mode without flow control.
// Works on USB serial adapters and on pseudo-terminals alike.
#pragma once

#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::comm {

// Raises the error of a failed exclusive lock: builtin::BlockingIOError when another process
// holds it (the port is busy), PortError "Port not connected." for any other errno.
[[noreturn]] void raise_lock_error(int err);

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

  // Opens `path` (O_NOCTTY, O_NONBLOCK), refuses anything that is not a terminal, takes an
  // exclusive advisory lock and only then configures it, so that a port held elsewhere keeps
  // its rate and modes. A missing or unusable device raises PortError "Port not connected.";
  // a lock held elsewhere raises builtin::BlockingIOError and leaves the port closed.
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
