// Probing every serial port that can lead to one of the maker's devices, all at once, and
// recording for each what answered there. One probe thread per opened port; the scan waits for
// them against one common deadline and leaves a slow probe to finish on its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/comm/nurvbus/timing.hpp"
#include "revoziz/comm/port_listing.hpp"
#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/id/software_info.hpp"

namespace revoziz::comm {

// The outcome of probing one port.
enum class ConnStatus : int {
  OK = 0,        // a device answered and its firmware identity is known
  NOANSWER = 1,  // connected, but the identity query went unanswered
  BUSY = 2,      // another process holds the port's lock
  ERROR = 3,     // the port could not be opened, or no connection could be made
};

std::string_view to_string(ConnStatus status) noexcept;

// A known path to a possibly unknown device; a plain value, not a live session.
struct ConnInfo {
  std::string port;
  std::string serial_number;
  std::optional<ConnStatus> status;
  std::optional<id::SoftwareInfo> sw;

  // <ConnInfo: COM3>
  std::string str() const;
  bool operator==(const ConnInfo& other) const;
};

// Probes one opened port and returns its record; an exception ends the probe without one.
// It runs on its own thread and may outlive the scan that started it, so whatever it captures
// must be owned by it (values or shared pointers). The driver is the probe's to use and to
// close; it stays alive as long as the probe runs.
using PortProbe =
    std::function<std::optional<ConnInfo>(const std::shared_ptr<SerialDriver>& driver,
                                          bool force_internal)>;

// Opens a port for probing; raises as SerialDriver's constructor does.
using ProbeDriverFactory = std::function<std::shared_ptr<SerialDriver>(const std::string& port)>;

// Probes one opened port as a scan does: from outside through the main MCU, then, when that
// fails or only internal MCUs are wanted, as internal MCUs or an I/O board reached directly.
// A repeater or an I/O board is left with a reset, anything else defused. Communication
// failures become the record's status; other failures pass on.
std::optional<ConnInfo> examine_port(const std::shared_ptr<SerialDriver>& driver,
                                     bool force_internal);

struct ScanOptions {
  bool force_internal = false;
  // Seconds of the injectable clock that all probes of one scan share.
  double timeout = nurvbus::timing::SCAN_DEADLINE;
  // Empty: `examine_port`.
  PortProbe probe;
  // Empty: a driver at 115200 baud that looks serial numbers up in `lister`.
  ProbeDriverFactory open_driver;
  // Where ports are listed and serial numbers looked up; null: the default lister.
  std::shared_ptr<PortLister> lister;
  // The maker's USB vendor id for choosing ports; none: the deployed one.
  std::optional<std::uint16_t> maker_vid;
};

// One record per valid port (listed once each) that was probed in time or failed to open,
// sorted by port name in plain text order.
std::vector<ConnInfo> scan_ports(const ScanOptions& options = {});
// The same for the given port names.
std::vector<ConnInfo> scan_selected_ports(const std::vector<std::string>& ports,
                                          const ScanOptions& options = {});
// A fresh record for the port of `conninfo`; without status or software when its probe was
// abandoned.
ConnInfo update_port_conn_info(const ConnInfo& conninfo, const ScanOptions& options = {});
// Probes the port of `conninfo` again and again, as `update_port_conn_info` does, until a probe
// finds a device that answers (status OK) or `deadline` (injectable clock) has passed, pausing
// between probes as a reconnection pauses between opens: a device that restarts, or an adapter
// plugged in again, is met once it is back. Probes at least once; returns the last record.
ConnInfo await_port_conn_info(const ConnInfo& conninfo, double deadline,
                              const ScanOptions& options = {});

// Orders records for `get_local_connection`: true when `a` goes before `b`.
using ConnInfoOrder = std::function<bool(const ConnInfo& a, const ConnInfo& b)>;

// Scans and returns the first record by `order` (by default the requested port first, then by
// port name), whatever its status. PortError "No local connection." without records, "No
// connection on {port}." when the requested port is not the first.
ConnInfo get_local_connection(std::optional<std::string> port = {}, ConnInfoOrder order = {},
                              const ScanOptions& options = {});

// The port, the family's text (or "unknown family") and the software's code, joined by `sep`.
// ValueError when the record has no software.
std::string characterize_software(const ConnInfo& conn, std::string_view sep = " | ");

// Probes abandoned by a scan and still running.
std::size_t abandoned_probes();
// Waits on the injectable clock until no abandoned probe runs; false when some still do after
// `timeout` seconds.
bool wait_for_abandoned_probes(double timeout);

}  // namespace revoziz::comm
