/*
 * Finds which serial ports lead to a responding device by probing them in parallel. scan_ports
 * lists the valid ports and hands them to scan_selected_ports. That function opens a driver per
 * port on the calling thread, turns open failures into BUSY or ERROR records, and runs the probe
 * (examine_port unless the options give another) on one thread per opened port. Results meet in a
 * ScanShared block until one common deadline. Probes still running then are detached and counted
 * in a process-wide tally, which program exit waits on for up to EXIT_GRACE seconds.
 */
#include "revoziz/comm/scan.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/specs.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/clock.hpp"

namespace revoziz::comm {
namespace {

util::logging::Logger& logger() {
  static util::logging::Logger& log = util::logging::module_logger("revoziz.comm.scan");
  return log;
}

// How long the end of the program waits for abandoned probes: their own protocol time-outs
// end them within a few seconds.
constexpr double EXIT_GRACE = 5.0;

// Probes that a scan gave up on. Never destroyed, so a probe that ends during the program's
// exit still finds it.
struct AbandonedProbes {
  std::mutex mutex;
  std::condition_variable ended;
  // Counts detached probes that have not ended yet; the scanner raises it and each such probe
  // lowers it as it finishes.
  std::size_t running = 0;
};

AbandonedProbes& abandoned() {
  static auto* probes = new AbandonedProbes;  // intentionally never freed
  return *probes;
}

void wait_at_exit() { wait_for_abandoned_probes(EXIT_GRACE); }

void register_exit_wait() {
  // The static initializer runs once even with concurrent scans, so the exit wait is registered at
  // most once, and only after a first abandonment.
  static const bool registered = [] {
    std::atexit(wait_at_exit);
    return true;
  }();
  (void)registered;
}

// What the scanning thread shares with its probes; each probe holds it, so a late delivery
// always lands in live memory.
struct ScanShared {
  explicit ScanShared(std::size_t n) : done(n, false) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ConnInfo> results;
  // One flag per entry of the port list, indexed like that list, including ports that never got a
  // thread.
  std::vector<bool> done;
  bool closed = false;  // the scan returned: later records are dropped
};

void name_thread(const std::string& port) {
  // The kernel keeps 15 characters; the end of a device path tells ports apart.
  std::string name = port.size() > 15 ? port.substr(port.size() - 15) : port;
  ::pthread_setname_np(::pthread_self(), name.c_str());
}

void run_probe(std::shared_ptr<ScanShared> shared, std::size_t index,
               std::shared_ptr<SerialDriver> driver, std::shared_ptr<const PortProbe> probe,
               bool force_internal) {
  const std::string port = driver->port();
  name_thread(port);
  std::optional<ConnInfo> record;
  try {
    // Exceptions from the probe are only logged. The port then contributes no record but is still
    // marked done, so the scan does not wait on it.
    record = (*probe)(driver, force_internal);
  } catch (const std::exception& e) {
    // The port goes missing from the scan; the program carries on.
    logger().warning("Scanning of port {} failed: {}", port, e.what());
  }
  // The port closes before the probe counts as ended.
  driver.reset();
  probe.reset();
  bool was_abandoned = false;
  {
    // Reading closed under the same lock that marks done pairs with the scanner: a probe counts
    // itself abandoned exactly when the scanner counted it as slow, so each decrement of running
    // matches an increment.
    std::lock_guard lock(shared->mutex);
    if (record && !shared->closed) shared->results.push_back(std::move(*record));
    shared->done[index] = true;
    was_abandoned = shared->closed;
  }
  shared->changed.notify_all();
  if (was_abandoned) {
    auto& probes = abandoned();
    {
      std::lock_guard lock(probes.mutex);
      --probes.running;
    }
    probes.ended.notify_all();
  }
}

std::shared_ptr<PortLister> lister_of(const ScanOptions& options) {
  return options.lister ? options.lister : default_port_lister();
}

std::shared_ptr<SerialDriver> open_probe_driver(const std::string& port,
                                                const ScanOptions& options) {
  if (options.open_driver) return options.open_driver(port);
  SerialDriver::Options driver_options;
  driver_options.baudrate = nurvbus::timing::SCAN_BAUDRATE;
  driver_options.lister = lister_of(options);
  return std::make_shared<SerialDriver>(port, std::move(driver_options));
}

// Only these two families get their exit action set to RESET when probed.
bool ends_with_reset(const id::SoftwareInfo& sw) {
  return sw.family() == id::ProductFamily::REPEATER || sw.family() == id::ProductFamily::ZV_IO;
}

void sort_by_port(std::vector<ConnInfo>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ConnInfo& a, const ConnInfo& b) { return a.port < b.port; });
}

}  // namespace

std::string_view to_string(ConnStatus status) noexcept {
  switch (status) {
    case ConnStatus::OK:
      return "OK";
    case ConnStatus::NOANSWER:
      return "NOANSWER";
    case ConnStatus::BUSY:
      return "BUSY";
    case ConnStatus::ERROR:
      return "ERROR";
  }
  // Reached only for a value outside the named enumerators.
  return "UNKNOWN";
}

std::string ConnInfo::str() const { return fmt::format("<ConnInfo: {}>", port); }

bool ConnInfo::operator==(const ConnInfo& other) const {
  if (port != other.port || serial_number != other.serial_number || status != other.status) {
    return false;
  }
  if (sw.has_value() != other.sw.has_value()) return false;
  // Software of different projects does not compare; equal records have the same code.
  return !sw || (sw->same_code(*other.sw) && sw->family() == other.sw->family() &&
                 sw->blob_type() == other.sw->blob_type());
}

std::optional<ConnInfo> examine_port(const std::shared_ptr<SerialDriver>& driver,
                                     bool force_internal) {
  auto clock = util::clock();
  const double start = clock->now();
  const std::string port = driver->port();
  logger().debug("Examining port {}.", port);
  // Starts as NOANSWER, with the driver's serial number or an empty string when the driver has
  // none.
  ConnInfo record{port, driver->serial_number().value_or(""), ConnStatus::NOANSWER, {}};

  nurvbus::PersistentCommState pstate;
  pstate.port = port;
  pstate.timeout_unconnected = nurvbus::timing::SCAN_TIMEOUT_UNCONNECTED;
  pstate.timeout_connected = nurvbus::timing::SCAN_TIMEOUT_CONNECTED;
  pstate.n_attempts = nurvbus::timing::SCAN_ATTEMPTS;
  pstate.external = !force_internal;
  nurvbus::Communicator communicator(std::move(pstate));

  nurvbus::ConnectOptions options;
  options.driver = driver.get();
  // Baud rate negotiation and interface queries are switched off. The driver is borrowed by raw
  // pointer and kept alive by the caller's shared_ptr.
  options.negotiate_baudrate = false;
  options.query_interfaces = false;

  // One route; false when it is excluded.
  auto attempt = [&](const char* what) {
    try {
      communicator.communicate(
          [&](nurvbus::Session& session) {
            // OK is set as soon as the session callback runs; if reading the version then fails,
            // the catch below overwrites it.
            record.status = ConnStatus::OK;
            auto sw = session.get_fw_version();
            if (ends_with_reset(sw)) session.vstate().on_exit = nurvbus::OnExit::RESET;
            record.sw = std::move(sw);
          },
          options);
      return true;
    } catch (const GotNoReply&) {
      logger().debug("No {} on port {}: No answer.", what, port);
      record.status = ConnStatus::NOANSWER;
    } catch (const CommunicationError& e) {
      logger().debug("No {} on port {}: {}", what, port, e.what());
      record.status = ConnStatus::ERROR;
    }
    // Clears any software kept by an earlier route, so a failed attempt never reports an identity
    // it did not read.
    record.sw.reset();
    return false;
  };

  bool found = false;
  if (!force_internal) found = attempt("external Korvant interface MCU");
  if (!found) {
    // Worked cases: external NOANSWER then internal ERROR gives NOANSWER, and external ERROR then
    // internal NOANSWER gives NOANSWER. With force_internal, only the internal result counts.
    const auto outside = record.status;
    communicator.pstate.external = false;
    // A device that connected from outside but kept its identity stays NOANSWER when the
    // internal route cannot even connect.
    if (!attempt("internal Korvant MCU") && !force_internal &&
        outside == ConnStatus::NOANSWER && record.status == ConnStatus::ERROR) {
      record.status = outside;
    }
  }
  logger().info("Examined port {} in {:.2f} s: {}.", port, clock->now() - start,
                to_string(*record.status));
  return record;
}

std::vector<ConnInfo> scan_selected_ports(const std::vector<std::string>& ports,
                                          const ScanOptions& options) {
  auto clock = util::clock();
  // A negative time-out counts as zero, and the scan then collects only the probes that have
  // already finished when checked.
  const double deadline = clock->now() + std::max(0.0, options.timeout);
  // One probe object, const and shared by every thread.
  auto probe = std::make_shared<const PortProbe>(options.probe ? options.probe
                                                               : PortProbe(examine_port));
  auto shared = std::make_shared<ScanShared>(ports.size());

  std::vector<ConnInfo> failed;
  std::vector<std::pair<std::size_t, std::thread>> threads;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string& port = ports[i];
    std::shared_ptr<SerialDriver> driver;
    try {
      // Drivers are opened one after another on the calling thread; only the probing runs in
      // parallel.
      driver = open_probe_driver(port, options);
    } catch (const builtin::BlockingIOError&) {
      logger().info("Failed to scan port {}: Busy.", port);
      failed.push_back(ConnInfo{port, {}, ConnStatus::BUSY, {}});
      continue;
    } catch (const PortError&) {
      logger().info("Failed to scan port {}: Error on port.", port);
      failed.push_back(ConnInfo{port, {}, ConnStatus::ERROR, {}});
      continue;
    } catch (const builtin::OSError&) {
      // A file that is no terminal, say: unopenable all the same.
      logger().info("Failed to scan port {}: Error on port.", port);
      failed.push_back(ConnInfo{port, {}, ConnStatus::ERROR, {}});
      continue;
    }
    try {
      threads.emplace_back(i, std::thread(run_probe, shared, i, driver, probe,
                                          options.force_internal));
    } catch (const std::system_error& e) {
      // No thread to probe with: the port closes again and counts as unusable.
      logger().warning("Failed to scan port {}: {}", port, e.what());
      failed.push_back(ConnInfo{port, driver->serial_number().value_or(""), ConnStatus::ERROR, {}});
    }
  }

  std::vector<ConnInfo> results;
  {
    std::unique_lock lock(shared->mutex);
    for (auto& [index, thread] : threads) {
      const std::size_t i = index;
      // Every wait uses the same deadline, so the total wait is bounded by that deadline rather
      // than by the time-out times the number of ports. Ports that are already done pass at once.
      clock->wait_until(shared->changed, lock, deadline, [&] { return bool(shared->done[i]); });
    }
    std::size_t slow = 0;
    for (auto& [index, thread] : threads) {
      if (!shared->done[index]) {
        logger().warning("Scanning of port {} abandoned: Slow.", ports[index]);
        ++slow;
      }
    }
    // register_exit_wait comes before the increment, so a count still left at exit always has a
    // waiter.
    if (slow > 0) {
      register_exit_wait();
      std::lock_guard probes_lock(abandoned().mutex);
      abandoned().running += slow;
    }
    shared->closed = true;
    // The results are copied while the lock is held; records from probes that end later are
    // discarded because closed is now true.
    results = shared->results;
    for (auto& [index, thread] : threads) {
      if (!shared->done[index]) thread.detach();
    }
  }
  // The rest have delivered and are only returning.
  for (auto& [index, thread] : threads) {
    // Detached threads are no longer joinable and are skipped; the rest are joined here.
    if (thread.joinable()) thread.join();
  }
  logger().debug("Finished multi-threaded port scan.");
  results.insert(results.end(), std::make_move_iterator(failed.begin()),
                 std::make_move_iterator(failed.end()));
  // This is plain string order, not natural order: /dev/ttyUSB10 sorts before /dev/ttyUSB2, and
  // the failed records mix in by port name.
  sort_by_port(results);
  return results;
}

std::vector<ConnInfo> scan_ports(const ScanOptions& options) {
  logger().debug("Starting multi-threaded port scan.");
  auto lister = lister_of(options);
  auto vid = options.maker_vid ? options.maker_vid : specs::usb_vid_hestrel();
  std::vector<std::string> ports;
  // Duplicate names are dropped, keeping the first occurrence and the listed order.
  for (auto& port : get_valid_ports(*lister, vid)) {
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  logger().debug("Scanning {} port(s) reported by driver.", ports.size());
  return scan_selected_ports(ports, options);
}

ConnInfo update_port_conn_info(const ConnInfo& conninfo, const ScanOptions& options) {
  auto records = scan_selected_ports({conninfo.port}, options);
  for (auto& record : records) {
    if (record.port == conninfo.port) return record;
  }
  // Returned with no status when the scan yielded no record for this port: the probe returned
  // nothing, threw, or was abandoned at the deadline.
  return ConnInfo{conninfo.port, {}, {}, {}};
}

ConnInfo await_port_conn_info(const ConnInfo& conninfo, double deadline,
                              const ScanOptions& options) {
  auto clock = util::clock();
  // Each round is a full single-port scan using options.timeout. With the deadline 2.5 s away and
  // instant probes, it probes, sleeps 1 s, probes, sleeps 1 s, probes, sleeps 0.5 s and probes
  // once more before giving up.
  for (;;) {
    ConnInfo fresh = update_port_conn_info(conninfo, options);
    if (fresh.status == ConnStatus::OK) return fresh;
    const std::string_view status = fresh.status ? to_string(*fresh.status) : "no status";
    const double left = deadline - clock->now();
    if (left <= 0) {
      logger().info("Port {} did not answer in time: {}.", conninfo.port, status);
      return fresh;
    }
    logger().debug("Port {} not answering yet: {}.", conninfo.port, status);
    // The last probe starts at the deadline, not a pause past it.
    clock->sleep(std::min(nurvbus::timing::RECONNECT_OPEN_PAUSE, left));
  }
}

ConnInfo get_local_connection(std::optional<std::string> port, ConnInfoOrder order,
                              const ScanOptions& options) {
  auto records = scan_ports(options);
  if (!order) {
    // The default order puts the requested port first, then sorts by port name.
    order = [port](const ConnInfo& a, const ConnInfo& b) {
      const bool a_requested = port && a.port == *port;
      const bool b_requested = port && b.port == *port;
      if (a_requested != b_requested) return a_requested;
      return a.port < b.port;
    };
  }
  std::stable_sort(records.begin(), records.end(), order);
  if (records.empty()) throw PortError("No local connection.");
  // The front record is returned whatever its status; a requested port absent from the scan fails
  // here even when other ports answered.
  if (port && records.front().port != *port) {
    throw PortError(fmt::format("No connection on {}.", *port));
  }
  return records.front();
}

std::string characterize_software(const ConnInfo& conn, std::string_view sep) {
  if (!conn.sw) {
    throw builtin::ValueError(fmt::format("No software known on port {}.", conn.port));
  }
  const auto& family = conn.sw->family();
  std::string family_text = family ? std::string(family->text()) : std::string("unknown family");
  // Produces the port, the family text and the kvid string joined by sep, using "unknown family"
  // when the family is empty.
  return fmt::format("{}{}{}{}{}", conn.port, sep, family_text, sep, conn.sw->kvid().str());
}

std::size_t abandoned_probes() {
  auto& probes = abandoned();
  std::lock_guard lock(probes.mutex);
  return probes.running;
}

bool wait_for_abandoned_probes(double timeout) {
  auto& probes = abandoned();
  auto clock = util::clock();
  std::unique_lock lock(probes.mutex);
  // Returns true once no abandoned probe is running and false when the timeout passes first; the
  // wait goes through util::clock().
  return clock->wait_until(probes.ended, lock, clock->now() + timeout,
                           [&] { return probes.running == 0; });
}

}  // namespace revoziz::comm
