// The serial port through which both bus protocols talk. A reader thread moves every received
// byte into a queue, so that reads ask for a number of bytes within a time-out, exactly or not;
// every byte written, read and discarded is traced at level BYTE.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "revoziz/comm/byte_source.hpp"
#include "revoziz/comm/nurvbus/timing.hpp"
#include "revoziz/comm/port_listing.hpp"
#include "revoziz/comm/posix_serial.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::comm {

// One byte trace line: prefix, colon, blank, upper-case hex pairs ("W: FF 05 01").
std::string byte_trace(char prefix, ByteView data, MaskRanges masked = {});

class SerialDriver : public ByteSource {
 public:
  struct Options {
    int baudrate = 115200;
    double default_timeout = nurvbus::timing::DRIVER_DEFAULT_TIMEOUT;
    // Where the serial number of the adapter is looked up; the default lister when null.
    std::shared_ptr<PortLister> lister;
  };

  // A driver without a port; `set_port` and `open` later.
  SerialDriver();
  // A driver for `port`, opened at once.
  explicit SerialDriver(std::string port);
  SerialDriver(std::string port, Options options);
  ~SerialDriver() override;
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

  // Opens the port and starts the reader; when the reader cannot start, the port is closed
  // again and PortError "Port not connected." raised.
  void open();
  void close();
  bool is_open() const { return serial_.is_open(); }

  // Writes every byte and traces "W" (`masked` bytes as "**"); returns the count written.
  // PortError on a lost port, and when the write is not done by its deadline (`write_timeout`
  // on the injectable clock), as with a stalled adapter. With `echoed`,
  // the line echoes what is written: the bytes of the echo from the first masked one to its
  // end, and one more for an echo that lags a byte, are masked in every later "R" and "C"
  // trace, whoever reads or discards them. The echo is found where its leading bytes arrive,
  // whatever the device sent before it.
  std::size_t write(ByteView data, MaskRanges masked = {}, bool echoed = false);
  // The longest a write of `size` bytes may take at the current rate: a few times its time on
  // the wire, and at least a second.
  double write_timeout(std::size_t size) const;
  // Collects up to `size` bytes within the time-out (none or <= 0: the default time-out).
  // With `exact`, fewer bytes raise GotBadReply "Got length {n}. Wanted {size}.".
  // PortError when the port is lost and the queue cannot satisfy the read.
  Bytes read(std::size_t size = 1, bool exact = false, std::optional<double> timeout = {});
  // As read, but waiting until an absolute time of the injectable clock; a deadline already
  // passed takes only what is queued.
  Bytes read_until(std::size_t size, bool exact, double deadline,
                   MaskRanges masked = {}) override;

  // Discards the platform's input buffer (not on a port known lost, whose descriptor is dead),
  // then the queue.
  void reset_input_buffer();
  // Empties the queue, tracing the bytes discarded with "C".
  void reset_local_input_buffer();
  // Bytes waiting in the queue.
  std::size_t in_waiting() const;
  // Waits up to `timeout` seconds until at least `count` bytes are queued, taking none.
  bool wait_for_bytes(std::size_t count, double timeout);
  // The same for a listening window, where silence is the usual outcome.
  bool listen_for_bytes(std::size_t count, double window);

  const std::string& port() const { return port_; }
  void set_port(std::string port) { port_ = std::move(port); }
  int baudrate() const { return baudrate_; }
  // Changes the rate, at once when the port is open.
  void set_baudrate(int baudrate);
  void send_break(double seconds);
  double default_timeout() const { return default_timeout_; }
  const std::optional<std::string>& serial_number() const { return serial_number_; }
  // The reader saw the device go away (hang-up or input/output error).
  bool lost() const;

 private:
  void listen();
  void stop_listener();
  void wake_listener();
  // Waits until the listener sees the port writable again; false when `deadline` passes.
  bool wait_writable(double deadline);
  void mark_lost();
  [[noreturn]] void raise_lost() const;
  using Masks = std::vector<std::pair<std::size_t, std::size_t>>;
  // Takes `n` bytes off the front of the queue (mutex held); `masks` gets the ranges to mask
  // in their trace: the caller's `masked` and the concealed stream positions.
  Bytes take_locked(std::size_t n, MaskRanges masked, Masks& masks);
  // Looks for awaited echoes in bytes arriving at the queue's end (mutex held).
  void watch_for_echoes_locked(ByteView arrived);

  std::string port_;
  int baudrate_ = 115200;
  double default_timeout_ = nurvbus::timing::DRIVER_DEFAULT_TIMEOUT;
  std::shared_ptr<PortLister> lister_;
  std::optional<std::string> serial_number_;
  PosixSerial serial_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::uint8_t> read_queue_;
  // Bytes ever queued and ever taken off the queue: the stream positions of the queue's ends.
  std::uint64_t queued_total_ = 0;
  std::uint64_t taken_total_ = 0;
  // Stream positions [begin, end) whose bytes traces show masked (echoes of guard values).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> concealed_;
  // The echo of a masked write, not seen yet: the frame's bytes before its first masked one,
  // how many bytes after them to mask, where the search starts and ends, and the window it
  // would cover if nothing came before it (masked until the echo is found, and for good if
  // it never is, as an echo garbled in its leading bytes).
  struct AwaitedEcho {
    Bytes lead;
    std::size_t masked = 0;
    std::uint64_t from = 0;
    std::uint64_t give_up = 0;
    std::pair<std::uint64_t, std::uint64_t> guess;
  };
  std::vector<AwaitedEcho> awaited_;
  // The last bytes that arrived, as long as the longest awaited lead.
  std::deque<std::uint8_t> arrived_tail_;
  bool lost_ = false;
  bool do_listen_ = false;
  bool want_write_ = false;
  bool writable_ = false;
  int wake_fd_ = -1;
  std::thread listener_;
};

}  // namespace revoziz::comm
