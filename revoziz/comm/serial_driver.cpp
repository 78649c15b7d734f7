/*
 * Implements the serial driver on a non-blocking descriptor watched by one listener thread. `open`
 * creates an eventfd wake descriptor and starts the listener, which polls the port and that
 * descriptor, appends what it reads to the queue under the mutex and notifies `arrived_`. Reads
 * wait on that condition through the injectable clock and take bytes off the queue's front, while
 * writes ask the listener for POLLOUT through the wake descriptor. Stream positions
 * (`queued_total_`, `taken_total_`) let echoes of masked writes be concealed in later traces,
 * whoever reads or discards them.
 */
#include "revoziz/comm/serial_driver.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::comm {

namespace {

// How far past a masked write's own length its echo is looked for.
constexpr std::uint64_t ECHO_SEARCH_SLACK = 4096;

// Function-local static, so the module logger is looked up once, on first use.
util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.serialdriver");
  return logger;
}

// Checks the level first so that no hex line is built when byte tracing is off.
void trace(char prefix, ByteView data, MaskRanges masked = {}) {
  if (log().is_enabled_for(util::logging::LEVEL_BYTE)) {
    log().byte("{}", byte_trace(prefix, data, masked));
  }
}

}  // namespace

// Each byte is checked against every range; byte i is hidden when offset <= i < offset + length,
// tested as i - offset < length. For example, FF 05 01 with prefix 'W' and the range (1, 1) gives
// "W: FF ** 01".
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
  // An empty port name leaves the driver closed until `set_port` and `open`.
  if (!port_.empty()) open();
}

SerialDriver::~SerialDriver() { close(); }

void SerialDriver::open() {
  if (is_open()) {
    log().debug("Port {} already open.", port_);
    return;
  }
  log().info("Opening {}.", port_);
  // The serial number is looked up in a fresh listing each time the port opens, before the port
  // itself is opened.
  serial_number_ = lookup_serial_number(lister_->list(), port_);
  serial_.open(port_, baudrate_);
  // Non-blocking, so the listener's drain of the wake descriptor never blocks; on failure the
  // just-opened port is closed again and errno is carried as the PortError's cause.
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
    // Setting taken to queued empties the queue without rewinding stream positions, so positions
    // keep rising across reopens. All of this is reset before the listener starts, so it sees
    // `do_listen_` true.
    taken_total_ = queued_total_;
    concealed_.clear();
    awaited_.clear();
    arrived_tail_.clear();
    lost_ = false;
    do_listen_ = true;
    want_write_ = false;
    wake_fd_ = wake;
  }
  try {
    // The listener uses `this` until `stop_listener` joins it.
    listener_ = std::thread([this] { listen(); });
  } catch (const std::system_error&) {
    // Without its reader the port is of no use: nothing stays open.
    {
      std::lock_guard guard(mutex_);
      do_listen_ = false;
      wake_fd_ = -1;
    }
    ::close(wake);
    serial_.close();
    throw PortError("Port not connected.", std::current_exception());
  }
}

// The order matters: `do_listen_` is cleared first so the woken listener returns, and the port
// descriptor is closed only after the listener is joined and no longer polls it.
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

// Writing to the eventfd makes it readable and so ends the listener's poll.
void SerialDriver::wake_listener() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void SerialDriver::stop_listener() {
  wake_listener();
  if (listener_.joinable()) listener_.join();
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

void SerialDriver::mark_lost() {
  std::lock_guard guard(mutex_);
  lost_ = true;
  arrived_.notify_all();
}

// Polls with no time-out; only port events or the wake descriptor end a wait.
void SerialDriver::listen() {
  const int fd = serial_.fd();
  std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    {
      // The wake descriptor asks to look again: to stop, or to watch for room to write.
      std::lock_guard guard(mutex_);
      if (!do_listen_) return;
      // POLLOUT is asked for only while a writer waits, since an idle port is nearly always
      // writable and poll would return at once on every round.
      fds[0].events = static_cast<short>(POLLIN | (want_write_ ? POLLOUT : 0));
    }
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      mark_lost();
      return;
    }
    // After the wake descriptor is drained the loop starts over to re-read the flags; port events
    // of this round are not lost, because poll reports them again on the next call.
    if (fds[1].revents != 0) {
      std::uint64_t drained = 0;
      [[maybe_unused]] auto n = ::read(wake_fd_, &drained, sizeof drained);
      continue;
    }
    const short events = fds[0].revents;
    if (events == 0) continue;
    if (events & POLLNVAL) {
      mark_lost();
      return;
    }
    if (events & POLLOUT) {
      std::lock_guard guard(mutex_);
      writable_ = true;
      want_write_ = false;
      arrived_.notify_all();
    }
    if (events & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        std::lock_guard guard(mutex_);
        // Echoes are looked for before `queued_total_` advances, because `watch_for_echoes_locked`
        // computes each byte's position as `queued_total_ + i + 1`.
        watch_for_echoes_locked(ByteView(buffer.data(), static_cast<std::size_t>(n)));
        read_queue_.insert(read_queue_.end(), buffer.begin(), buffer.begin() + n);
        queued_total_ += static_cast<std::uint64_t>(n);
        arrived_.notify_all();
        continue;
      }
      const bool hung_up = (events & (POLLHUP | POLLERR)) != 0;
      // With VMIN and VTIME 0 an empty queue reads as 0 bytes, not as end of file: an input
      // reset between the poll and the read (after every failed exchange) leaves just that.
      // Only the hang-up that poll reports, or an input/output error, means the adapter is
      // gone; then stop rather than spin on a descriptor that stays readable.
      if (!hung_up && (n == 0 || errno == EAGAIN || errno == EINTR)) continue;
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

// For example, 100 bytes at 115200 baud spend 1000 / 115200, about 0.0087 seconds, on the wire;
// that time is scaled by the factor and raised to the minimum.
double SerialDriver::write_timeout(std::size_t size) const {
  // Ten bits on the wire per byte: start, eight data bits, stop.
  const double on_wire = static_cast<double>(size) * 10.0 / static_cast<double>(baudrate_);
  return std::max(nurvbus::timing::WRITE_TIMEOUT_MIN, nurvbus::timing::WRITE_TIME_FACTOR * on_wire);
}

// `writable_` is cleared before the listener is woken, so only a POLLOUT seen after this request
// counts; returns false when the deadline passes first.
bool SerialDriver::wait_writable(double deadline) {
  std::unique_lock lock(mutex_);
  writable_ = false;
  want_write_ = true;
  wake_listener();
  const bool ready = util::clock()->wait_until(arrived_, lock, deadline,
                                               [&] { return writable_ || lost_; });
  want_write_ = false;
  if (lost_) {
    lock.unlock();
    raise_lost();
  }
  return ready;
}

std::size_t SerialDriver::write(ByteView data, MaskRanges masked, bool echoed) {
  if (!is_open()) throw PortError("Port not connected.");
  if (lost()) raise_lost();
  const int fd = serial_.fd();
  // One deadline for the whole write, so repeated stalls share it rather than each getting a fresh
  // one.
  const double deadline = util::clock()->now() + write_timeout(data.size());
  // The echo is registered under the mutex before any byte is written, so the listener cannot
  // queue echoed bytes ahead of it. Example: 8 bytes with the range (5, 2) give a lead of bytes 0
  // to 4, masked 8 - 5 + 1 = 4, and guess [q + 5, q + 9), where q is the current `queued_total_`.
  if (echoed && !masked.empty()) {
    std::size_t first = data.size();
    for (const auto& range : masked) first = std::min(first, range.first);
    std::lock_guard guard(mutex_);
    // The echo arrives after whatever is queued now, possibly behind bytes the device sends
    // in between; it may lag one byte.
    AwaitedEcho echo;
    echo.lead.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(first));
    echo.masked = data.size() - first + 1;
    echo.from = queued_total_;
    echo.give_up = queued_total_ + data.size() + ECHO_SEARCH_SLACK;
    echo.guess = {queued_total_ + first, queued_total_ + data.size() + 1};
    // With no lead there is nothing to search for, so the guessed window is concealed at once.
    if (echo.lead.empty()) {
      concealed_.push_back(echo.guess);
    } else {
      awaited_.push_back(std::move(echo));
    }
  }
  std::size_t done = 0;
  while (done < data.size()) {
    // The descriptor may take only part of the data; the loop continues from where the last write
    // stopped.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_writable(deadline)) {
        throw PortError(fmt::format("Write to port {} stalled after {} of {} bytes.", port_, done,
                                    data.size()));
      }
      continue;
    }
    // Any other error, or a write that returns 0, marks the port lost.
    mark_lost();
    raise_lost();
  }
  trace('W', data, masked);
  return done;
}

// A missing or non-positive time-out falls back to the default, turned into an absolute deadline.
Bytes SerialDriver::read(std::size_t size, bool exact, std::optional<double> timeout) {
  const double t = (timeout && *timeout > 0) ? *timeout : default_timeout_;
  return read_until(size, exact, util::clock()->now() + t);
}

// `first` is the stream position of the queue's front. Each window is clipped to [first, first +
// n) and made relative to the output; with first = 100 and n = 10, the window [105, 112) becomes
// the mask (5, 5). Guessed windows of echoes not yet found are masked too.
Bytes SerialDriver::take_locked(std::size_t n, MaskRanges masked, Masks& masks) {
  const std::uint64_t first = taken_total_;
  Bytes out(read_queue_.begin(), read_queue_.begin() + static_cast<std::ptrdiff_t>(n));
  read_queue_.erase(read_queue_.begin(), read_queue_.begin() + static_cast<std::ptrdiff_t>(n));
  taken_total_ += n;
  masks.assign(masked.begin(), masked.end());
  auto conceal = [&](std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t from = std::max(begin, first);
    const std::uint64_t to = std::min<std::uint64_t>(end, first + n);
    if (from < to) masks.emplace_back(from - first, to - from);
  };
  for (const auto& [begin, end] : concealed_) conceal(begin, end);
  for (const auto& echo : awaited_) conceal(echo.guess.first, echo.guess.second);
  // Windows wholly behind the queue's front can no longer match any byte.
  std::erase_if(concealed_, [&](const auto& window) { return window.second <= taken_total_; });
  return out;
}

// Keeps a rolling tail as long as the longest lead and, after each byte, compares each lead with
// the tail's end. A match counts only when the lead began at or after `from`, that is, after the
// write was registered; it conceals the `masked` bytes that follow the lead. Past `give_up` the
// guessed window is concealed instead.
void SerialDriver::watch_for_echoes_locked(ByteView arrived) {
  if (awaited_.empty()) return;
  std::size_t longest = 0;
  for (const auto& echo : awaited_) longest = std::max(longest, echo.lead.size());
  for (std::size_t i = 0; i < arrived.size() && !awaited_.empty(); ++i) {
    arrived_tail_.push_back(arrived[i]);
    while (arrived_tail_.size() > longest) arrived_tail_.pop_front();
    const std::uint64_t end = queued_total_ + i + 1;  // the stream position after this byte
    std::erase_if(awaited_, [&](const AwaitedEcho& echo) {
      const std::size_t k = echo.lead.size();
      if (arrived_tail_.size() >= k && end - k >= echo.from &&
          std::equal(echo.lead.rbegin(), echo.lead.rend(), arrived_tail_.rbegin())) {
        concealed_.emplace_back(end, end + echo.masked);
        return true;
      }
      if (end >= echo.give_up) {
        concealed_.push_back(echo.guess);
        return true;
      }
      return false;
    });
  }
}

Bytes SerialDriver::read_until(std::size_t size, bool exact, double deadline, MaskRanges masked) {
  Bytes out;
  Masks masks;
  {
    std::unique_lock lock(mutex_);
    auto clock = util::clock();
    // Returns when enough bytes are queued, the port is lost or the deadline passes; a lost port
    // whose queue still holds enough bytes is served normally.
    clock->wait_until(arrived_, lock, deadline,
                      [&] { return read_queue_.size() >= size || lost_; });
    if (lost_ && read_queue_.size() < size) {
      lock.unlock();
      raise_lost();
    }
    out = take_locked(std::min(size, read_queue_.size()), masked, masks);
  }
  trace('R', out, masks);
  // The short read has already been taken off the queue when GotBadReply is raised.
  if (exact && out.size() < size) {
    throw GotBadReply(fmt::format("Got length {}. Wanted {}.", out.size(), size));
  }
  return out;
}

// A failed flush is only logged, so the local queue is still emptied.
void SerialDriver::reset_input_buffer() {
  log().debug("Resetting input buffer.");
  // A port known lost has no platform buffer left to discard.
  if (!lost()) {
    try {
      serial_.flush_input();
    } catch (const std::exception& e) {
      log().error("Could not reset input buffer due to \u201c{}\u201d.",
                  util::quoted_literal(e.what()));
    }
  }
  reset_local_input_buffer();
}

void SerialDriver::reset_local_input_buffer() {
  Bytes discarded;
  Masks masks;
  {
    std::lock_guard guard(mutex_);
    // Taking the whole queue advances `taken_total_`, so concealed windows that are now behind it
    // are dropped as well.
    discarded = take_locked(read_queue_.size(), {}, masks);
  }
  if (!discarded.empty()) trace('C', discarded, masks);
}

std::size_t SerialDriver::in_waiting() const {
  std::lock_guard guard(mutex_);
  return read_queue_.size();
}

bool SerialDriver::wait_for_bytes(std::size_t count, double timeout) {
  std::unique_lock lock(mutex_);
  auto clock = util::clock();
  // True only when `count` bytes really are queued; a lost port gives false rather than raising.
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
  // When the port's rate cannot be changed, `baudrate_` keeps its old value.
  if (is_open()) serial_.set_baudrate(baudrate);
  baudrate_ = baudrate;
}

void SerialDriver::send_break(double seconds) { serial_.send_break(seconds); }

// Never waits, and the deadline is ignored; an exact read that falls short still consumes the
// remaining bytes before raising.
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
