// Scans the serial ports, keeps the devices found and the current one, and fills the window's
// device list. Lives in the work thread as a child of the main worker.
#pragma once

#include <vector>

#include <QString>

#include "belvik/workers/base_worker.hpp"
#include "revoziz/comm/scan.hpp"

namespace belvik::workers {

class ConnWorker : public BaseCommonWorker {
  Q_OBJECT
  Q_PROPERTY(int connections_count READ connections_count)

 public:
  explicit ConnWorker(BaseMainWorker& main, revoziz::comm::ScanOptions scan_options = {});

  // The entry at conn_index, or null when the list is empty (or the index lies outside it).
  const revoziz::comm::ConnInfo* curr_conn() const;
  int connections_count() const { return static_cast<int>(conns.size()); }
  // Probes the current port until its device answers or `deadline` (injectable clock) passes,
  // then makes the list say what a scan would: the fresh entry, or none for a port whose device
  // never answered.
  void follow_curr_conn(double deadline);

  // Connections with status OK from the last scan, in port-name order.
  std::vector<revoziz::comm::ConnInfo> conns;
  int conn_index = 0;

 public Q_SLOTS:
  void do_scan();
  void emit_conn_strs();
  void emit_conn_index();
  void recieve_conn_index(int index);
  void update_curr_conn();

 Q_SIGNALS:
  void conn_str_(const QString& text);
  void clear_connection_strings_();
  void conn_index_(int index);
  // The port of a newly chosen connection; the program connects nothing to it.
  void conn_port_(const QString& port);
  void connected_state_on_();
  void connected_state_off_();

 private:
  // Puts `fresh` in place of the current entry and refills the list on that index.
  void show_curr_conn(revoziz::comm::ConnInfo fresh);
  // Tells whether any device is listed, as after a scan.
  void emit_connected_state();

  revoziz::comm::ScanOptions scan_options_;
};

}  // namespace belvik::workers
