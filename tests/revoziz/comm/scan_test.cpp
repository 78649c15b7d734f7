/*
 * Tests for the port scan: scanning chosen or listed ports, refreshing and awaiting one port's
 * record, picking a local connection, examining one port with the real probe, and printing
 * records. `ScanTest` starts three simulated devices on ptys and swaps `options_.probe` for
 * lambdas, so each test decides what a probe does on each port. Probes run on their own threads,
 * so `Gate` holds them or releases them from the test. A manual clock sets protocol time and the
 * deadlines in it. `ExamineTest` drives `examine_port` against one simulated device with firmware
 * and checks records, mode changes and log lines.
 */
#include "revoziz/comm/scan.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace revoziz::comm {
namespace {

using revoziz::testing::LogCapture;
using revoziz::testing::mcu;
using util::logging::DEBUG;
using util::logging::INFO;
using util::logging::WARNING;

// Raw request frame that some probes write. Its reply is compared whole against the shared
// `CPU_QUERY_REPLY`.
const Bytes CPU_QUERY_TO_1{0xFF, 0x05, 0x01, 0x01, 0x00, 0x4B, 0xDB};

// A gate that probes wait at, opened by the test. Waits are on real time with a generous
// bound, so a gate never left open cannot hang the suite.
class Gate {
 public:
  // The flag is never reset, so once a gate is open every later wait returns true at once.
  // Notifying after the lock is released spares woken waiters from blocking on it again.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True once opened, false when the bound passes first. The predicate covers spurious wakeups and
  // an `open()` that came before the wait.
  bool wait(double seconds = 30.0) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return open_; });
  }
  // Counts arrivals; opens when `n` have arrived, then waits for the gate.
  bool arrive_and_wait(int n, double seconds = 30.0) {
    {
      std::lock_guard lock(mutex_);
      // Only the arrival that brings the count to `n` opens the gate. With n = 3, the first two
      // callers block, and the third sets `open_` and wakes both.
      if (++arrived_ >= n) open_ = true;
    }
    // Notifies even when the gate stays shut; waiters recheck the predicate and sleep again.
    cv_.notify_all();
    return wait(seconds);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Read and written only under `mutex_`.
  bool open_ = false;
  int arrived_ = 0;
};

// A missing serial number becomes an empty string. The fixed software code is what several tests
// compare against.
ConnInfo ok_record(const SerialDriver& driver) {
  return ConnInfo{driver.port(), driver.serial_number().value_or(""), ConnStatus::OK,
                  id::SoftwareInfo(id::KVID::from_str("SW0650-50v04"))};
}

// Records which ports a probe was called for.
struct ProbeLog {
  std::mutex mutex;
  // A multiset, so a port probed twice shows up twice and a test can catch a duplicate scan.
  std::multiset<std::string> ports;
  void add(const std::string& port) {
    std::lock_guard lock(mutex);
    ports.insert(port);
  }
  // Returns a copy under the lock, so the caller can compare it while probes still run.
  std::multiset<std::string> get() {
    std::lock_guard lock(mutex);
    return ports;
  }
};

// Keeps the records' order, so comparisons also check the order the scan returned.
std::vector<std::string> ports_of(const std::vector<ConnInfo>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.port);
  return out;
}

// The ports in the plain text order a scan reports them in: pty numbers are reused, so the
// order in which a test made its devices says nothing about the order of their names.
std::vector<std::string> in_text_order(std::vector<std::string> ports) {
  // Plain byte comparison: "COM10" sorts before "COM3" because '1' < '3', and "/dev/…" sorts
  // before both because '/' < 'C'.
  std::sort(ports.begin(), ports.end());
  return ports;
}

// Simulated devices on ptys, serial numbers looked up in an empty listing.
class ScanTest : public ::testing::Test {
 protected:
  // Each test installs its own probe. The empty listing gives every driver no serial number, which
  // `ok_record` turns into "".
  ScanTest() {
    for (int i = 0; i < 3; ++i) {
      devices_.push_back(std::make_unique<devsim::Device>(devsim::Profile::single()));
      devices_.back()->start();
    }
    options_.lister = std::make_shared<FixedPortLister>(std::vector<PortInfo>{});
  }
  ~ScanTest() override {
    // Probes a test abandoned must end before the devices go.
    util::ScopedClock real(std::make_shared<util::SystemClock>());
    // Measured on the system clock, so the 30 s bound is real seconds. It fails the test if a
    // probe outlives it.
    EXPECT_TRUE(wait_for_abandoned_probes(30.0));
  }

  // In creation order, which is not the order a scan reports.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& d : devices_) out.push_back(d->path());
    return out;
  }

  std::vector<std::unique_ptr<devsim::Device>> devices_;
  ScanOptions options_;
  // Captures scan log lines from DEBUG up, for the message checks below.
  LogCapture log_{"revoziz.comm.scan", DEBUG};
};

TEST_F(ScanTest, ProbesAllPortsAtOnce) {
  // Each probe waits until all three have started: one after another, none would finish.
  auto gate = std::make_shared<Gate>();
  options_.probe = [gate](const std::shared_ptr<SerialDriver>& driver,
                          bool) -> std::optional<ConnInfo> {
    // If the three never meet, the probe gives up after 20 s and returns no record. The size check
    // then fails instead of the suite hanging.
    if (!gate->arrive_and_wait(3, 20.0)) return std::nullopt;
    return ok_record(*driver);
  };
  auto records = scan_selected_ports(paths(), options_);
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) EXPECT_EQ(r.status, ConnStatus::OK) << r.port;
  // Only the multi-threaded scan path logs this line.
  EXPECT_TRUE(log_.has(DEBUG, "Finished multi-threaded port scan."));
}

TEST_F(ScanTest, ThreeProbesOverlapOnTheirLines) {
  // Each device holds its answer until all three have been asked, and records when its request
  // came and when it answered: probes one after another would leave the first unanswered.
  using Steady = std::chrono::steady_clock;
  struct Line {
    // When the device got its request and when it released its reply, on the steady clock.
    Steady::time_point asked, answered;
  };
  auto gate = std::make_shared<Gate>();
  auto mutex = std::make_shared<std::mutex>();
  // One slot per device. Handler `i` writes only slot `i`, under `mutex`.
  auto lines = std::make_shared<std::vector<Line>>(devices_.size());
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    // Replaces the device's normal reply to a CPU query with one that waits for all three devices
    // to be asked.
    devices_[i]->on(devsim::CODE_CPU_QUERY,
                    [=](devsim::Device&, const devsim::McuProfile& mcu,
                        const devsim::Frame&) -> std::optional<devsim::Reply> {
                      // Taken before the gate, so it marks the moment the request arrived.
                      const auto asked = Steady::now();
                      // Returning no reply after 10 s leaves the probe's read to time out, which
                      // fails the OK check.
                      if (!gate->arrive_and_wait(3, 10.0)) return std::nullopt;
                      std::lock_guard lock(*mutex);
                      (*lines)[i] = {asked, Steady::now()};
                      return devsim::Reply::ok(devsim::CODE_CPU_QUERY,
                                               devsim::Device::cpu_query_payload(mcu, 1));
                    });
  }
  // A device still silent after 10 real seconds has timed out: a generous bound under load.
  util::ScopedClock clock(std::make_shared<util::ManualClock>(10.0));
  // A real exchange on each line: the probe writes the query and needs the exact reply within 10 s
  // of protocol time.
  options_.probe = [](const std::shared_ptr<SerialDriver>& driver,
                      bool) -> std::optional<ConnInfo> {
    driver->write(CPU_QUERY_TO_1);
    if (driver->read(revoziz::testing::CPU_QUERY_REPLY.size(), true, 10.0) !=
        revoziz::testing::CPU_QUERY_REPLY) {
      return std::nullopt;
    }
    return ok_record(*driver);
  };
  auto records = scan_selected_ports(paths(), options_);
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) EXPECT_EQ(r.status, ConnStatus::OK) << r.port;
  // Handlers may still hold `mutex`, so the slots are read under it.
  std::lock_guard lock(*mutex);
  for (const auto& answering : *lines) {
    // Checks all nine pairs: every request came in before any device answered.
    for (const auto& other : *lines) EXPECT_LE(other.asked, answering.answered);
  }
}

TEST_F(ScanTest, LockedPortIsBusyAndNotProbed) {
  const std::string locked = devices_[0]->path();
  // Non-blocking, so opening the pty cannot wait on the line.
  int fd = ::open(locked.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // An exclusive lock held by this descriptor stands in for another program using the port.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto probed = std::make_shared<ProbeLog>();
  options_.probe = [probed](const std::shared_ptr<SerialDriver>& driver,
                            bool) -> std::optional<ConnInfo> {
    probed->add(driver->port());
    return ok_record(*driver);
  };
  // The lock is released only after the scan, so the scan always meets it.
  auto records = scan_selected_ports({locked, devices_[1]->path()}, options_);
  ::close(fd);

  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    // The locked port still gets a record, marked BUSY, instead of being dropped.
    EXPECT_EQ(r.status, r.port == locked ? ConnStatus::BUSY : ConnStatus::OK) << r.port;
  }
  // The probe never ran for the locked port.
  EXPECT_EQ(probed->get(), std::multiset<std::string>{devices_[1]->path()});
  EXPECT_TRUE(log_.has(INFO, "Failed to scan port " + locked + ": Busy."));
}

TEST_F(ScanTest, UnopenablePortsAreErrorsInPlainTextOrder) {
  options_.probe = [](const std::shared_ptr<SerialDriver>& driver,
                      bool) -> std::optional<ConnInfo> { return ok_record(*driver); };
  // Neither "COM" name exists, so opening them fails before any probe.
  auto records = scan_selected_ports({"COM3", devices_[0]->path(), "COM10"}, options_);
  // Text order: the pty path first ('/' < 'C'), then "COM10" before "COM3".
  EXPECT_EQ(ports_of(records),
            (std::vector<std::string>{devices_[0]->path(), "COM10", "COM3"}));
  EXPECT_EQ(records[1].status, ConnStatus::ERROR);
  EXPECT_EQ(records[2].status, ConnStatus::ERROR);
  // An ERROR record carries no software info.
  EXPECT_FALSE(records[2].sw.has_value());
  EXPECT_TRUE(log_.has(INFO, "Failed to scan port COM3: Error on port."));
}

TEST_F(ScanTest, FailedProbeLeavesItsPortOutAndTheScanGoesOn) {
  const std::string failing = devices_[1]->path();
  options_.probe = [failing](const std::shared_ptr<SerialDriver>& driver,
                             bool) -> std::optional<ConnInfo> {
    // A probe that throws loses only its own port's record.
    if (driver->port() == failing) throw CRCError("CRC mismatch.");
    return ok_record(*driver);
  };
  auto records = scan_selected_ports(paths(), options_);
  // The other two ports still come back, in text order.
  EXPECT_EQ(ports_of(records), in_text_order({devices_[0]->path(), devices_[2]->path()}));
}

TEST_F(ScanTest, PassesTheInternalChoiceToEveryProbe) {
  for (bool internal : {false, true}) {
    // A fresh counter each round, so one round's count cannot leak into the next.
    auto seen = std::make_shared<std::atomic<int>>(0);
    options_.force_internal = internal;
    options_.probe = [seen, internal](const std::shared_ptr<SerialDriver>& driver,
                                      bool force_internal) -> std::optional<ConnInfo> {
      // Counts only probes that got the same flag as `force_internal`.
      if (force_internal == internal) ++*seen;
      return ok_record(*driver);
    };
    scan_selected_ports(paths(), options_);
    // All three probes saw the flag, in both rounds.
    EXPECT_EQ(seen->load(), 3) << internal;
  }
}

// A slow probe is abandoned at the deadline: its record is dropped, while it goes on using
// its still open port and ends later on its own.
TEST_F(ScanTest, AbandonsSlowProbeWhichEndsLaterWithoutHarm) {
  // Protocol time on a manual clock: the deadline passes once the scan waited idle briefly.
  util::ScopedClock manual(std::make_shared<util::ManualClock>(0.3));
  const std::string slow = devices_[1]->path();
  auto gate = std::make_shared<Gate>();
  auto wrote = std::make_shared<std::atomic<bool>>(false);
  options_.probe = [slow, gate, wrote](const std::shared_ptr<SerialDriver>& driver,
                                       bool) -> std::optional<ConnInfo> {
    // Only this port's probe is held; the other two return at once.
    if (driver->port() == slow) {
      // After the gate's 30 s default bound the probe gives up with no record.
      if (!gate->wait()) return std::nullopt;
      // Long after the scan returned, the port is still open and usable.
      driver->write(CPU_QUERY_TO_1);
      *wrote = true;
    }
    return ok_record(*driver);
  };

  // Returns at the protocol deadline while the slow probe is still blocked.
  auto records = scan_selected_ports(paths(), options_);
  EXPECT_EQ(ports_of(records), in_text_order({devices_[0]->path(), devices_[2]->path()}));
  EXPECT_TRUE(log_.has(WARNING, "Scanning of port " + slow + " abandoned: Slow."));
  // Still running probes are counted until they end.
  EXPECT_EQ(abandoned_probes(), 1u);

  // Releases the slow probe, which then writes to its port.
  gate->open();
  {
    util::ScopedClock real(std::make_shared<util::SystemClock>());
    // Waited on the system clock, so the bound is real seconds.
    ASSERT_TRUE(wait_for_abandoned_probes(30.0));
  }
  EXPECT_TRUE(wrote->load());
  // The device received the late write, so the port stayed open past the scan.
  EXPECT_TRUE(devices_[1]->wait_for_requests(1));
  // The counter drops once the abandoned probe returns.
  EXPECT_EQ(abandoned_probes(), 0u);
}

TEST_F(ScanTest, ProgramEndsCleanlyWhileAnAbandonedProbeRuns) {
  // Runs the child by re-executing the test binary instead of forking a process that already has
  // device threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        util::ScopedClock manual(std::make_shared<util::ManualClock>(0.3));
        auto never = std::make_shared<Gate>();
        options_.probe = [never](const std::shared_ptr<SerialDriver>& driver,
                                 bool) -> std::optional<ConnInfo> {
          // Never opened in the child, so the probe is still blocked when the child exits.
          never->wait();
          return ok_record(*driver);
        };
        auto records = scan_selected_ports({devices_[0]->path()}, options_);
        std::exit(records.empty() && abandoned_probes() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ScanTest, RefreshOfAbandonedPortHasNoStatus) {
  // With the gate held, the refresh gives up at the deadline instead of waiting for the probe.
  util::ScopedClock manual(std::make_shared<util::ManualClock>(0.3));
  auto gate = std::make_shared<Gate>();
  options_.probe = [gate](const std::shared_ptr<SerialDriver>& driver,
                          bool) -> std::optional<ConnInfo> {
    gate->wait();
    return ok_record(*driver);
  };
  const ConnInfo old{devices_[0]->path(), "A1", ConnStatus::OK, {}};
  // Returns while the probe is still blocked in `gate->wait()`.
  auto fresh = update_port_conn_info(old, options_);
  // Lets the abandoned probe end; the fixture's destructor waits for it.
  gate->open();
  // Only the port is kept: the old serial number "A1" and OK status are not carried over, and
  // status and software are empty.
  EXPECT_EQ(fresh, (ConnInfo{devices_[0]->path(), "", std::nullopt, std::nullopt}));
}

TEST_F(ScanTest, RefreshProbesTheOnePortAgain) {
  options_.probe = [](const std::shared_ptr<SerialDriver>& driver,
                      bool) -> std::optional<ConnInfo> {
    // Returns the probe's own record, NOANSWER with serial number "S1".
    return ConnInfo{driver->port(), "S1", ConnStatus::NOANSWER, {}};
  };
  const ConnInfo old{devices_[2]->path(), "", ConnStatus::OK, {}};
  // The probe's record replaces the old one as is, including the new serial number.
  EXPECT_EQ(update_port_conn_info(old, options_),
            (ConnInfo{devices_[2]->path(), "S1", ConnStatus::NOANSWER, {}}));
}

// Following a device that restarts or comes back: a probe at once, then one a reconnection's
// pause after each unanswered one, until one answers or the deadline; the last starts at it.
TEST_F(ScanTest, AwaitedRefreshProbesUntilTheDeviceAnswersOrTheDeadlinePasses) {
  struct Case {
    const char* name;
    int answering_probe;  // 0: none
    double deadline;      // seconds from the call
    std::vector<double> probes_at;
    // Left empty when the await never got a status.
    std::optional<ConnStatus> status;
  };
  // The wait between an unanswered probe and the next.
  const double pause = nurvbus::timing::RECONNECT_OPEN_PAUSE;
  // "Never answers": probes at 0, pause and 2·pause; the next would come at 3·pause, past the
  // 2.5·pause deadline, so the last probe starts at the deadline. "Deadline already passed": one
  // probe at 0 is still made.
  const std::vector<Case> cases{
      {"answers at once", 1, 10.0, {0.0}, ConnStatus::OK},
      {"answers at the fourth probe", 4, 10.0, {0.0, pause, 2 * pause, 3 * pause}, ConnStatus::OK},
      {"never answers", 0, 2.5 * pause, {0.0, pause, 2 * pause, 2.5 * pause}, ConnStatus::NOANSWER},
      {"deadline already passed", 0, -1.0, {0.0}, ConnStatus::NOANSWER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock per case, so times start again from zero.
    auto clock = std::make_shared<util::ManualClock>();
    util::ScopedClock manual(clock);
    const double start = clock->now();
    auto probes_at = std::make_shared<std::vector<double>>();
    // `c` is captured by reference; it stays valid because the probe runs only inside this
    // iteration's await.
    options_.probe = [&c, clock, start, probes_at](const std::shared_ptr<SerialDriver>& driver,
                                                    bool) -> std::optional<ConnInfo> {
      probes_at->push_back(clock->now() - start);
      // 1-based: the count is at least 1 after the push, so `answering_probe` 0 never matches and
      // every probe stays unanswered.
      if (static_cast<int>(probes_at->size()) == c.answering_probe) return ok_record(*driver);
      return ConnInfo{driver->port(), "", ConnStatus::NOANSWER, {}};
    };
    const ConnInfo old{devices_[0]->path(), "", ConnStatus::OK, {}};
    // The deadline passed in is absolute, in the clock's own time.
    const ConnInfo fresh = await_port_conn_info(old, start + c.deadline, options_);
    EXPECT_EQ(fresh.status, c.status);
    ASSERT_EQ(probes_at->size(), c.probes_at.size());
    for (std::size_t i = 0; i < c.probes_at.size(); ++i) {
      // Probe times on the manual clock should match the schedule to within float error.
      EXPECT_NEAR((*probes_at)[i], c.probes_at[i], 1e-6) << "probe " << i + 1;
    }
  }
}

TEST_F(ScanTest, ScansEveryValidListedPortOnce) {
  const std::uint16_t vid = 0x1234;
  // The first device is listed twice and the second under another vid. Only the first and third
  // may be scanned, each once.
  std::vector<PortInfo> listed{
      {devices_[0]->path(), vid, "Maker", "", "SN0"},
      {devices_[1]->path(), 0x9999, "Other", "", "SN1"},  // not the maker's: not scanned
      {devices_[0]->path(), vid, "Maker", "", "SN0"},
      {devices_[2]->path(), vid, "Maker", "", "SN2"},
  };
  options_.lister = std::make_shared<FixedPortLister>(listed);
  // Only ports listed with this vid are scanned.
  options_.maker_vid = vid;
  auto probed = std::make_shared<ProbeLog>();
  options_.probe = [probed](const std::shared_ptr<SerialDriver>& driver,
                            bool) -> std::optional<ConnInfo> {
    probed->add(driver->port());
    return ok_record(*driver);
  };
  auto records = scan_ports(options_);
  // A multiset, so the duplicated entry would show up as a second probe.
  EXPECT_EQ(probed->get(),
            (std::multiset<std::string>{devices_[0]->path(), devices_[2]->path()}));
  ASSERT_EQ(records.size(), 2u);
  // The driver learnt each adapter's serial number from the listing.
  EXPECT_EQ(records[0].serial_number, records[0].port == devices_[0]->path() ? "SN0" : "SN2");
  EXPECT_TRUE(log_.has(DEBUG, "Starting multi-threaded port scan."));
  // The count is taken after filtering and removing duplicates.
  EXPECT_TRUE(log_.has(DEBUG, "Scanning 2 port(s) reported by driver."));
}

TEST_F(ScanTest, LocalConnectionPicksTheRequestedPortOrFails) {
  const std::uint16_t vid = 0x1234;
  std::vector<PortInfo> listed;
  // Listed without serial numbers; this test needs only the ports.
  for (const auto& p : paths()) listed.push_back({p, vid, "Maker", "", std::nullopt});
  options_.lister = std::make_shared<FixedPortLister>(listed);
  options_.maker_vid = vid;
  options_.probe = [](const std::shared_ptr<SerialDriver>& driver,
                      bool) -> std::optional<ConnInfo> { return ok_record(*driver); };

  auto sorted = paths();
  std::sort(sorted.begin(), sorted.end());
  // With no port and no order, the first port in text order is picked.
  EXPECT_EQ(get_local_connection({}, {}, options_).port, sorted.front());
  EXPECT_EQ(get_local_connection(sorted.back(), {}, options_).port, sorted.back());

  auto by_name_descending = [](const ConnInfo& a, const ConnInfo& b) { return a.port > b.port; };
  // The order picks which record wins: descending names give the last port.
  EXPECT_EQ(get_local_connection({}, by_name_descending, options_).port, sorted.back());

  auto by_name = [](const ConnInfo& a, const ConnInfo& b) { return a.port < b.port; };
  struct Case {
    std::optional<std::string> port;
    ConnInfoOrder order;
    std::vector<PortInfo> listing;
    std::string message;
  };
  // Empty listing: nothing found. Unlisted port: no connection there. A listed port with
  // `by_name`: the order puts `sorted.front()` first, so asking for `sorted.back()` fails.
  const std::vector<Case> failures{
      {std::nullopt, {}, {}, "No local connection."},
      {"/dev/nothing", {}, listed, "No connection on /dev/nothing."},
      // An order that puts another port first.
      {sorted.back(), by_name, listed, "No connection on " + sorted.back() + "."},
  };
  for (const auto& c : failures) {
    // Each case brings its own listing.
    options_.lister = std::make_shared<FixedPortLister>(c.listing);
    try {
      get_local_connection(c.port, c.order, options_);
      // Reached only when no `PortError` was thrown.
      ADD_FAILURE() << c.message;
    } catch (const PortError& e) {
      EXPECT_STREQ(e.what(), c.message.c_str());
    }
  }
}

namespace nb = gen::nurvbus3c;

// Operating modes written into the simulated MCU and looked for in `mode_changes()`.
constexpr int IDLE = 0, CONTACT = 1, RESET = 255;
// Request codes for the two version queries, whose handlers are silenced below.
constexpr std::uint16_t GET_VERSION1 = 0x0004, GET_VERSION2 = 0x000A;
// A main MCU at address 1, or an I/O-board chain whose head answers at 253.
devsim::Profile main_mcu() {
  devsim::Profile p;
  p.mcus = {mcu(1, 0x20)};
  return p;
}
devsim::Profile ioboard_chain() {
  devsim::Profile p;
  p.mcus = {mcu(1, 0), mcu(253, 0)};
  return p;
}

// One simulated device with firmware, probed by the real probe.
class ExamineTest : public revoziz::testing::SimulatedDeviceTest {
 protected:
  explicit ExamineTest(devsim::Profile profile = main_mcu())
      : SimulatedDeviceTest(std::move(profile)) {}

  // The listing gives the driver serial number "SN7", which the records must carry.
  std::shared_ptr<SerialDriver> open_driver() {
    SerialDriver::Options options;
    options.lister = std::make_shared<FixedPortLister>(
        std::vector<PortInfo>{{device_.path(), 0x1234, "Maker", "", "SN7"}});
    return std::make_shared<SerialDriver>(device_.path(), options);
  }

  void set_version(devsim::Version version) {
    // Edits `version2` of the MCU at address 1.
    sim_.edit(1, [&](devsim::McuData& d) { d.version2 = version; });
  }

  LogCapture log_{"revoziz.comm.scan", DEBUG};
};

TEST_F(ExamineTest, RepeaterIsResetAndOtherDevicesLeftIdle) {
  struct Case {
    char letter;
    id::ProductFamily family;
    int exit_mode;
  };
  // Letter 'G' must give the REPEATER family and end in RESET. 'A' gives ZV_TX and leaves the MCU
  // in IDLE.
  const std::vector<Case> cases{
      {'G', id::ProductFamily::REPEATER, RESET},
      {'A', id::ProductFamily::ZV_TX, IDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    // Puts the MCU back in IDLE, so one case's exit mode does not carry over into the next.
    sim_.edit(1, [](devsim::McuData& d) { d.op_mode = IDLE; });
    set_version(devsim::Version{650, 50, 4, 0, c.letter});
    // Counts earlier mode changes, so only this case's change is checked.
    const std::size_t before = sim_.mode_changes().size();
    // False: the probe may try the external route first.
    auto record = examine_port(open_driver(), false);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->status, ConnStatus::OK);
    EXPECT_EQ(record->serial_number, "SN7");
    ASSERT_TRUE(record->sw.has_value());
    EXPECT_EQ(record->sw->kvid().str(), "SW0650-50v04");
    EXPECT_EQ(record->sw->family(), c.family);
    const auto changes = mode_changes();
    ASSERT_EQ(changes.size(), before + 1);
    // A (address, mode) pair: the last change sets the MCU at address 1 to this case's exit mode.
    EXPECT_EQ(changes.back(), (std::pair<int, int>{1, c.exit_mode}));
    EXPECT_TRUE(log_.has_prefix(util::logging::INFO, "Examined port " + device_.path() + " in "));
    // The last INFO line ends with the elapsed time and the status.
    EXPECT_TRUE(log_.messages(util::logging::INFO).back().ends_with(" s: OK."));
  }
}

TEST_F(ExamineTest, UnansweredIdentityIsNoAnswer) {
  // The device connects, then keeps silent about its firmware.
  for (auto code : {GET_VERSION1, GET_VERSION2}) {
    device_.on(code, [](devsim::Device&, const devsim::McuProfile&,
                        const devsim::Frame&) -> std::optional<devsim::Reply> {
      // Returning no reply keeps the device silent for this code while other requests still get
      // answers.
      return std::nullopt;
    });
  }
  expect_silence();
  auto record = examine_port(open_driver(), false);
  ASSERT_TRUE(record.has_value());
  // The device connected but never named its firmware, so the status is NOANSWER rather than
  // ERROR.
  EXPECT_EQ(record->status, ConnStatus::NOANSWER);
  EXPECT_FALSE(record->sw.has_value());
  const std::string port = device_.path();
  EXPECT_TRUE(log_.has(DEBUG, "No external Korvant interface MCU on port " + port +
                                  ": No answer."));
  // The internal route was tried as well after the external one failed.
  EXPECT_TRUE(log_.has_prefix(DEBUG, "No internal Korvant MCU on port " + port + ": "));
}

TEST_F(ExamineTest, SilentPortIsErrorOnBothRoutes) {
  // Not even the handshake is answered.
  device_.inject(devsim::faults::no_reply(), 100000);
  expect_silence();
  auto driver = open_driver();
  auto record = examine_port(driver, false);
  ASSERT_TRUE(record.has_value());
  // Unlike the case above, the handshake failed, which makes the status ERROR.
  EXPECT_EQ(record->status, ConnStatus::ERROR);
  const std::string port = device_.path();
  EXPECT_TRUE(log_.has(DEBUG, "No external Korvant interface MCU on port " + port +
                                  ": Failed to connect."));
  EXPECT_TRUE(log_.has(DEBUG, "No internal Korvant MCU on port " + port + ": Failed to connect."));
  EXPECT_TRUE(log_.messages(util::logging::INFO).back().ends_with(" s: ERROR."));
}

class ExamineIoBoardTest : public ExamineTest {
 protected:
  // The chain setting applies to the MCU at address 1.
  ExamineIoBoardTest() : ExamineTest(ioboard_chain()) { sim_.set_ioboard_chain(1); }
};

TEST_F(ExamineIoBoardTest, InternalOnlyFindsTheBoardAndResetsIt) {
  // An I/O board's main CPU: its family comes from its project.
  set_version(devsim::Version{745, 6, 3, 0, 0});
  sim_.edit(1, [](devsim::McuData& d) { d.op_mode = CONTACT; });
  // True: only the internal route is tried.
  auto record = examine_port(open_driver(), true);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, ConnStatus::OK);
  ASSERT_TRUE(record->sw.has_value());
  EXPECT_EQ(record->sw->family(), id::ProductFamily::ZV_IO);
  // The board was moved once, to RESET, and left there.
  EXPECT_EQ(mode_changes(), (std::vector<std::pair<int, int>>{{1, RESET}}));
  // No attempt from outside was made.
  EXPECT_FALSE(log_.has_prefix(DEBUG, "No external"));
}

TEST(ConnInfo, PrintsTypeAndPort) {
  EXPECT_EQ((ConnInfo{"COM3", "", {}, {}}).str(), "<ConnInfo: COM3>");
  EXPECT_EQ(to_string(ConnStatus::NOANSWER), "NOANSWER");
  // Pins the status's numeric value.
  EXPECT_EQ(static_cast<int>(ConnStatus::ERROR), 3);
}

TEST(CharacterizeSoftware, JoinsPortFamilyAndCode) {
  struct Case {
    std::optional<id::ProductFamily> family;
    std::string kvid;
    std::string sep;
    std::string expected;
  };
  // With no family given, the family name comes from the code when it can be placed ("Repeater"
  // for the third code) and "unknown family" otherwise.
  const std::vector<Case> cases{
      {id::ProductFamily::ZV_TX, "SW0650-50v04", " | ", "COM3 | ZV-TX | SW0650-50v04"},
      {std::nullopt, "SW0650-50v04", "/", "COM3/unknown family/SW0650-50v04"},
      {std::nullopt, "SW0716-01v02", " | ", "COM3 | Repeater | SW0716-01v02"},
  };
  for (const auto& c : cases) {
    ConnInfo conn{"COM3", "", ConnStatus::OK, id::SoftwareInfo(id::KVID::from_str(c.kvid),
                                                                c.family)};
    EXPECT_EQ(characterize_software(conn, c.sep), c.expected);
  }
  // A record without software info cannot be described, so the call throws `ValueError`. This call
  // also uses the default separator.
  EXPECT_THROW(characterize_software(ConnInfo{"COM3", "", ConnStatus::ERROR, {}}),
               builtin::ValueError);
}

}  // namespace
}  // namespace revoziz::comm
