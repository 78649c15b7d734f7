/*
 * Keeps the scanned device list and the current index in step with the window. do_scan refills
 * conns and picks again the port chosen before. update_curr_conn and follow_curr_conn refresh the
 * current entry in place. Each change goes out as a cleared-then-refilled list of strings,
 * followed by the index or by the connected state. Every read of the current entry goes through
 * curr_conn, which gives null for an index outside the list.
 */
#include "belvik/workers/conn_worker.hpp"

#include <string>
#include <utility>

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace belvik::workers {

namespace {

revoziz::util::logging::Logger& log() {
  static auto& logger = revoziz::util::logging::module_logger("belvik.workers.conn");
  return logger;
}

// A scan lists only the ports whose device answered with its firmware.
bool listed(const revoziz::comm::ConnInfo& conn) {
  // A port with OK status whose sw tests false is dropped as well.
  return conn.status == revoziz::comm::ConnStatus::OK && conn.sw;
}

}  // namespace

ConnWorker::ConnWorker(BaseMainWorker& main_worker, revoziz::comm::ScanOptions scan_options)
    : BaseCommonWorker(main_worker), scan_options_(std::move(scan_options)) {}

const revoziz::comm::ConnInfo* ConnWorker::curr_conn() const {
  if (conn_index < 0 || conn_index >= connections_count()) return nullptr;
  return &conns[static_cast<std::size_t>(conn_index)];
}

void ConnWorker::do_scan() {
  guarded(log(), [this] {
    const auto* current = curr_conn();
    // The port name is copied before conns is replaced, because current points into the old
    // vector.
    const std::string remembered = current ? current->port : std::string();

    Q_EMIT main.state_work_on_();
    main.emit_feedback("Scanning");
    std::vector<revoziz::comm::ConnInfo> found;
    for (auto& conn : revoziz::comm::scan_ports(scan_options_)) {
      if (listed(conn)) found.push_back(std::move(conn));
    }
    conns = std::move(found);

    main.emit_feedback("Scan completed");
    emit_conn_strs();
    Q_EMIT main.state_work_off_();
    emit_connected_state();

    // Without a remembered port, or when it is gone from the new list, conn_index keeps its old
    // value and no index is sent.
    if (remembered.empty()) return;
    for (std::size_t i = 0; i < conns.size(); ++i) {
      if (conns[i].port != remembered) continue;
      conn_index = static_cast<int>(i);
      Q_EMIT conn_index_(conn_index);
      return;
    }
  });
}

void ConnWorker::emit_conn_strs() {
  Q_EMIT clear_connection_strings_();
  if (conns.empty()) {
    Q_EMIT conn_str_("No connected devices");
    return;
  }
  for (const auto& conn : conns) Q_EMIT conn_str_(to_qstring(revoziz::comm::characterize_software(conn)));
}

void ConnWorker::emit_conn_index() { Q_EMIT conn_index_(conn_index); }

void ConnWorker::recieve_conn_index(int index) {
  conn_index = index;
  if (const auto* conn = curr_conn()) Q_EMIT conn_port_(to_qstring(conn->port));
}

void ConnWorker::update_curr_conn() {
  const auto* conn = curr_conn();
  if (conn == nullptr) return;
  auto fresh = revoziz::comm::update_port_conn_info(*conn, scan_options_);
  // A port that no longer answers leaves the old entry untouched here, unlike follow_curr_conn.
  if (listed(fresh)) show_curr_conn(std::move(fresh));
}

void ConnWorker::follow_curr_conn(double deadline) {
  const auto* conn = curr_conn();
  if (conn == nullptr) return;
  auto fresh = revoziz::comm::await_port_conn_info(*conn, deadline, scan_options_);
  if (listed(fresh)) {
    show_curr_conn(std::move(fresh));
    return;
  }
  // Never the entry from before: a scan would not list the port now. As after a scan that lost
  // the current port, the device list picks the current entry again.
  conns.erase(conns.begin() + conn_index);
  emit_conn_strs();
  emit_connected_state();
}

void ConnWorker::show_curr_conn(revoziz::comm::ConnInfo fresh) {
  // Both callers got a non-null curr_conn just before, so conn_index lies inside conns here.
  conns[static_cast<std::size_t>(conn_index)] = std::move(fresh);
  emit_conn_strs();
  emit_conn_index();
}

void ConnWorker::emit_connected_state() {
  if (!conns.empty()) {
    Q_EMIT connected_state_on_();
    return;
  }
  // The warning is logged each time an empty list is reported, not only once.
  log().warning("No device found. Please connect one, power it on, and try again.");
  Q_EMIT connected_state_off_();
}

}  // namespace belvik::workers
