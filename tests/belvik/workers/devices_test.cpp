// The connection and main workers in their work thread against simulated devices on
// pseudo-terminals, which the scan finds through the extra-ports variable of the listing.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>

#include <QComboBox>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/qt_environment.hpp"
#include "revoziz/flashing/plan_files.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/log_capture.hpp"
#include "work_thread.hpp"

namespace belvik::workers {
namespace {

using gui::STATUS;
using revoziz::testing::Json;
using revoziz::testing::LogCapture;
using revoziz::util::logging::DEBUG;
using revoziz::util::logging::ERROR;
using revoziz::util::logging::INFO;
using revoziz::util::logging::WARNING;
using testing::Bench;
using testing::device;
using testing::ScopedExtraPorts;
using testing::WorkThread;

// The device list of the window: its index changes come back to the connection worker.
struct DeviceList {
  // Each connection is made with Qt's default type, so if the worker lives in another thread, its
  // signals reach the box as queued calls and the box's index changes go back the same way. That
  // is why callers follow a run with work_->sync() before reading the box.
  explicit DeviceList(ConnWorker& conn) {
    QObject::connect(&conn, &ConnWorker::clear_connection_strings_, &box, &QComboBox::clear);
    // One row is appended per conn_str_ signal, so the rows keep the order in which the worker
    // emitted them.
    QObject::connect(&conn, &ConnWorker::conn_str_, &box, [this](const QString& s) { box.addItem(s); });
    QObject::connect(&conn, &ConnWorker::conn_index_, &box, &QComboBox::setCurrentIndex);
    // This closes the loop: setCurrentIndex, whether called by the worker's conn_index_ or by a
    // test, emits currentIndexChanged and hands the index back to recieve_conn_index.
    QObject::connect(&box, &QComboBox::currentIndexChanged, &conn, &ConnWorker::recieve_conn_index);
  }
  // Copies the row texts in row order; an empty box gives an empty vector.
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
    return out;
  }
  QComboBox box;
};

class WorkerDevices : public ::testing::Test {
 protected:
  // work_ is assigned in the body, after every member initialiser has run, so options() can
  // already read recent_.
  WorkerDevices() { work_ = std::make_unique<WorkThread>(options()); }
  // The work thread is released first and the benches second, while trail_ and library_trail_
  // still exist. The captured logs are then written to stderr only when the test has failed.
  ~WorkerDevices() override {
    work_.reset();
    benches_.clear();
    if (HasFailure()) {
      for (const auto& m : library_trail_.messages()) std::cerr << "library log: " << m << "\n";
      for (const auto& m : trail_.messages()) std::cerr << "log: " << m << "\n";
    }
  }

  // Only the recent folder is set, to the fixture's temporary folder, so the wizard and analysis
  // read plan files from there; every other option keeps its default.
  MainWorkerOptions options() {
    MainWorkerOptions o;
    o.recent_folder = recent_.path();
    return o;
  }
  // The fixture keeps ownership. The returned reference stays valid when the vector grows, because
  // only the unique_ptr moves and not the Bench it points to.
  Bench& add(std::unique_ptr<Bench> bench) {
    benches_.push_back(std::move(bench));
    return *benches_.back();
  }
  // Attaches the devices made so far and scans, with the device list as the window has it.
  void scan() {
    std::vector<std::string> paths;
    for (const auto& b : benches_) paths.push_back(b->path());
    ports_.emplace(paths);
    work_->run([this] { work_->conn().do_scan(); });
    work_->sync();  // the device list's index changes, queued behind the scan
  }
  // The clock consults this. It is true once the test sets silent_ or any single bench reports
  // itself silent.
  bool any_silent() const {
    if (silent_) return true;
    for (const auto& b : benches_) {
      if (b->silent()) return true;
    }
    return false;
  }

  revoziz::gen::nurvbus3c::ScopedGuardValues guards_{revoziz::testing::guard_values()};
  // The lambda reads silent_ and benches_ only when the clock calls it, which happens after
  // construction, although silent_ is declared below. silent_ is atomic because it is written by
  // the test and read by the clock.
  revoziz::util::ScopedClock clock_{
      std::make_shared<revoziz::testing::SilenceAwareClock>([this] { return any_silent(); })};
  revoziz::testing::TempFolder recent_;
  std::vector<std::unique_ptr<Bench>> benches_;
  std::atomic<bool> silent_{false};  // every device has gone silent
  std::optional<ScopedExtraPorts> ports_;
  LogCapture trail_{"belvik", DEBUG};
  LogCapture library_trail_{"revoziz", INFO};
  std::unique_ptr<WorkThread> work_;
};

TEST_F(WorkerDevices, ScanWithoutDevicesListsNoneAndTurnsConnectedOff) {
  LogCapture log("belvik.workers");
  QSignalSpy on(&work_->conn(), &ConnWorker::connected_state_on_);
  QSignalSpy off(&work_->conn(), &ConnWorker::connected_state_off_);
  DeviceList list(work_->conn());
  scan();
  EXPECT_EQ(list.items(), std::vector<std::string>{"No connected devices"});
  EXPECT_EQ(on.count(), 0);
  // With nothing found, the off state is still sent once, although nothing had been on.
  EXPECT_EQ(off.count(), 1);
  EXPECT_TRUE(log.has(WARNING, "No device found. Please connect one, power it on, and try again."));
  EXPECT_EQ(work_->phrases(), (std::vector<std::string>{"Scanning", "Scan completed"}));
  // The scan locks the GUI while it runs and unlocks it after.
  EXPECT_EQ(work_->work_on.count(), 1);
  EXPECT_EQ(work_->work_off.count(), 1);
  // With no devices, the worker holds no current connection.
  EXPECT_EQ(work_->conn().curr_conn(), nullptr);
}

TEST_F(WorkerDevices, ScanListsPortFamilyAndCodeAndAnUnknownFamily) {
  const Bench& a = add(device(50, 'A'));
  const Bench& b = add(device(51, 'Z'));
  QSignalSpy on(&work_->conn(), &ConnWorker::connected_state_on_);
  DeviceList list(work_->conn());
  scan();
  std::vector<std::string> expected{a.path() + " | ZV-TX | SW0650-50v04", b.path() + " | unknown family | SW0650-51v04"};
  // The rows come out ordered by port path. The swap makes the expected list follow whichever path
  // sorts first.
  if (b.path() < a.path()) std::swap(expected[0], expected[1]);
  EXPECT_EQ(list.items(), expected);
  EXPECT_EQ(on.count(), 1);
  // The first added item became current through the device list.
  ASSERT_NE(work_->conn().curr_conn(), nullptr);
  // Index 0 comes from the box: adding the first item made it current, and currentIndexChanged
  // carried 0 back to the worker.
  EXPECT_EQ(work_->conn().conn_index, 0);
}

TEST_F(WorkerDevices, RescanKeepsTheDeviceOnTheCurrentPort) {
  add(device(50));
  add(device(51));
  DeviceList list(work_->conn());
  scan();
  ASSERT_EQ(work_->conn().conns.size(), 2u);
  QSignalSpy ports(&work_->conn(), &ConnWorker::conn_port_);
  // The index change travels through recieve_conn_index. sync waits for it, and conn_port_ must
  // then have named the port of row 1 exactly once.
  list.box.setCurrentIndex(1);
  work_->sync();
  const std::string chosen = work_->conn().conns[1].port;
  ASSERT_EQ(ports.count(), 1);
  EXPECT_EQ(ports.at(0).at(0).toString().toStdString(), chosen);

  // The first device goes away: the chosen one moves to row 0 and stays current.
  benches_.erase(benches_.begin() + (work_->conn().conns[0].port == benches_[0]->path() ? 0 : 1));
  scan();
  ASSERT_EQ(work_->conn().conns.size(), 1u);
  ASSERT_NE(work_->conn().curr_conn(), nullptr);
  EXPECT_EQ(work_->conn().curr_conn()->port, chosen);
  EXPECT_EQ(list.box.currentIndex(), 0);

  // With both back, the chosen one is current at its new row 1 again.
  add(device(50));
  scan();
  ASSERT_EQ(work_->conn().conns.size(), 2u);
  EXPECT_EQ(work_->conn().curr_conn()->port, chosen);
  // Only the prefix is compared, because an entry reads "path | family | code".
  EXPECT_EQ(list.box.currentText().toStdString().substr(0, chosen.size()), chosen);
}

TEST_F(WorkerDevices, UpdatingTheCurrentConnectionProbesItsPortAgain) {
  Bench& b = add(device(50));
  DeviceList list(work_->conn());
  scan();
  // MCU 1 now reports version 05 instead of 04. Only a new probe of the port can show it, since
  // the earlier scan's entry still says v04.
  b.sim.edit(1, [](devsim::McuData& d) { d.version2 = testing::version(650, 50, 5); });
  work_->run([this] { work_->conn().update_curr_conn(); });
  work_->sync();
  EXPECT_EQ(list.items(), std::vector<std::string>{b.path() + " | ZV-TX | SW0650-50v05"});
  EXPECT_EQ(work_->conn().curr_conn()->sw->str(), "SW0650-50v05");
  EXPECT_EQ(list.box.currentIndex(), 0);

  // A port that no longer answers leaves the entry as it was.
  b.device.set_silent(1);
  // The flag tells the clock that the device is silent as well as the bench's own state, so the
  // probe's waits can end.
  silent_ = true;
  work_->run([this] { work_->conn().update_curr_conn(); });
  // The failed probe keeps the v05 entry from before and does not clear it.
  EXPECT_EQ(work_->conn().curr_conn()->sw->str(), "SW0650-50v05");
}

TEST_F(WorkerDevices, RequestsWithoutAConnectionEndAtNoConnection) {
  QSignalSpy cleared(&work_->worker(), &MainWorker::signal_clear_table);
  QSignalSpy macro(&work_->worker(), &MainWorker::signal_progress_macro);
  // None of the four runs has a scanned device. Each must end at "No connection", whatever file
  // name it is given.
  for (auto request : std::vector<std::function<void()>>{
           [this] { work_->worker().do_analyze("", true, false); },
           [this] { work_->worker().do_analyze("x.kpk", true, false); },
           [this] { work_->worker().do_recommend(); },
           [this] { work_->worker().do_flash("x.kpk", true, false); }}) {
    // Feedback is cleared per request, so phrases() holds only that request's phrases.
    work_->feedback.clear();
    work_->run(request);
    EXPECT_EQ(work_->phrases(), std::vector<std::string>{"No connection"});
    EXPECT_TRUE(work_->shown("No connection", STATUS::FAIL));
  }
  // The table is left as it was and no bar moved.
  EXPECT_EQ(cleared.count(), 0);
  EXPECT_EQ(macro.count(), 0);
  // Analysis and flashing lock the GUI and unlock it again.
  EXPECT_EQ(work_->work_on.count(), 3);
  EXPECT_EQ(work_->work_off.count(), 3);
}

TEST_F(WorkerDevices, FlashWithoutAFileTouchesNothing) {
  Bench& b = add(device(50));
  scan();
  // The device's request count is taken after the scan, so any traffic from the flash attempt
  // would raise it.
  const auto before = b.device.requests().size();
  work_->run([this] { work_->worker().do_flash("", true, true); });
  EXPECT_EQ(work_->phrases().back(), "No file");
  EXPECT_TRUE(work_->shown("No file", STATUS::FAIL));
  EXPECT_EQ(b.device.requests().size(), before);
  // No communication object was created for the flash.
  EXPECT_EQ(work_->worker().com, nullptr);
}

TEST_F(WorkerDevices, AnalysisWithoutAFileListsEveryAnsweringMcuAndLogsTheSilentOne) {
  // As the expected error below shows, the device made here reports an MCU 2 that does not reply.
  add(device(50, 'A', true, true));
  scan();
  LogCapture log("belvik.workers.main");
  QSignalSpy rows(&work_->worker(), &MainWorker::signal_analyzed_nofile);
  QSignalSpy macro(&work_->worker(), &MainWorker::signal_progress_macro);
  work_->run([this] { work_->worker().do_analyze("", true, false); });
  ASSERT_EQ(rows.count(), 1);
  const auto list = rows.at(0).at(0).value<McuSoftwareList>();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, "1 (main)");
  EXPECT_EQ(list[0].second.str(), "SW0650-50v04");
  EXPECT_TRUE(log.has(ERROR, "The device reports having an MCU 2, but that MCU did not reply."));
  // The scan's two phrases lead the list because feedback is not cleared between the scan and the
  // analysis.
  EXPECT_EQ(work_->phrases(), (std::vector<std::string>{"Scanning", "Scan completed", "Refreshing connection",
                                                        "Checking device only", "Analysis complete"}));
  std::vector<int> bars;
  for (const auto& args : macro) bars.push_back(args.at(0).toInt());
  // The macro bar is set to 0, then 20, then 100, with no other steps for a device-only check.
  EXPECT_EQ(bars, (std::vector<int>{0, 20, 100}));
}

TEST_F(WorkerDevices, AnalysisWithBothMcusAnsweringListsThemInAddressOrder) {
  add(device(50, 'A', true, false));
  scan();
  QSignalSpy rows(&work_->worker(), &MainWorker::signal_analyzed_nofile);
  work_->run([this] { work_->worker().do_analyze("", true, false); });
  ASSERT_EQ(rows.count(), 1);
  const auto list = rows.at(0).at(0).value<McuSoftwareList>();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, "1 (main)");
  EXPECT_EQ(list[1].first, "2");
  // The second MCU reports its own code, separate from the main one's SW0650-50v04.
  EXPECT_EQ(list[1].second.str(), "SW0651-01v02");
}

TEST_F(WorkerDevices, RefreshOfADeviceThatWentSilentShowsDeviceNotResponding) {
  Bench& b = add(device(50));
  scan();
  b.device.set_silent(1);
  silent_ = true;
  LogCapture log("belvik.workers.main");
  QSignalSpy macro(&work_->worker(), &MainWorker::signal_progress_macro);
  work_->run([this] { work_->worker().do_analyze("", true, false); });
  EXPECT_TRUE(work_->shown("Device not responding", STATUS::FAIL));
  EXPECT_TRUE(log.has_prefix(WARNING, "Could not refresh connection: "));
  // The bar stays where the request stopped.
  ASSERT_EQ(macro.count(), 1);
  EXPECT_EQ(macro.at(0).at(0).toInt(), 0);
  // Locks and unlocks balance even when the request fails.
  EXPECT_EQ(work_->work_off.count(), work_->work_on.count());
}

TEST_F(WorkerDevices, AnalysisOfAnInapplicableFileClearsTheTableAndEndsAtFullBar) {
  add(device(50));
  scan();
  // The package's NameCheck names YX-TX, while the device's family is ZV-TX, so the file does not
  // apply to it.
  revoziz::testing::write_plan_files(
      recent_.path(),
      Json::array({revoziz::testing::kpk(
          "SW0650-50v05.kpk",
          revoziz::testing::manifest(Json::array({{{"__class__", "NameCheck"}, {"name", "YX-TX"}},
                                                  {{"__class__", "FlashMaster"}, {"file", "SW0650-50v05.hex"}}})))}));
  QSignalSpy cleared(&work_->worker(), &MainWorker::signal_clear_table);
  QSignalSpy rows(&work_->worker(), &MainWorker::signal_analyzed_file);
  QSignalSpy macro(&work_->worker(), &MainWorker::signal_progress_macro);
  const QString file = QString::fromStdString((recent_.path() / "SW0650-50v05.kpk").string());
  work_->run([this, file] { work_->worker().do_analyze(file, true, false); });
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(rows.count(), 0);
  EXPECT_EQ(work_->phrases().back(), "Checking device and file");
  // Even without result rows, the bar still finishes at 100.
  EXPECT_EQ(macro.back().at(0).toInt(), 100);
}

TEST_F(WorkerDevices, AnalysisOfAFileThatIsNoPackageShowsInvalidFile) {
  add(device(50));
  scan();
  const auto file = recent_.path() / "SW0650-50v05.kpk";
  // The file has the package ending but holds plain text, so opening it as an archive fails.
  std::ofstream(file) << "not an archive";
  LogCapture log("belvik.workers.main");
  QSignalSpy macro(&work_->worker(), &MainWorker::signal_progress_macro);
  work_->run([this, &file] { work_->worker().do_analyze(QString::fromStdString(file.string()), true, false); });
  EXPECT_TRUE(work_->shown("Invalid file", STATUS::FAIL));
  EXPECT_TRUE(log.has_prefix(WARNING, "Error in file: "));
  EXPECT_EQ(macro.back().at(0).toInt(), 100);
}

TEST_F(WorkerDevices, WizardPassesOverWhatIsNoPackageAndShowsAnInvalidFileInTheCache) {
  add(device(50));
  scan();
  std::ofstream(recent_.path() / "SW0650-50v05.kpk") << "not an archive";
  QSignalSpy options(&work_->worker(), &MainWorker::signal_wizoptions);
  work_->run([this] { work_->worker().do_recommend(); });
  EXPECT_EQ(options.count(), 0);
  // The library passes over a file that is no package; what is left offers nothing.
  EXPECT_TRUE(work_->shown("No suitable files found", STATUS::FAIL));
  // The wizard leaves the GUI usable.
  EXPECT_EQ(work_->work_on.count(), 1);  // the scan's

  // A package of a form this program does not know stops the wizard, which says so.
  Json newer = revoziz::testing::manifest(
      Json::array({{{"__class__", "FlashMaster"}, {"cpu", {1}}, {"file", "SW0650-50v06.hex"}}}));
  // Raising the header version to 2 gives a manifest of a form this program does not read, which
  // makes the library raise an error for the cache.
  newer["header"]["header-version"] = 2;
  revoziz::testing::write_plan_files(recent_.path(), Json::array({revoziz::testing::kpk("SW0650-50v06.kpk", newer)}));
  LogCapture log("belvik.workers.main", DEBUG);
  work_->run([this] { work_->worker().do_recommend(); });
  EXPECT_EQ(options.count(), 0);
  EXPECT_EQ(work_->phrases().back(), "Invalid file in cache");
  EXPECT_TRUE(work_->shown("Invalid file in cache", STATUS::FAIL));
  EXPECT_TRUE(log.has_prefix(DEBUG, "Exception trawling through cache: "));
  EXPECT_TRUE(log.has(INFO, "Consider pruning local cache."));
  EXPECT_EQ(work_->work_on.count(), 1);
}

TEST_F(WorkerDevices, WizardRanksTheRecentFilesForTheDevice) {
  add(device(50));
  scan();
  revoziz::testing::write_plan_files(
      recent_.path(),
      Json::array({revoziz::testing::kpk("SW0650-50v05.kpk",
                                         revoziz::testing::manifest(Json::array(
                                             {{{"__class__", "FlashMaster"}, {"cpu", {1}}, {"file", "SW0650-50v05.hex"}}})))}));
  QSignalSpy options(&work_->worker(), &MainWorker::signal_wizoptions);
  QSignalSpy macro(&work_->worker(), &MainWorker::signal_progress_macro);
  work_->run([this] { work_->worker().do_recommend(); });
  ASSERT_EQ(options.count(), 1) << ::testing::PrintToString(work_->phrases());
  // Argument 1 holds the tiers. begin() is the first tier, and its first report must name the only
  // package written.
  const auto tiers = options.at(0).at(1).value<TierReports>();
  ASSERT_FALSE(tiers.empty());
  EXPECT_EQ(tiers.begin()->second.front().plan->path.filename(), "SW0650-50v05.kpk");
  // Argument 0 is the device's profile, which still shows the installed v04 firmware of MCU 1.
  EXPECT_EQ(options.at(0).at(0).value<Profile>().kvid_of(1, PayloadType::FIRMWARE)->str(), "SW0650-50v04");
  std::vector<int> bars;
  for (const auto& args : macro) bars.push_back(args.at(0).toInt());
  // The recommendation steps the bar through five values, unlike the three of a device-only
  // analysis.
  EXPECT_EQ(bars, (std::vector<int>{0, 20, 40, 80, 100}));
}

TEST_F(WorkerDevices, AutoSelectionPicksTheDeviceThatAHestpackNames) {
  add(device(50));
  add(device(51));
  DeviceList list(work_->conn());
  scan();
  ASSERT_EQ(work_->conn().conns.size(), 2u);
  const auto& second = work_->conn().conns[1];
  const std::string project = second.sw->kvid().project().str();
  // The package names the second device's project with build version 09, so only that device can
  // match it.
  const Json package{
      {"VERSION", 2},
      {"hestpack_id", "7"},
      {"main_sw",
       {{"VERSION", 1}, {"build_id", project}, {"build_ver", "09"}, {"cpus", {1}}, {"ending", "hex"},
        {"slave_cpus", Json::object()}, {"typ", "master"}, {"settingsdef", ""}, {"memdef", ""},
        {"flogdef", ""}, {"coldef", ""}, {"pluginparam", ""}, {"pluginmm", ""}}},
      {"other_sw", Json::array()},
      {"semver", "2.0"},
      {"settings", ""}};
  revoziz::testing::write_plan_files(
      recent_.path(), Json::array({{{"kind", "hestpack"}, {"name", "release.hestpack"}, {"package", package}},
                                   {{"kind", "raw"}, {"name", "fake.hestpack"}, {"text", "not an archive"}}}));
  LogCapture log("belvik.workers.main");
  QSignalSpy selected(&work_->worker(), &MainWorker::conn_auto_selected_);
  // As the controller wires it: the selection makes the device list follow.
  QObject::connect(&work_->worker(), &MainWorker::conn_auto_selected_, &work_->conn(), &ConnWorker::emit_conn_index,
                   Qt::DirectConnection);
  const QString release = QString::fromStdString((recent_.path() / "release.hestpack").string());
  work_->run([this, release] { work_->worker().do_auto_select_conn(release); });
  work_->sync();
  EXPECT_EQ(selected.count(), 1);
  EXPECT_EQ(work_->conn().conn_index, 1);
  EXPECT_EQ(list.box.currentIndex(), 1);
  EXPECT_TRUE(log.has(INFO, "Auto-selected connection 1."));

  // Asked again, the current one already matches.
  work_->run([this, release] { work_->worker().do_auto_select_conn(release); });
  EXPECT_TRUE(log.has(DEBUG, "Current connection already matches."));
  // Since the current connection already matches, no new selection is emitted.
  EXPECT_EQ(selected.count(), 1);

  // A file with that ending that is no archive ends in the guard.
  const QString fake = QString::fromStdString((recent_.path() / "fake.hestpack").string());
  work_->run([this, fake] { work_->worker().do_auto_select_conn(fake); });
  // The ".hestpack" ending sends the file down the package path. Failing to open it there reaches
  // the worker's general error handler rather than a specific message.
  EXPECT_TRUE(work_->shown("Unexpected error; see application log", STATUS::ERROR));
  EXPECT_TRUE(log.has_prefix(ERROR, "Error in a worker task"));
  EXPECT_EQ(selected.count(), 1);
}

TEST_F(WorkerDevices, AutoSelectionByFileNameAndItsRefusals) {
  LogCapture log("belvik.workers.main");
  // Before any scan there are no connections, so selection stops before looking at the file name
  // at all.
  work_->run([this] { work_->worker().do_auto_select_conn("SW0650-51v05.kpk"); });
  EXPECT_TRUE(log.has(INFO, "Unable to auto-select connection: None to choose from."));

  add(device(50));
  add(device(51));
  scan();
  QSignalSpy selected(&work_->worker(), &MainWorker::conn_auto_selected_);
  const std::string wanted = work_->conn().conns[1].sw->kvid().project().str();
  struct Case {
    std::string file;
    std::string logged;
    int level;
    int index;
  };
  // Each case gives the file, the message, its log level and the index expected afterwards.
  // Refusals leave the index at 0, and only the file named after the second device's project moves
  // it to 1.
  const Case cases[] = {
      {"", "Unable to auto-select connection: No indicated file.", INFO, 0},
      {"/tmp/notes.kpk", "Unable to auto-select connection: File \u201c/tmp/notes.kpk\u201d does not identify project.",
       WARNING, 0},
      {"/tmp/SW0650-77v01.kpk",
       "Failed to auto-select connection: No connected device\u2019s main microcontroller shows a KVID matching the "
       "selected file.",
       WARNING, 0},
      {"/tmp/" + wanted + "v09.kpk", "Auto-selected connection 1.", INFO, 1},
  };
  for (const auto& c : cases) {
    log.clear();
    work_->run([this, &c] { work_->worker().do_auto_select_conn(QString::fromStdString(c.file)); });
    EXPECT_TRUE(log.has(c.level, c.logged)) << c.file << ::testing::PrintToString(log.messages());
    EXPECT_EQ(work_->conn().conn_index, c.index) << c.file;
  }
  // Only the last case emitted a selection; the three refusals emitted none.
  EXPECT_EQ(selected.count(), 1);
}

}  // namespace
}  // namespace belvik::workers
