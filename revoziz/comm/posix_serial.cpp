/*
 * Wraps one POSIX file descriptor as a raw serial line. PosixSerial::open checks, locks and then
 * configures a device through configure_raw, which looks up the termios speed code in a table of
 * supported rates. set_baudrate, send_break and flush_input act on the open descriptor, and close
 * releases the lock and the descriptor.
 */
#include "revoziz/comm/posix_serial.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "revoziz/util/clock.hpp"

namespace revoziz::comm {

namespace {

struct SpeedEntry {
  int baud;
  speed_t speed;
};

// Both lookups scan this table linearly; a rate that is not in it, such as 250000, is refused by
// baud_to_speed.
constexpr SpeedEntry SPEEDS[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

std::string errno_text(int err) { return fmt::format("[Errno {}] {}", err, std::strerror(err)); }

}  // namespace

unsigned baud_to_speed(int baudrate) {
  for (const auto& entry : SPEEDS) {
    if (entry.baud == baudrate) return entry.speed;
  }
  throw builtin::ValueError(fmt::format("Unsupported baud rate {}.", baudrate));
}

int speed_to_baud(unsigned speed) {
  for (const auto& entry : SPEEDS) {
    if (entry.speed == speed) return entry.baud;
  }
  return 0;
}

void configure_raw(int fd, int baudrate) {
  const speed_t speed = baud_to_speed(baudrate);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) throw builtin::OSError(errno_text(errno));
  ::cfmakeraw(&tio);
  // After cfmakeraw, clears the size, parity, two-stop-bit and hardware flow bits. It then sets 8
  // data bits, ignores the modem control lines, enables the receiver and clears input software
  // flow control.
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // Reads never block in the kernel; the reader thread waits in poll.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw builtin::OSError(errno_text(errno));
}

void raise_lock_error(int err) {
  if (err == EWOULDBLOCK) throw builtin::BlockingIOError(errno_text(err));
  throw PortError("Port not connected.", std::make_exception_ptr(builtin::OSError(errno_text(err))));
}

PosixSerial::~PosixSerial() { close(); }

void PosixSerial::open(const std::string& path, int baudrate) {
  // Closing first releases any earlier descriptor and its lock, so reopening the same object never
  // holds two.
  close();
  baud_to_speed(baudrate);  // an unsupported rate is refused before anything is opened
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved before any further call can overwrite it.
    const int err = errno;
    throw PortError("Port not connected.",
                    std::make_exception_ptr(builtin::OSError(errno_text(err) + ": '" + path + "'")));
  }
  if (!::isatty(fd)) {
    ::close(fd);
    throw PortError("Port not connected.",
                    std::make_exception_ptr(builtin::OSError("Not a terminal: '" + path + "'")));
  }
  // Lock first: configuring a port that another process holds would change its line.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    raise_lock_error(err);
  }
  // On a configuration failure the lock is dropped and the descriptor closed before rethrowing.
  // fd_ is assigned only after success, so any throw leaves the object closed.
  try {
    configure_raw(fd, baudrate);
  } catch (const builtin::OSError&) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    throw PortError("Port not connected.", std::current_exception());
  }
  fd_ = fd;
}

void PosixSerial::close() noexcept {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

void PosixSerial::set_baudrate(int baudrate) {
  // A closed port ignores the call. An open one validates the rate first, so an unsupported rate
  // throws ValueError and leaves the current speed in place.
  if (fd_ < 0) return;
  const speed_t speed = baud_to_speed(baudrate);
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) throw PortError("Port not connected.");
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    throw PortError("Port not connected.",
                    std::make_exception_ptr(builtin::OSError(errno_text(errno))));
  }
}

void PosixSerial::send_break(double seconds) {
  if (fd_ < 0) throw PortError("Port not connected.");
  if (::ioctl(fd_, TIOCSBRK) != 0) {
    throw PortError("Port not connected.",
                    std::make_exception_ptr(builtin::OSError(errno_text(errno))));
  }
  // The line stays in break for the whole sleep and is released by TIOCCBRK only after
  // util::clock() returns.
  util::clock()->sleep(seconds);
  ::ioctl(fd_, TIOCCBRK);
}

void PosixSerial::flush_input() {
  // A closed port is left alone rather than raising.
  if (fd_ < 0) return;
  if (::tcflush(fd_, TCIFLUSH) != 0) throw builtin::OSError(errno_text(errno));
}

}  // namespace revoziz::comm
