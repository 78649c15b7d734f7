// The window's back end: start-up, analysis with or without a file, flashing, the wizard and
// the automatic choice of the connection that matches a file. Lives in the work thread and runs
// one request at a time; reports back only through signals.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "belvik/workers/base_worker.hpp"
#include "belvik/workers/conn_worker.hpp"
#include "belvik/workers/login_worker.hpp"
#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/scan.hpp"
#include "revoziz/flashing/event/words.hpp"
#include "revoziz/flashing/schedule/schedule.hpp"

namespace belvik::workers {

// The main worker's logger, "belvik.workers.main"; a flash's progress writes its steps there too.
revoziz::util::logging::Logger& main_worker_log();

struct MainWorkerOptions {
  // The client id of the login worker.
  std::string client_id = "SW0650-50";
  // Where the wizard looks for files; empty: "flashable/recent" below the cache root.
  std::filesystem::path recent_folder;
  // How the connection worker scans.
  revoziz::comm::ScanOptions scan;
};

class MainWorker : public BaseMainWorker {
  Q_OBJECT

 public:
  explicit MainWorker(MainWorkerOptions options = {}, QObject* parent = nullptr);
  ~MainWorker() override;

  // `evaluate_plan` with its verdicts logged at WARNING on this worker's logger.
  static const revoziz::flashing::schedule::Evaluator& evaluator();
  // The overrides of a request; with `allow_redundant` the two redundancy flags too.
  static revoziz::flashing::event::Overrides overrides(bool allow_redundant);
  // FLASH_BOOTLOADER alone.
  static revoziz::flashing::event::Behaviours behaviours();

  // Children: they live in this worker's thread.
  LoginWorker* worker_login;
  ConnWorker* worker_conn;
  // The communicator of the current device; none until the first refresh.
  std::unique_ptr<revoziz::comm::nurvbus::Communicator> com;

 public Q_SLOTS:
  void do_init();
  void do_analyze(const QString& filepath, bool reset_settings, bool allow_redundant);
  void do_flash(const QString& filepath, bool reset_settings, bool allow_redundant);
  void do_recommend();
  void do_auto_select_conn(const QString& filepath);

 Q_SIGNALS:
  void conn_auto_selected_();
  void signal_wizoptions(const revoziz::flashing::profile::Profile& profile,
                         const belvik::workers::TierReports& tiers);
  void signal_progress_macro(int percent);
  void signal_progress_micro(revoziz::flashing::PayloadType payload_type, int mcu_ordinal,
                             revoziz::flashing::StepType step_type, int percent);
  void filepath_(const QString& path);
  void signal_clear_table();
  void signal_divide_table(const QString& label);
  void signal_analyzed_nofile(const belvik::workers::McuSoftwareList& rows);
  void signal_analyzed_file(const belvik::workers::EventRows& rows);
  void init_done_();

 private:
  // The first step of analysis, flashing and the wizard; false when the request ends.
  bool refresh();
  void analyze(const std::filesystem::path& file, bool reset_settings, bool allow_redundant);
  void flash(const std::filesystem::path& file, bool reset_settings, bool allow_redundant);
  void recommend();
  void auto_select_conn(const std::filesystem::path& file);

  MainWorkerOptions options_;
};

}  // namespace belvik::workers
