#include "revoziz/comm/serial_driver.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/clock.hpp"

namespace revoziz::comm {

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::get_logger("revoziz.comm.serialdriver");
  return logger;
}

void trace(char prefix, ByteView data, MaskRanges masked = {}) {
  if (log().is_enabled_for(util::logging::LEVEL_BYTE)) {
    log().byte("{}", byte_trace(prefix, data, masked));
  }
}

}  // namespace

std::string byte_trace(char prefix, ByteView data, MaskRanges masked) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(3 + data.size() * 3);
  line += prefix;
  line += ": ";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) line += ' ';
    bool hidden = false;
    for (const auto& [offset, length] : masked) {
      if (i >= offset && i - offset < length) hidden = true;
    }
    if (hidden) {
      line += "**";
    } else {
      line += HEX[data[i] >> 4];
      line += HEX[data[i] & 0x0F];
    }
  }
  return line;
}

SerialDriver::SerialDriver() : lister_(default_port_lister()) {}

SerialDriver::SerialDriver(std::string port) : SerialDriver(std::move(port), Options{}) {}

SerialDriver::SerialDriver(std::string port, Options options)
    : port_(std::move(port)),
      baudrate_(options.baudrate),
      default_timeout_(options.default_timeout),
      lister_(options.lister ? std::move(options.lister) : default_port_lister()) {
  if (!port_.empty()) open();
}

SerialDriver::~SerialDriver() { close(); }

void SerialDriver::open() {
  if (is_open()) {
    log().debug("Port {} already open.", port_);
    return;
  }
  log().info("Opening {}.", port_);
  serial_number_ = lookup_serial_number(lister_->list(), port_);
  serial_.open(port_, baudrate_);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    serial_.close();
    throw PortError("Port not connected.", std::make_exception_ptr(builtin::OSError(
                                               fmt::format("[Errno {}] {}", err, std::strerror(err)))));
  }
  {
    std::lock_guard guard(mutex_);
    read_queue_.clear();
    lost_ = false;
    do_listen_ = true;
    wake_fd_ = wake;
  }
  listener_ = std::thread([this] { listen(); });
}

void SerialDriver::close() {
  log().debug("Closing {}.", port_);
  if (!is_open()) return;
  {
    std::lock_guard guard(mutex_);
    do_listen_ = false;
  }
  reset_input_buffer();
  stop_listener();
  serial_.close();
}

void SerialDriver::stop_listener() {
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }
  if (listener_.joinable()) listener_.join();
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

void SerialDriver::listen() {
  const int fd = serial_.fd();
  std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
  std::array<std::uint8_t, 4096> buffer{};
  auto mark_lost = [this] {
    std::lock_guard guard(mutex_);
    lost_ = true;
    arrived_.notify_all();
  };
  for (;;) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      mark_lost();
      return;
    }
    if (fds[1].revents != 0) return;
    const short events = fds[0].revents;
    if (events == 0) continue;
    if (events & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        std::lock_guard guard(mutex_);
        read_queue_.insert(read_queue_.end(), buffer.begin(), buffer.begin() + n);
        arrived_.notify_all();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR) && !(events & (POLLHUP | POLLERR))) {
        continue;
      }
      // End of file, an input/output error or a hang-up: the adapter is gone. Stop here
      // rather than spin on a descriptor that stays readable.
      mark_lost();
      return;
    }
    if (events & POLLNVAL) {
      mark_lost();
      return;
    }
  }
}

bool SerialDriver::lost() const {
  std::lock_guard guard(mutex_);
  return lost_;
}

void SerialDriver::raise_lost() const {
  throw PortError(fmt::format("Lost connection to port {}.", port_));
}

std::size_t SerialDriver::write(ByteView data, MaskRanges masked) {
  if (!is_open()) throw PortError("Port not connected.");
  if (lost()) raise_lost();
  const int fd = serial_.fd();
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) raise_lost();
      if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        std::lock_guard guard(mutex_);
        lost_ = true;
        raise_lost();
      }
      continue;
    }
    {
      std::lock_guard guard(mutex_);
      lost_ = true;
    }
    raise_lost();
  }
  trace('W', data, masked);
  return done;
}

Bytes SerialDriver::read(std::size_t size, bool exact, std::optional<double> timeout) {
  const double t = (timeout && *timeout > 0) ? *timeout : default_timeout_;
  return read_until(size, exact, util::clock()->now() + t);
}

Bytes SerialDriver::read_until(std::size_t size, bool exact, double deadline, MaskRanges masked) {
  Bytes out;
  {
    std::unique_lock lock(mutex_);
    auto clock = util::clock();
    clock->wait_until(arrived_, lock, deadline,
                      [&] { return read_queue_.size() >= size || lost_; });
    if (lost_ && read_queue_.size() < size) {
      lock.unlock();
      raise_lost();
    }
    const std::size_t n = std::min(size, read_queue_.size());
    out.assign(read_queue_.begin(), read_queue_.begin() + static_cast<std::ptrdiff_t>(n));
    read_queue_.erase(read_queue_.begin(), read_queue_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  trace('R', out, masked);
  if (exact && out.size() < size) {
    throw GotBadReply(fmt::format("Got length {}. Wanted {}.", out.size(), size));
  }
  return out;
}

void SerialDriver::reset_input_buffer() {
  log().debug("Resetting input buffer.");
  try {
    serial_.flush_input();
  } catch (const std::exception& e) {
    log().error("Could not reset input buffer due to \u201c{}\u201d.", e.what());
  }
  reset_local_input_buffer();
}

void SerialDriver::reset_local_input_buffer() {
  Bytes discarded;
  {
    std::lock_guard guard(mutex_);
    discarded.assign(read_queue_.begin(), read_queue_.end());
    read_queue_.clear();
  }
  if (!discarded.empty()) trace('C', discarded);
}

std::size_t SerialDriver::in_waiting() const {
  std::lock_guard guard(mutex_);
  return read_queue_.size();
}

bool SerialDriver::wait_for_bytes(std::size_t count, double timeout) {
  std::unique_lock lock(mutex_);
  auto clock = util::clock();
  return clock->wait_until(arrived_, lock, clock->now() + timeout,
                           [&] { return read_queue_.size() >= count || lost_; }) &&
         read_queue_.size() >= count;
}

bool SerialDriver::listen_for_bytes(std::size_t count, double window) {
  std::unique_lock lock(mutex_);
  auto clock = util::clock();
  return clock->listen_until(arrived_, lock, clock->now() + window,
                             [&] { return read_queue_.size() >= count || lost_; }) &&
         read_queue_.size() >= count;
}

void SerialDriver::set_baudrate(int baudrate) {
  baud_to_speed(baudrate);  // refuse an unsupported rate before changing anything
  if (is_open()) serial_.set_baudrate(baudrate);
  baudrate_ = baudrate;
}

void SerialDriver::send_break(double seconds) { serial_.send_break(seconds); }

Bytes BufferSource::read_until(std::size_t size, bool exact, double, MaskRanges) {
  const std::size_t n = std::min(size, data_.size() - pos_);
  Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
            data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  if (exact && n < size) {
    throw GotBadReply(fmt::format("Got length {}. Wanted {}.", n, size));
  }
  return out;
}

}  // namespace revoziz::comm
