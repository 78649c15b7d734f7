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

#include "revoziz/comm/byte_source.hpp"
#include "revoziz/comm/port_listing.hpp"
#include "revoziz/comm/posix_serial.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::comm {

inline constexpr double DEFAULT_READ_TIMEOUT = 0.1;

// One byte trace line: prefix, colon, blank, upper-case hex pairs ("W: FF 05 01").
std::string byte_trace(char prefix, ByteView data, MaskRanges masked = {});

class SerialDriver : public ByteSource {
 public:
  struct Options {
    int baudrate = 115200;
    double default_timeout = DEFAULT_READ_TIMEOUT;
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

  void open();
  void close();
  bool is_open() const { return serial_.is_open(); }

  // Writes every byte and traces "W"; returns the count written. PortError on a lost port.
  std::size_t write(ByteView data, MaskRanges masked = {});
  // Collects up to `size` bytes within the time-out (none or <= 0: the default time-out).
  // With `exact`, fewer bytes raise GotBadReply "Got length {n}. Wanted {size}.".
  // PortError when the port is lost and the queue cannot satisfy the read.
  Bytes read(std::size_t size = 1, bool exact = false, std::optional<double> timeout = {});
  // As read, but waiting until an absolute time of the injectable clock; a deadline already
  // passed takes only what is queued.
  Bytes read_until(std::size_t size, bool exact, double deadline,
                   MaskRanges masked = {}) override;

  void reset_input_buffer();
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
  [[noreturn]] void raise_lost() const;

  std::string port_;
  int baudrate_ = 115200;
  double default_timeout_ = DEFAULT_READ_TIMEOUT;
  std::shared_ptr<PortLister> lister_;
  std::optional<std::string> serial_number_;
  PosixSerial serial_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::uint8_t> read_queue_;
  bool lost_ = false;
  bool do_listen_ = false;
  int wake_fd_ = -1;
  std::thread listener_;
};

}  // namespace revoziz::comm
