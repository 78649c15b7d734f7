#include "revoziz/comm/serial_driver.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <optional>

#include <gtest/gtest.h>

#include "revoziz/comm/test_support.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/device.hpp"

namespace revoziz::comm {
namespace {

using revoziz::testing::CPU_QUERY_REPLY;
using revoziz::testing::no_listing;

using revoziz::testing::LogCapture;
using util::logging::DEBUG;
using util::logging::ERROR;
using util::logging::LEVEL_BYTE;

const Bytes CPU_QUERY_TO_1{0xFF, 0x05, 0x01, 0x01, 0x00, 0x4B, 0xDB};
// A simulated device on a pty and a driver opened on it, with protocol time on a manual
// clock. A peer that answers is seen within `idle` real seconds, however loaded the machine.
class DriverOnPty : public ::testing::Test {
 protected:
  static constexpr double IDLE = 5.0;
  DriverOnPty()
      : clock_(std::make_shared<util::ManualClock>(IDLE)),
        scoped_(clock_),
        device_(devsim::Profile::single()) {
    device_.start();
  }

  std::unique_ptr<SerialDriver> open_driver() {
    return std::make_unique<SerialDriver>(device_.path(), no_listing());
  }

  // From here on nothing more is expected from the device: waits that time out cost little
  // real time. Everything expected must already be queued.
  std::shared_ptr<util::ManualClock> expect_silence() {
    clock_ = std::make_shared<util::ManualClock>(0.05);
    silent_.emplace(clock_);
    return clock_;
  }

  std::shared_ptr<util::ManualClock> clock_;
  util::ScopedClock scoped_;
  std::optional<util::ScopedClock> silent_;
  LogCapture log_{"revoziz.comm.serialdriver"};
  devsim::Device device_;
};

TEST_F(DriverOnPty, WritesAndReadsAFrameWithByteTraces) {
  auto driver = open_driver();
  EXPECT_EQ(driver->write(CPU_QUERY_TO_1), CPU_QUERY_TO_1.size());
  EXPECT_EQ(driver->read(CPU_QUERY_REPLY.size(), true, 0.3), CPU_QUERY_REPLY);
  EXPECT_TRUE(log_.has(LEVEL_BYTE, "W: FF 05 01 01 00 4B DB"));
  EXPECT_TRUE(log_.has(LEVEL_BYTE, "R: FF 0E 00 01 00 20 01 00 01 00 12 00 00 02 95 73"));
  ASSERT_EQ(device_.requests().size(), 1u);
  EXPECT_EQ(device_.requests()[0].raw, CPU_QUERY_TO_1);
}

TEST_F(DriverOnPty, ExactReadShortOfItsSizeRaisesAfterTheTimeOut) {
  auto driver = open_driver();
  device_.send(Bytes{1, 2, 3});
  ASSERT_TRUE(driver->wait_for_bytes(3, 0.3));
  expect_silence();
  const double start = clock_->now();
  try {
    driver->read(4, true, 0.3);
    FAIL() << "no error";
  } catch (const GotBadReply& e) {
    EXPECT_STREQ(e.what(), "Got length 3. Wanted 4.");
  }
  EXPECT_GE(clock_->now() - start, 0.3);
  EXPECT_TRUE(log_.has(LEVEL_BYTE, "R: 01 02 03"));
}

TEST_F(DriverOnPty, ReadWithoutDataReturnsNothingAfterTheDefaultTimeOut) {
  auto driver = open_driver();
  expect_silence();
  struct Case {
    std::optional<double> timeout;
    double waited;
  };
  for (const Case c : {Case{std::nullopt, 0.1}, Case{0.0, 0.1}, Case{-1.0, 0.1}, Case{0.25, 0.25}}) {
    log_.clear();
    const double start = clock_->now();
    EXPECT_TRUE(driver->read(1, false, c.timeout).empty());
    EXPECT_NEAR(clock_->now() - start, c.waited, 1e-9);
    EXPECT_EQ(log_.messages(LEVEL_BYTE), std::vector<std::string>{"R: "});
  }
}

TEST_F(DriverOnPty, ReadReturnsWhatArrivedWhenNotExact) {
  auto driver = open_driver();
  device_.send(Bytes{0xAA, 0xBB});
  ASSERT_TRUE(driver->wait_for_bytes(2, 0.3));
  {
    util::ScopedClock quick(std::make_shared<util::ManualClock>(0.05));
    EXPECT_EQ(driver->read(5, false, 0.3), (Bytes{0xAA, 0xBB}));
  }
  device_.send(Bytes{0x01, 0x02, 0x03});
  EXPECT_EQ(driver->read(2, true, 0.3), (Bytes{0x01, 0x02}));
  EXPECT_EQ(driver->read(1, true, 0.3), (Bytes{0x03}));
}

TEST_F(DriverOnPty, OpeningAnOpenDriverOnlyLogs) {
  auto driver = open_driver();
  driver->open();
  EXPECT_TRUE(log_.has(DEBUG, "Port " + device_.path() + " already open."));
  auto opening = log_.messages(util::logging::INFO);
  EXPECT_EQ(std::count(opening.begin(), opening.end(), "Opening " + device_.path() + "."), 1);
  // One reader: every byte arrives once, in order.
  device_.send(Bytes{1, 2, 3, 4});
  EXPECT_EQ(driver->read(4, true, 0.3), (Bytes{1, 2, 3, 4}));
  expect_silence();
  EXPECT_TRUE(driver->read(1, false, 0.1).empty());
}

// The line's settings as another program sees them, without taking the port's lock.
class LineObserver {
 public:
  explicit LineObserver(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~LineObserver() {
    if (fd_ >= 0) ::close(fd_);
  }
  termios get() const {
    termios tio{};
    EXPECT_EQ(::tcgetattr(fd_, &tio), 0);
    return tio;
  }
  void set(const termios& tio) { EXPECT_EQ(::tcsetattr(fd_, TCSANOW, &tio), 0); }

 private:
  int fd_;
};

TEST_F(DriverOnPty, SecondOpenOfAHeldPortIsBusyAndLeavesTheHoldersLineAlone) {
  auto driver = open_driver();
  driver->set_baudrate(230400);
  // The holder's own settings, unlike those a new open would make: two stop bits.
  LineObserver observer(device_.path());
  termios held = observer.get();
  held.c_cflag |= CSTOPB;
  observer.set(held);
  EXPECT_THROW(SerialDriver(device_.path(), no_listing()), builtin::BlockingIOError);
  EXPECT_EQ(device_.baudrate(), 230400);
  const termios after = observer.get();
  EXPECT_EQ(after.c_cflag, held.c_cflag);
  EXPECT_EQ(after.c_iflag, held.c_iflag);
  EXPECT_EQ(after.c_lflag, held.c_lflag);
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B230400));
  // The holder still talks, at the rate the device speaks.
  driver->set_baudrate(115200);
  driver->write(CPU_QUERY_TO_1);
  EXPECT_EQ(driver->read(CPU_QUERY_REPLY.size(), true, 0.3), CPU_QUERY_REPLY);
  driver->close();
  SerialDriver again(device_.path(), no_listing());
  EXPECT_TRUE(again.is_open());
}

TEST(SerialDriverLock, FailedLockIsBusyOnlyWhenHeldElsewhere) {
  EXPECT_THROW(raise_lock_error(EWOULDBLOCK), builtin::BlockingIOError);
  for (int err : {ENOLCK, EINTR, EINVAL}) {
    try {
      raise_lock_error(err);
    } catch (const PortError& e) {
      EXPECT_STREQ(e.what(), "Port not connected.");
      EXPECT_TRUE(e.cause());
    }
  }
}

TEST_F(DriverOnPty, StalledWriteEndsInPortErrorAtItsDeadline) {
  auto driver = open_driver();
  EXPECT_DOUBLE_EQ(driver->write_timeout(CPU_QUERY_TO_1.size()), 1.0);
  // Far more than the pseudo-terminal buffers, and longer on the wire than the minimum.
  const Bytes frame(256 * 1024, 0x00);
  const double allowed = driver->write_timeout(frame.size());
  EXPECT_DOUBLE_EQ(allowed, 4.0 * static_cast<double>(frame.size()) * 10.0 / 115200.0);
  device_.stall();
  expect_silence();
  const double start = clock_->now();
  try {
    driver->write(frame);
    FAIL() << "no error";
  } catch (const PortError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Write to port " + device_.path() + " stalled after ", 0), 0u)
        << e.what();
  }
  EXPECT_NEAR(clock_->now() - start, allowed, 1e-6);
  EXPECT_FALSE(log_.has_prefix(LEVEL_BYTE, "W: "));
  // The port stays usable once the line takes bytes again.
  device_.stall(false);
  EXPECT_FALSE(driver->lost());
  driver->close();
}

Bytes with_stray(Bytes stray, const Bytes& echo) {
  stray.insert(stray.end(), echo.begin(), echo.end());
  return stray;
}

TEST_F(DriverOnPty, EchoedGuardBytesStayMaskedWhoeverTakesThem) {
  // A frame whose bytes 6 to 9 are a guard value, followed by its checksum.
  const Bytes frame{0xFF, 0x0A, 0x01, 0x01, 0x01, 0x0A, 0x78, 0x56, 0x34, 0x12, 0xC1, 0xC2};
  const std::vector<std::pair<std::size_t, std::size_t>> guard{{6, 4}};
  struct Case {
    Bytes echo;
    const char* discarded;
  };
  const Case cases[] = {
      {frame, "C: FF 0A 01 01 01 0A ** ** ** ** ** **"},
      // Lagging one byte behind a stray one: the guard and the checksum one further on.
      {Bytes{0x00, 0xFF, 0x0A, 0x01, 0x01, 0x01, 0x0A, 0x78, 0x56, 0x34, 0x12, 0xC1, 0xC2},
       "C: 00 FF 0A 01 01 01 0A ** ** ** ** ** **"},
      // Bytes the device sent between the write and its echo, some of them like the echo's
      // own leading bytes: the echo is found where it arrives.
      {with_stray(Bytes{0x11, 0x22, 0x33}, frame), "C: 11 22 33 FF 0A 01 01 01 0A ** ** ** ** ** **"},
      {with_stray(Bytes{0xFF, 0x0A, 0x01, 0x01, 0x01, 0x0B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, frame),
       "C: FF 0A 01 01 01 0B 01 02 03 04 05 06 FF 0A 01 01 01 0A ** ** ** ** ** **"},
  };
  for (const auto& c : cases) {
    auto driver = open_driver();
    driver->write(frame, guard, true);
    device_.send(c.echo);
    ASSERT_TRUE(driver->wait_for_bytes(c.echo.size(), 0.3));
    log_.clear();
    driver->reset_input_buffer();
    EXPECT_EQ(log_.messages(LEVEL_BYTE), std::vector<std::string>{c.discarded});
  }
  // Read in pieces, the echo is masked all the same, with the one byte of a possible lag;
  // what follows is not.
  auto driver = open_driver();
  driver->write(frame, guard, true);
  device_.send(frame);
  device_.send(Bytes{0x34, 0x12});
  ASSERT_TRUE(driver->wait_for_bytes(frame.size() + 2, 0.3));
  log_.clear();
  driver->read(7, true, 0.3);
  driver->read(7, true, 0.3);
  EXPECT_EQ(log_.messages(LEVEL_BYTE),
            (std::vector<std::string>{"R: FF 0A 01 01 01 0A **", "R: ** ** ** ** ** ** 12"}));
}

TEST_F(DriverOnPty, UnplugMakesNextReadAndWriteRaisePortError) {
  auto driver = open_driver();
  device_.unplug();
  const double start = clock_->now();
  EXPECT_THROW(driver->read(1, false, 5.0), PortError);
  // Raised as soon as the reader saw the hang-up, not at the time-out.
  EXPECT_LT(clock_->now() - start, 5.0);
  // The reader has ended rather than spinning on the dead descriptor.
  EXPECT_TRUE(driver->lost());
  EXPECT_THROW(driver->write(CPU_QUERY_TO_1), PortError);
  driver->close();
  EXPECT_FALSE(driver->is_open());
  // Nothing is flushed on a descriptor known dead, so closing reports no error.
  EXPECT_TRUE(log_.messages(ERROR).empty());
}

// The device's side of a line that never falls silent: preamble bytes, sent until stopped.
class Chatter {
 public:
  explicit Chatter(devsim::Device& device)
      : thread_([this, &device] {
          const Bytes burst(4, 0xFF);
          while (!stop_) device.send(burst);
        }) {}
  ~Chatter() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST_F(DriverOnPty, InputResetsRacingAChattyDeviceLeaveThePortUsable) {
  // After a failed exchange the input is reset exactly when stray bytes arrive: the reader may
  // find the platform's buffer emptied between being told of bytes and reading them.
  auto driver = open_driver();
  {
    // Thousands of resets: keep their traces out of the capture.
    util::logging::get_logger("revoziz.comm.serialdriver").set_level(util::logging::INFO);
    Chatter chatter(device_);
    for (int i = 0; i < 100000 && !driver->lost(); ++i) driver->reset_input_buffer();
  }
  EXPECT_FALSE(driver->lost());
  // Still a working line: a command gets its reply behind whatever preamble bytes were left.
  log_.clear();
  driver->write(CPU_QUERY_TO_1);
  Bytes got;
  while (got.size() < CPU_QUERY_REPLY.size() - 1) {
    const Bytes byte = driver->read(1, true, 0.3);
    if (!got.empty() || byte[0] != 0xFF) got.push_back(byte[0]);
  }
  EXPECT_EQ(got, Bytes(CPU_QUERY_REPLY.begin() + 1, CPU_QUERY_REPLY.end()));

  // An unplug amid the same traffic is still seen at once.
  Chatter chatter(device_);
  for (int i = 0; i < 100; ++i) driver->reset_input_buffer();
  device_.unplug();
  chatter.stop();
  const double start = clock_->now();
  bool raised = false;
  for (int i = 0; i < 10 && !raised; ++i) {
    try {
      driver->read(4096, false, 5.0);
      driver->reset_input_buffer();
    } catch (const PortError&) {
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  EXPECT_LT(clock_->now() - start, 5.0);
  EXPECT_TRUE(driver->lost());
}

TEST_F(DriverOnPty, BaudRateSetOnTheOpenPortIsSeenByTheDevice) {
  auto driver = open_driver();
  EXPECT_EQ(device_.baudrate(), 115200);
  driver->set_baudrate(230400);
  EXPECT_EQ(driver->baudrate(), 230400);
  EXPECT_EQ(device_.baudrate(), 230400);
  EXPECT_THROW(driver->set_baudrate(123), builtin::ValueError);
  EXPECT_EQ(device_.baudrate(), 230400);
  driver->close();
  driver->set_baudrate(115200);
  driver->open();
  EXPECT_EQ(device_.baudrate(), 115200);
}

TEST_F(DriverOnPty, InputResetDiscardsQueuedBytesWithTrace) {
  auto driver = open_driver();
  device_.send(Bytes{0x50, 0x60});
  ASSERT_TRUE(driver->wait_for_bytes(2, 0.3));
  EXPECT_EQ(driver->in_waiting(), 2u);
  log_.clear();
  driver->reset_input_buffer();
  EXPECT_TRUE(log_.has(DEBUG, "Resetting input buffer."));
  EXPECT_EQ(log_.messages(LEVEL_BYTE), std::vector<std::string>{"C: 50 60"});
  EXPECT_EQ(driver->in_waiting(), 0u);
  expect_silence();
  EXPECT_TRUE(driver->read(1, false, 0.1).empty());
}

TEST_F(DriverOnPty, ReopenedDriverStartsWithAnEmptyQueue) {
  auto driver = open_driver();
  device_.send(Bytes{0x01});
  driver->close();
  EXPECT_TRUE(log_.has(DEBUG, "Closing " + device_.path() + "."));
  driver->open();
  EXPECT_EQ(driver->in_waiting(), 0u);
  driver->write(CPU_QUERY_TO_1);
  EXPECT_EQ(driver->read(CPU_QUERY_REPLY.size(), true, 0.3), CPU_QUERY_REPLY);
}

TEST_F(DriverOnPty, BreakWaitsThroughTheInjectableClock) {
  auto driver = open_driver();
  const double slept = clock_->slept();
  driver->send_break(0.1);
  EXPECT_NEAR(clock_->slept() - slept, 0.1, 1e-9);
}

TEST(SerialDriverOpen, RefusesMissingDevicesAndNonTerminals) {
  char file_template[] = "/tmp/serialdriver-notatty-XXXXXX";
  const int fd = ::mkstemp(file_template);
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (const std::string& path : {std::string("/dev/does-not-exist-ttyUSB9"),
                                 std::string(file_template), std::string("/dev/null")}) {
    SerialDriver driver;
    driver.set_port(path);
    try {
      driver.open();
      FAIL() << path;
    } catch (const PortError& e) {
      EXPECT_STREQ(e.what(), "Port not connected.") << path;
    }
    EXPECT_FALSE(driver.is_open());
  }
  ::unlink(file_template);
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// New threads get a stack larger than the whole user address space, so none can start.
class NoNewThreads {
 public:
  NoNewThreads() {
    EXPECT_EQ(::pthread_getattr_default_np(&saved_), 0);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 48);
    EXPECT_EQ(::pthread_setattr_default_np(&huge), 0);
    ::pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_{};
};

TEST(SerialDriverOpen, ReaderThatCannotStartLeavesNothingOpen) {
  devsim::Device device(devsim::Profile::single());
  device.start();
  SerialDriver driver;
  driver.set_port(device.path());
  const std::size_t before = open_descriptors();
  {
    NoNewThreads refused;
    try {
      driver.open();
      FAIL() << "no error";
    } catch (const PortError& e) {
      EXPECT_STREQ(e.what(), "Port not connected.");
    }
  }
  EXPECT_FALSE(driver.is_open());
  EXPECT_EQ(open_descriptors(), before);
  // Nor is the port left locked.
  SerialDriver again(device.path(), no_listing());
  EXPECT_TRUE(again.is_open());
}

TEST(SerialDriverOpen, LearnsTheSerialNumberOfTheListedAdapter) {
  devsim::Device device(devsim::Profile::single());
  SerialDriver::Options options;
  options.lister = std::make_shared<FixedPortLister>(std::vector<PortInfo>{
      {"/dev/ttyUSB0", 0x0403, "FTDI", "FT232R", "OTHER1"},
      {device.path(), 0x0403, "FTDI", "FT232R", "A12345B"}});
  SerialDriver driver(device.path(), options);
  EXPECT_EQ(driver.serial_number(), "A12345B");
}

}  // namespace
}  // namespace revoziz::comm
