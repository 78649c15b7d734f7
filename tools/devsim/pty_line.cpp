#include "tools/devsim/pty_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "revoziz/comm/posix_serial.hpp"

namespace devsim {

namespace {
[[noreturn]] void fail_system(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

PtyLine::PtyLine() {
  std::array<char, 256> name{};
  int master = -1;
  if (::openpty(&master, &slave_, name.data(), nullptr, nullptr) != 0) fail_system("openpty");
  master_ = master;
  path_ = name.data();
  // The line starts raw, as a UART does; our own slave descriptor keeps the pair alive while
  // the computer closes and reopens the port.
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  ::tcsetattr(slave_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    close();
    ::close(slave_);
    fail_system("eventfd");
  }
}

PtyLine::~PtyLine() {
  stop();
  close();
  if (slave_ >= 0) ::close(slave_);
  if (wake_ >= 0) ::close(wake_);
}

bool PtyLine::drained() const {
  if (reading_) return false;
  int unread = 0;
  const int master = master_;
  return master < 0 || ::ioctl(master, FIONREAD, &unread) != 0 || unread == 0;
}

int PtyLine::baudrate() const {
  termios tio{};
  if (master_ < 0 || ::tcgetattr(master_, &tio) != 0) return 0;
  return revoziz::comm::speed_to_baud(::cfgetospeed(&tio));
}

void PtyLine::start(Reader reader, OnReadError on_error) {
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this, reader = std::move(reader), on_error] { run(reader, on_error); });
}

void PtyLine::stop() {
  if (!running_) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  running_ = false;
  std::uint64_t drained = 0;
  [[maybe_unused]] auto m = ::read(wake_, &drained, sizeof drained);
}

void PtyLine::close() {
  std::lock_guard guard(write_mutex_);
  // The slave path disappears with the master. Our slave descriptor stays open until the line
  // is destroyed, so that the kernel cannot give the same path to another pseudo-terminal
  // (another test's device) while the computer still tries to reopen this one.
  if (master_ >= 0) ::close(master_.exchange(-1));
}

bool PtyLine::closed() const {
  return master_ < 0;
}

void PtyLine::write_all(revoziz::ByteView bytes) {
  std::lock_guard guard(write_mutex_);
  std::size_t done = 0;
  while (done < bytes.size() && master_ >= 0) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The computer is not reading yet; wait for room, but not past a stop request.
      std::array<pollfd, 2> fds{pollfd{master_, POLLOUT, 0}, pollfd{wake_, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      continue;
    }
    return;  // the line is gone
  }
}

void PtyLine::run(const Reader& reader, OnReadError on_error) {
  std::array<std::uint8_t, 4096> buffer{};
  const int master = master_;
  for (;;) {
    if (stalled_) {
      // Look again every few milliseconds; only a stop request ends the wait.
      std::array<pollfd, 1> wake{pollfd{wake_, POLLIN, 0}};
      if (::poll(wake.data(), wake.size(), 5) > 0) return;
      continue;
    }
    std::array<pollfd, 2> fds{pollfd{master, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLNVAL) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    reading_ = true;
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0) {
      reading_ = false;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (on_error == OnReadError::STOP) return;
      // The computer closed its side while ours keeps the pair: EIO until it opens again.
      // Wait a little rather than spin.
      std::array<pollfd, 1> wake{pollfd{wake_, POLLIN, 0}};
      if (::poll(wake.data(), wake.size(), 5) > 0) return;
      continue;
    }
    reader(revoziz::ByteView(buffer.data(), static_cast<std::size_t>(n)));
    reading_ = false;
    if (closed()) return;
  }
}

}  // namespace devsim
