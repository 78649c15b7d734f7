/*
 * Carries out the main worker's requests in its work thread. Every public do_ slot runs its
 * private step inside guarded with this worker's logger, and analysis and flashing also run inside
 * work_locked. Analysis, flashing and the wizard each begin with refresh, which replaces com with
 * a new communicator for the current connection's port and probes it once. Results reach the GUI
 * only through signals, with feedback text and macro progress along the way. Flashing ends by
 * letting the connection worker follow the device back after it restarts.
 */
#include "belvik/workers/main_worker.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "belvik/workers/flash_progress.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/bid/evaluation.hpp"
#include "revoziz/flashing/profile/profiler.hpp"
#include "revoziz/flashing/run/run.hpp"
#include "revoziz/flashing/tiers/tiers.hpp"
#include "revoziz/fw/metadata/package_info.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/ui/string.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace belvik::workers {

namespace {

namespace fl = revoziz::flashing;
namespace nb = revoziz::comm::nurvbus;
using fl::bid::Override;
using gui::STATUS;

// The message of the error a library error was raised from, else its own.
std::string underlying(const revoziz::Error& e) {
  // Only a cause that is a std::exception supplies the text; a cause of any other type, or no
  // cause at all, falls back to the error's own message.
  if (e.cause()) {
    try {
      std::rethrow_exception(e.cause());
    } catch (const std::exception& cause) {
      return cause.what();
    } catch (...) {
    }
  }
  return e.message();
}

std::optional<fl::profile::Profile> profile_and_keep(nb::Communicator& communicator,
                                                     const nb::ConnectOptions& session) {
  fl::profile::ProfileOptions options;
  options.session = session;
  // With mutate_communicator set, profiling may change the communicator that later steps of the
  // same request go on using; flashing and the wizard both profile through this helper.
  options.mutate_communicator = true;
  return fl::profile::profile_communicator(communicator, options);
}

// Runs `body`, then `after`, also when `body` raises; its error passes on once `after` has run.
template <typename Body, typename After>
void then_always(Body&& body, After&& after) {
  try {
    body();
  } catch (...) {
    after();
    // A bare throw rethrows the body's own exception object; if `after` itself raises here, its
    // error replaces the body's.
    throw;
  }
  after();
}

}  // namespace

revoziz::util::logging::Logger& main_worker_log() {
  // A function-local static: the module logger is looked up once, thread-safely, on the first
  // call, and the same reference is returned afterwards.
  static auto& logger = revoziz::util::logging::module_logger("belvik.workers.main");
  return logger;
}

MainWorker::MainWorker(MainWorkerOptions options, QObject* parent)
    : BaseMainWorker(parent), options_(std::move(options)) {
  // The login worker gets the configured client id and the connection worker the scan options;
  // both take this worker as their main.
  worker_login = new LoginWorker(*this, options_.client_id);
  worker_conn = new ConnWorker(*this, options_.scan);
}

MainWorker::~MainWorker() = default;

const fl::schedule::Evaluator& MainWorker::evaluator() {
  // Built once on first use; each evaluation moves the plan pointer through and sends every
  // verdict from evaluate_plan to this worker's log as a warning.
  static const fl::schedule::Evaluator evaluate =
      [](const fl::profile::Profile& profile, std::shared_ptr<const fl::plan::FilePlan> plan,
         fl::event::Overrides granted) {
        return fl::bid::evaluate_plan(profile, std::move(plan), granted,
                                      [](const std::string& verdict) { main_worker_log().warning("{}", verdict); });
      };
  return evaluate;
}

fl::event::Overrides MainWorker::overrides(bool allow_redundant) {
  fl::event::Overrides granted{Override::DIFFERENT_PROJECT_PX, Override::DIFFERENT_PROJECT_DDB,
                               Override::REDUNDANT_SNAPSHOT_DDB, Override::SETTINGS};
  // Four overrides are always granted; allow_redundant adds REDUNDANT_NONSNAPSHOT and
  // REDUNDANT_SNAPSHOT_SW, which makes six.
  if (allow_redundant) granted.add(Override::REDUNDANT_NONSNAPSHOT).add(Override::REDUNDANT_SNAPSHOT_SW);
  return granted;
}

fl::event::Behaviours MainWorker::behaviours() { return {fl::event::Behaviour::FLASH_BOOTLOADER}; }

void MainWorker::do_init() {
  guarded(main_worker_log(), [this] {
    // The saved user is loaded and the ports are scanned before init_done_; an exception from
    // either step skips the emit.
    worker_login->load_state();
    worker_conn->do_scan();
    Q_EMIT init_done_();
  });
}

void MainWorker::do_analyze(const QString& filepath, bool reset_settings, bool allow_redundant) {
  // Analysis and flashing run inside work_locked, with guarded inside it; the wizard and
  // auto-selection use guarded alone.
  work_locked([&] {
    guarded(main_worker_log(), [&] { analyze(filepath.toStdString(), reset_settings, allow_redundant); });
  });
}

void MainWorker::do_flash(const QString& filepath, bool reset_settings, bool allow_redundant) {
  work_locked([&] {
    guarded(main_worker_log(), [&] { flash(filepath.toStdString(), reset_settings, allow_redundant); });
  });
}

void MainWorker::do_recommend() {
  guarded(main_worker_log(), [this] { recommend(); });
}

void MainWorker::do_auto_select_conn(const QString& filepath) {
  guarded(main_worker_log(), [&] { auto_select_conn(filepath.toStdString()); });
}

bool MainWorker::refresh() {
  const auto* conn = worker_conn->curr_conn();
  if (conn == nullptr) {
    emit_feedback("No connection", STATUS::FAIL);
    return false;
  }
  emit_feedback("Refreshing connection");
  // The macro progress drops to 0 before the reconnect, so each request that refreshes starts from
  // an empty bar.
  Q_EMIT signal_progress_macro(0);
  // The old communicator is destroyed before the new one is built, so two communicators never
  // exist at once.
  com.reset();
  com = std::make_unique<nb::Communicator>(nb::Communicator::for_port(conn->port));
  nb::ConnectOptions once;
  once.on_exit = nb::OnExit::DEFUSE;
  try {
    // The session body is empty: the call only checks that a session with the device can start. A
    // failed start is logged with its underlying cause and ends the request.
    com->communicate([](nb::Session&) {}, once);
  } catch (const revoziz::SessionStartError& e) {
    main_worker_log().warning("Could not refresh connection: {}", underlying(e));
    emit_feedback("Device not responding", STATUS::FAIL);
    return false;
  }
  return true;
}

void MainWorker::analyze(const std::filesystem::path& file, bool reset_settings, bool allow_redundant) {
  if (!refresh()) return;
  Q_EMIT signal_progress_macro(20);
  Q_EMIT signal_clear_table();
  struct Done {
    MainWorker& worker;
    // Done sets the progress to 100 when it leaves scope, so every exit from the file branch,
    // failures and exceptions included, ends with a full bar.
    ~Done() { Q_EMIT worker.signal_progress_macro(100); }
  };

  if (!file.empty()) {
    const Done done{*this};
    emit_feedback("Checking device and file");
    fl::schedule::ScheduleOptions options;
    options.reset_settings = reset_settings;
    options.behaviours = behaviours();
    options.overrides = overrides(allow_redundant);
    std::optional<fl::schedule::EventSchedule> schedule;
    try {
      schedule = fl::schedule::EventSchedule::from_com_and_file(*com, file, std::nullopt, evaluator(), options);
    } catch (const revoziz::NetworkError&) {
      emit_feedback("No Internet connection", STATUS::FAIL);
      return;
    } catch (const revoziz::InvalidFormatError& e) {
      main_worker_log().warning("Error in file: {}", e.what());
      emit_feedback("Invalid file", STATUS::FAIL);
      return;
    } catch (const revoziz::RevozizException& e) {
      main_worker_log().warning("General internal error: {}", e.what());
      emit_feedback("General internal error", STATUS::FAIL);
      return;
    }
    // An empty schedule with no exception ends the analysis without feedback; Done still sets the
    // progress to 100.
    if (!schedule) return;
    EventRows rows;
    try {
      rows = schedule->get_table();
    } catch (const revoziz::ProjectVersionCodeError& e) {
      emit_feedback(to_qstring(std::string("Schedule not valid without a project identifier: ") + e.what()), STATUS::FAIL);
      return;
    }
    Q_EMIT signal_analyzed_file(rows);
    emit_feedback("Analysis complete");
    return;
  }

  emit_feedback("Checking device only");
  McuSoftwareList rows;
  // The device-only branch has no Done and sets 100 itself at the end, so an exception from
  // communicate leaves the progress at 20.
  com->communicate([&rows](nb::Session& session) {
    std::vector<int> mcus = session.state().get_mcu_addrs();
    // Addresses are sorted so the rows come out in ascending MCU order. An MCU that does not reply
    // is logged and left out, and the others are still listed.
    std::sort(mcus.begin(), mcus.end());
    for (int mcu : mcus) {
      try {
        session.set_target_mcu(mcu);
        rows.emplace_back(revoziz::ui::string::format_mcu_ordinal(mcu, session.pstate().main_addr),
                          session.get_fw_version());
      } catch (const revoziz::GotNoReply&) {
        main_worker_log().error("The device reports having an MCU {}, but that MCU did not reply.", mcu);
      }
    }
  });
  Q_EMIT signal_analyzed_nofile(rows);
  emit_feedback("Analysis complete");
  Q_EMIT signal_progress_macro(100);
}

void MainWorker::flash(const std::filesystem::path& file, bool reset_settings, bool allow_redundant) {
  // Unlike analysis, flashing checks for a file before it touches the device.
  if (file.empty()) {
    emit_feedback("No file", STATUS::FAIL);
    return;
  }
  if (!refresh()) return;

  fl::schedule::ScheduleOptions options;
  options.reset_settings = reset_settings;
  options.restore_settings = false;
  options.behaviours = behaviours();
  const fl::run::Scheduler scheduler = fl::run::scheduler_fn(
      *com, [file](nb::Communicator&, const fl::plan::Profile&) { return std::optional(file); }, evaluator(),
      overrides(allow_redundant), options);

  const fl::run::StatusCallback status = [this](const fl::run::Status& s) {
    // Empty messages are dropped. Severity is ERROR when fatal, otherwise FAIL when failing,
    // otherwise NORMAL.
    if (s.message.empty()) return;
    emit_feedback(to_qstring(s.message), s.fatal ? STATUS::ERROR : s.failing ? STATUS::FAIL : STATUS::NORMAL);
  };
  int accepted = 0;
  const fl::run::ScheduleCallback show = [this, &accepted](const fl::schedule::EventSchedule& schedule) {
    if (schedule.count_actions() == 0) {
      emit_feedback("No actions scheduled", STATUS::FAIL);
      return false;
    }
    const EventRows rows = schedule.get_table();
    // `accepted` counts the schedules shown so far. The first one clears the table, and each later
    // one adds a divider first; for example, the second schedule is headed "Retry 1".
    if (accepted == 0) {
      Q_EMIT signal_clear_table();
    } else {
      Q_EMIT signal_divide_table(QString("Retry %1").arg(accepted));
    }
    ++accepted;
    Q_EMIT signal_analyzed_file(rows);
    return true;
  };

  FlashProgress progress({[this](int percent) { Q_EMIT signal_progress_macro(percent); },
                          [this](fl::PayloadType type, int mcu, fl::StepType step, int percent) {
                            Q_EMIT signal_progress_micro(type, mcu, step, percent);
                          }});
  fl::run::FlashOptions flash_options;
  flash_options.feedback_progress = &progress;
  // The run profiles through profile_and_keep, the same helper the wizard uses.
  flash_options.profiler = profile_and_keep;
  // After every end of the run, an error that it passes on too, the device list shows what the
  // device reports after the writes, not the scan before them. A device may take longer to
  // start than one probe waits, or come back only once its adapter is plugged in again, so the
  // port is probed until it answers or the bus's reconnection time has passed; a device that
  // never answers leaves the list as a scan would.
  then_always([&] { fl::run::flash(*com, scheduler, status, show, flash_options); },
              [this] {
                // The deadline is taken before wait_for_restart, so time spent waiting counts
                // against the reconnection limit.
                const double deadline = revoziz::util::clock()->now() + nb::timing::RECONNECT_LIMIT;
                com->wait_for_restart();
                worker_conn->follow_curr_conn(deadline);
              });
}

void MainWorker::recommend() {
  if (!refresh()) return;
  Q_EMIT signal_progress_macro(20);
  emit_feedback("Comparing device state to files");

  const std::filesystem::path folder =
      options_.recent_folder.empty() ? revoziz::user_platform::recent_cache_folder() : options_.recent_folder;
  std::vector<std::shared_ptr<const fl::plan::FilePlan>> plans;
  try {
    plans = fl::tiers::gather_local_plans(folder);
  } catch (const revoziz::InvalidFormatError& e) {  // InvalidFileError is one
    main_worker_log().debug("Exception trawling through cache: {}", revoziz::describe_with_causes(e));
    emit_feedback("Invalid file in cache", STATUS::FAIL);
    main_worker_log().info("Consider pruning local cache.");
    return;
  }

  Q_EMIT signal_progress_macro(40);
  std::optional<fl::profile::Profile> profile;
  try {
    // Default session options. A failed session start and an empty profile both end as a lost
    // connection.
    profile = profile_and_keep(*com, {});
  } catch (const revoziz::SessionStartError&) {
  }
  if (!profile) {
    emit_feedback("Lost connection to device", STATUS::FAIL);
    return;
  }

  Q_EMIT signal_progress_macro(80);
  TierReports tiers;
  // Redundant overrides are never granted here. The map keeps the tiers in ascending order,
  // whatever order report_by_tier returns them in.
  for (auto& [tier, reports] : fl::tiers::report_by_tier(*profile, plans, overrides(false))) {
    tiers.emplace(tier, std::move(reports));
  }
  if (tiers.empty()) {
    emit_feedback("No suitable files found", STATUS::FAIL);
    return;
  }
  Q_EMIT signal_progress_macro(100);
  Q_EMIT signal_wizoptions(*profile, tiers);
}

void MainWorker::auto_select_conn(const std::filesystem::path& file) {
  // A reference into the connection worker, so the index set below refers to the same list that
  // was searched.
  auto& conns = worker_conn->conns;
  if (conns.empty()) {
    main_worker_log().info("Unable to auto-select connection: None to choose from.");
    return;
  }
  if (file.empty()) {
    main_worker_log().info("Unable to auto-select connection: No indicated file.");
    return;
  }

  std::optional<revoziz::id::Project> project;
  // A name ending in hestpack must be a zip, and its project comes from the main software build id
  // in the package info. Any other path is parsed as a KVID. A hestpack that is not a zip throws
  // out of this method, while an unparsable path only logs.
  if (file.string().ends_with("hestpack")) {
    if (!revoziz::fw::is_zipped(file)) {
      throw revoziz::InvalidFileError(file.filename().string() + " is not a zip file.");
    }
    project = revoziz::fw::metadata::read_package_info(file).main_sw.build_id;
  } else {
    try {
      project = revoziz::id::KVID::from_path(file.string()).project();
    } catch (const revoziz::InvalidFormatError&) {
      main_worker_log().warning("Unable to auto-select connection: File \u201c{}\u201d does not identify project.", file.string());
      return;
    }
  }

  const auto matches = [&project](const revoziz::comm::ConnInfo& conn) {
    // A connection matches only when it reports software whose KVID project equals the file's.
    // `project` is always set at this point, because each branch above either sets it or leaves
    // the method.
    return conn.sw && conn.sw->kvid().project() == *project;
  };
  // A current connection that matches is kept, even when an earlier entry in the list would also
  // match.
  if (const auto* current = worker_conn->curr_conn(); current != nullptr && matches(*current)) {
    main_worker_log().debug("Current connection already matches.");
    return;
  }
  // The first match in list order wins. Setting conn_index and emitting conn_auto_selected_ are
  // the only changes made.
  for (std::size_t i = 0; i < conns.size(); ++i) {
    if (!matches(conns[i])) continue;
    worker_conn->conn_index = static_cast<int>(i);
    Q_EMIT conn_auto_selected_();
    main_worker_log().info("Auto-selected connection {}.", i);
    return;
  }
  main_worker_log().warning(
      "Failed to auto-select connection: No connected device\u2019s main microcontroller shows a KVID matching "
      "the selected file.");
}

}  // namespace belvik::workers
