// A whole flash request of the end-to-end package on the paced simulator, as the window asks for
// it: the status phrases, the schedule table with its retry dividers, and both progress bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "belvik/gui/constants.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"
#include "support/log_capture.hpp"
#include "tools/devsim/simulation.hpp"
#include "work_thread.hpp"

namespace belvik::workers {
namespace {

using testing::ScopedExtraPorts;
using testing::WorkThread;

// What reached the window, in order: "macro N", "micro PAYLOAD MCU STEPTYPE N", "clear", "divide
// LABEL", "rows" followed by each row.
class Recorder {
 public:
  explicit Recorder(MainWorker& worker) {
    auto add = [this](std::string line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    };
    QObject::connect(&worker, &MainWorker::signal_progress_macro, &worker,
                     [add](int p) { add("macro " + std::to_string(p)); }, Qt::DirectConnection);
    QObject::connect(&worker, &MainWorker::signal_progress_micro, &worker,
                     [add](PayloadType t, int mcu, StepType s, int p) {
                       add("micro " + std::string(revoziz::flashing::name(t)) + " " + std::to_string(mcu) + " " +
                           std::to_string(static_cast<int>(s)) + " " + std::to_string(p));
                     },
                     Qt::DirectConnection);
    QObject::connect(&worker, &MainWorker::signal_clear_table, &worker, [add] { add("clear"); },
                     Qt::DirectConnection);
    QObject::connect(&worker, &MainWorker::signal_divide_table, &worker,
                     [add](const QString& label) { add("divide " + label.toStdString()); }, Qt::DirectConnection);
    QObject::connect(&worker, &MainWorker::signal_analyzed_file, &worker,
                     [add](const EventRows& rows) {
                       add("rows");
                       for (const auto& r : rows) add("  " + r.mcu + " | " + r.on_device + " | " + r.on_file + " | " + r.action);
                     },
                     Qt::DirectConnection);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Whether this thread is a scan's probe.
thread_local bool in_probe = false;

class WorkerFlash : public ::testing::Test {
 protected:
  // Attaches the simulated device of the package's fixture and scans.
  void attach(const std::string& fault = "") {
    files_ = std::make_unique<revoziz::testing::FlashRunFiles>(fault);
    sim_ = std::make_unique<devsim::Simulation>(files_->profile());
    sim_->start();
    ports_.emplace(std::vector<std::string>{sim_->path()});
    MainWorkerOptions options;
    // The scan's own probe, counted; a probe may outlive the test, so it owns its counter.
    options.scan.probe = [probes = probes_](const std::shared_ptr<revoziz::comm::SerialDriver>& driver,
                                            bool force_internal) {
      in_probe = true;
      ++*probes;
      struct Ended {
        std::atomic<int>& probes;
        ~Ended() { --probes; }
      } ended{*probes};
      return revoziz::comm::examine_port(driver, force_internal);
    };
    work_ = std::make_unique<WorkThread>(std::move(options));
    recorder_ = std::make_unique<Recorder>(work_->worker());
    work_->run([this] { work_->conn().do_scan(); });
    ASSERT_EQ(work_->conn().conns.size(), 1u);
  }
  void flash(const std::string& fault = "") {
    attach(fault);
    const QString file = QString::fromStdString(files_->kpk().string());
    work_->run([this, file] { work_->worker().do_flash(file, true, false); });
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& l : recorder_ ? recorder_->lines() : std::vector<std::string>{}) std::cerr << l << "\n";
      for (const auto& p : work_ ? work_->phrases() : std::vector<std::string>{}) std::cerr << "status: " << p << "\n";
    }
    recorder_.reset();
    work_.reset();
    if (sim_) sim_->stop();
  }

  // Whether the device will leave the last request unanswered. While a probe runs, only its own
  // waits are judged so: the scan that waits for it would otherwise give it up as slow.
  bool silence_expected() const {
    if (!sim_) return false;
    if (*probes_ > 0 && !in_probe) return false;
    if (sim_->device().starting(sim_->device().profile().main)) return true;
    const auto requests = sim_->device().requests();
    if (requests.empty() || requests.back().level1) return false;
    return !sim_->device().profile().find(requests.back().addr) || sim_->device().silent(requests.back().addr);
  }

  std::unique_ptr<revoziz::testing::FlashRunFiles> files_;
  std::unique_ptr<devsim::Simulation> sim_;
  std::shared_ptr<std::atomic<int>> probes_ = std::make_shared<std::atomic<int>>(0);  // probes running
  revoziz::util::ScopedClock clock_{
      std::make_shared<revoziz::testing::SilenceAwareClock>([this] { return silence_expected(); })};
  std::optional<ScopedExtraPorts> ports_;
  std::unique_ptr<WorkThread> work_;
  std::unique_ptr<Recorder> recorder_;
};

TEST_F(WorkerFlash, AnalysisWithThePackageShowsItsScheduleAndWritesNothing) {
  attach();
  const auto writes_before = sim_->mcus().settings_writes().size();
  const QString file = QString::fromStdString(files_->kpk().string());
  work_->run([this, file] { work_->worker().do_analyze(file, true, false); });
  EXPECT_EQ(work_->phrases().back(), "Analysis complete");
  EXPECT_EQ(recorder_->lines(), (std::vector<std::string>{
                                    "macro 0",
                                    "macro 20",
                                    "clear",
                                    "rows",
                                    "  1 (main) | DDB0001-02v03 | DDB0001-02v04 | Write new assets",
                                    "  1 (main) | SW0650-50v04 | SW0650-50v05 | Write new firmware",
                                    "  2 | SW0650-51v04 | SW0650-51v05 | Write new firmware",
                                    "  3 | SW0650-52v04 | SW0650-52v05 | Write new firmware",
                                    "  \u2014 | Settings | \u2014 | Reset settings",
                                    "  1 (main) | Settings | Settings for firmware | Write new settings",
                                    "macro 100",
                                }));
  EXPECT_EQ(sim_->mcus().settings_writes().size(), writes_before);
  EXPECT_TRUE(sim_->mcus().settings_erasures().empty());
}

TEST_F(WorkerFlash, WholePackageEndsCompleteWithEveryCellAtFull) {
  flash();
  const auto phrases = work_->phrases();
  ASSERT_FALSE(phrases.empty());
  EXPECT_EQ(phrases.back(), "Flashing complete");
  EXPECT_TRUE(work_->shown("Flashing complete", gui::STATUS::NORMAL));
  // The flash held the work lock (the scan took it once before).
  EXPECT_EQ(work_->work_on.count(), 2);
  EXPECT_EQ(work_->work_off.count(), 2);

  const auto lines = recorder_->lines();
  // One schedule: the table is emptied and filled once, without dividers.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "clear"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "rows"), 1);
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("divide")) << l;

  // Every step of every cell runs up to 100 and never beyond.
  std::map<std::string, int> last;
  for (const auto& l : lines) {
    if (!l.starts_with("micro ")) continue;
    const auto cut = l.rfind(' ');
    const std::string cell = l.substr(6, cut - 6);
    const int percent = std::stoi(l.substr(cut + 1));
    EXPECT_LE(percent, 100) << l;
    last[cell] = percent;
  }
  ASSERT_FALSE(last.empty());
  for (const auto& [cell, percent] : last) EXPECT_EQ(percent, 100) << cell;
  for (const auto& mcu : {"FIRMWARE 1", "FIRMWARE 2", "FIRMWARE 3", "ASSETS 1"}) {
    EXPECT_TRUE(last.contains(std::string(mcu) + " " + std::to_string(static_cast<int>(StepType::BODY)))) << mcu;
  }

  // The main bar: 0 at the root, then two ticks for each of the 7 macro steps.
  std::vector<int> bars;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "rows") run_start = i;
  }
  for (std::size_t i = run_start; i < lines.size(); ++i) {
    if (lines[i].starts_with("macro ")) bars.push_back(std::stoi(lines[i].substr(6)));
  }
  std::vector<int> expected{0};
  for (int tick = 1; tick <= 14; ++tick) expected.push_back(100 * tick / 14);
  EXPECT_EQ(bars, expected);

  // The fifth step, the check after writing, has no event: its two ticks move no cell.
  std::vector<std::size_t> macro_at;
  for (std::size_t i = run_start; i < lines.size(); ++i) {
    if (lines[i].starts_with("macro ")) macro_at.push_back(i);
  }
  ASSERT_EQ(macro_at.size(), 15u);
  for (std::size_t i = macro_at[9] + 1; i < macro_at[10]; ++i) {
    EXPECT_FALSE(lines[i].starts_with("micro ")) << lines[i];
  }
}

// After the writes the device list follows the device, not the scan made before the flash.
TEST_F(WorkerFlash, AfterAFlashTheDeviceListShowsWhatTheDeviceReports) {
  attach();
  QSignalSpy entries(&work_->conn(), &ConnWorker::conn_str_);
  QSignalSpy index(&work_->conn(), &ConnWorker::conn_index_);
  const QString file = QString::fromStdString(files_->kpk().string());
  work_->run([this, file] { work_->worker().do_flash(file, true, false); });
  ASSERT_EQ(work_->phrases().back(), "Flashing complete");

  ASSERT_EQ(entries.count(), 1);
  EXPECT_TRUE(entries.at(0).at(0).toString().endsWith(" | SW0650-50v05")) << entries.at(0).at(0).toString().toStdString();
  ASSERT_EQ(index.count(), 1);
  EXPECT_EQ(index.at(0).at(0).toInt(), 0);
  EXPECT_EQ(work_->conn().conns.at(0).sw->kvid().str(), "SW0650-50v05");
}

// A main MCU that takes longer to start than a probe waits, as on hardware: the list is probed
// until the device answers and shows the firmware that the run wrote, whether the run came
// through or failed on the settings. A failed settings session ends the run with a reset, and a
// start longer than the bus's pause after it is waited for too.
struct SlowStartRun {
  const char* name;
  const char* fault;
  const char* last_phrase;
  int boot_ms;
};

void PrintTo(const SlowStartRun& run, std::ostream* out) { *out << run.name; }

class WorkerFlashSlowStart : public WorkerFlash, public ::testing::WithParamInterface<SlowStartRun> {};

TEST_P(WorkerFlashSlowStart, TheDeviceListShowsTheWrittenFirmware) {
  attach(GetParam().fault);
  sim_->mcus().edit(1, [](devsim::McuData& d) { d.boot_ms = GetParam().boot_ms; });
  QSignalSpy entries(&work_->conn(), &ConnWorker::conn_str_);
  const QString file = QString::fromStdString(files_->kpk().string());
  work_->run([this, file] { work_->worker().do_flash(file, true, false); });
  ASSERT_EQ(work_->phrases().back(), GetParam().last_phrase);
  ASSERT_EQ(entries.count(), 1);
  EXPECT_TRUE(entries.at(0).at(0).toString().endsWith(" | SW0650-50v05")) << entries.at(0).at(0).toString().toStdString();
  EXPECT_EQ(work_->conn().conns.at(0).sw->kvid().str(), "SW0650-50v05");
}

INSTANTIATE_TEST_SUITE_P(Runs, WorkerFlashSlowStart,
                         ::testing::Values(SlowStartRun{"Complete", "", "Flashing complete", 800},
                                           SlowStartRun{"SettingsRefused", "settings_refused", "Flashing not complete", 800},
                                           SlowStartRun{"SettingsRefusedSlowerThanThePause", "settings_refused",
                                                        "Flashing not complete", 2500}),
                         [](const ::testing::TestParamInfo<SlowStartRun>& run) { return std::string(run.param.name); });

// A run that ends early, by losing the device in the middle of MCU 2's body after MCU 1 took its
// new firmware, or by an error that the run passes on: the list then shows what a scan would,
// the firmware the device now runs, or no entry for a device that never answers again; never the
// entry from before the flash.
enum class Mishap {
  REPLUGGED,      // the adapter is pulled and plugged in again a while later: the device restarts
  UNPLUGGED,      // the adapter is pulled for good: the port is gone
  POWERED_OFF,    // the device loses power for good, its adapter stays: the port answers nothing
  REFUSED_WRITE,  // MCU 2 refuses a write with a status, an error the run does not map
};

struct LostRun {
  const char* name;
  Mishap mishap;
  const char* last_phrase;
  const char* listed;  // the main MCU's firmware in the list; null: no entry
};

void PrintTo(const LostRun& run, std::ostream* out) { *out << run.name; }

class WorkerFlashLost : public WorkerFlash, public ::testing::WithParamInterface<LostRun> {
 protected:
  // Longer than one probe waits, well within the bus's reconnection time.
  static constexpr double REPLUGGED_AFTER_CONTACT = 2.5;
  static constexpr double FOREVER = 1e9;
  static constexpr std::uint16_t MEMORY_WRITE_AND_OR_ERASE = 0x0231;

  // As MCU 2 takes its second write command, in its body, the plug is pulled: the command is
  // carried out, its answer is lost and `pull` changes the device. `contact`, when given, runs at
  // the first level-1 query after that, a probe's first contact. Both run on the device's thread.
  void pull_plug_in_mcu2_body(std::function<void(devsim::Exchange&)> pull, std::function<void()> contact = {}) {
    struct Plug {
      int writes = 0;
      bool pulled = false;
      std::function<void()> contact;
    };
    // The device calls a copy of its observer each time, so the state lives outside it.
    auto plug = std::make_shared<Plug>();
    plug->contact = std::move(contact);
    auto& device = sim_->device();
    const devsim::Fault fault{[plug, pull = std::move(pull)](devsim::Exchange& x) {
                                x.reply.reset();
                                pull(x);
                                plug->pulled = true;
                              },
                              {}};
    device.on_request([&device, plug, fault](const devsim::Frame& f) {
      if (f.level1) {
        if (plug->pulled && plug->contact) std::exchange(plug->contact, nullptr)();
        return;
      }
      // The first write's answer is on its way: the fault meets the next exchange.
      if (f.addr == 2 && f.code == MEMORY_WRITE_AND_OR_ERASE && ++plug->writes == 1) device.inject(fault);
    });
  }
  void arrange(Mishap mishap) {
    auto& device = sim_->device();
    auto& mcus = sim_->mcus();
    const int main = device.profile().main;
    const auto power_off = [&device, main](devsim::Exchange&) { device.set_starting(main, FOREVER); };
    switch (mishap) {
      case Mishap::REPLUGGED:
        // Plugged in again a while after the first probe met silence: every MCU starts from its
        // flash then.
        pull_plug_in_mcu2_body(power_off, [&device, &mcus, main] {
          for (const auto& mcu : device.profile().mcus) mcus.power_on(mcu.address);
          device.set_starting(main, REPLUGGED_AFTER_CONTACT);
        });
        break;
      case Mishap::UNPLUGGED:
        pull_plug_in_mcu2_body([](devsim::Exchange& x) { x.unplug = true; });
        break;
      case Mishap::POWERED_OFF:
        pull_plug_in_mcu2_body(power_off);
        break;
      case Mishap::REFUSED_WRITE:
        mcus.edit(2, [](devsim::McuData& d) { d.write_faults.status_at = 2; });
        break;
    }
  }
};

TEST_P(WorkerFlashLost, TheDeviceListShowsWhatAScanFinds) {
  attach();
  arrange(GetParam().mishap);
  QSignalSpy entries(&work_->conn(), &ConnWorker::conn_str_);
  QSignalSpy disconnected(&work_->conn(), &ConnWorker::connected_state_off_);
  const QString file = QString::fromStdString(files_->kpk().string());
  work_->run([this, file] { work_->worker().do_flash(file, true, false); });
  ASSERT_EQ(work_->phrases().back(), GetParam().last_phrase);
  ASSERT_EQ(entries.count(), 1);
  const std::string entry = entries.at(0).at(0).toString().toStdString();
  if (GetParam().listed == nullptr) {
    EXPECT_EQ(entry, "No connected devices");
    EXPECT_TRUE(work_->conn().conns.empty());
    EXPECT_EQ(disconnected.count(), 1);
  } else {
    EXPECT_TRUE(entry.ends_with(std::string(" | ") + GetParam().listed)) << entry;
    ASSERT_EQ(work_->conn().conns.size(), 1u);
    EXPECT_EQ(work_->conn().conns.at(0).sw->kvid().str(), GetParam().listed);
    EXPECT_EQ(disconnected.count(), 0);
  }

  // A scan now finds the same.
  const auto listed = work_->conn().conns;
  entries.clear();
  work_->run([this] { work_->conn().do_scan(); });
  EXPECT_EQ(work_->conn().conns, listed);
  ASSERT_EQ(entries.count(), 1);
  EXPECT_EQ(entries.at(0).at(0).toString().toStdString(), entry);
}

INSTANTIATE_TEST_SUITE_P(Runs, WorkerFlashLost,
                         ::testing::Values(LostRun{"Replugged", Mishap::REPLUGGED,
                                                   "Device not responding; MCU 2 left in its bootloader", "SW0650-50v05"},
                                           LostRun{"Unplugged", Mishap::UNPLUGGED,
                                                   "Serial connection lost; MCU 2 left in its bootloader", nullptr},
                                           LostRun{"PoweredOff", Mishap::POWERED_OFF,
                                                   "Device not responding; MCU 2 left in its bootloader", nullptr},
                                           LostRun{"RefusedWrite", Mishap::REFUSED_WRITE,
                                                   "Unexpected error; see application log", "SW0650-50v05"}),
                         [](const ::testing::TestParamInfo<LostRun>& run) { return std::string(run.param.name); });

TEST_F(WorkerFlash, SecondAttemptShowsARetryDividerAndItsRows) {
  flash("bad_reply_second");
  EXPECT_EQ(work_->phrases().back(), "Flashing complete");
  const auto lines = recorder_->lines();
  const auto divider = std::find(lines.begin(), lines.end(), "divide Retry 1");
  ASSERT_NE(divider, lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "clear"), 1);
  EXPECT_LT(std::find(lines.begin(), lines.end(), "clear"), divider);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "divide Retry 2"), lines.end());
  // Below the divider the second schedule: MCU 2 alone, in its bootloader.
  ASSERT_GE(lines.end() - divider, 3);
  EXPECT_EQ(*(divider + 1), "rows");
  EXPECT_EQ(*(divider + 2), "  2 | SW0650-51v04 | SW0650-51v05 | Write firmware; device in bootloader");
  // The cells that move after it are MCU 2's.
  for (auto it = divider; it != lines.end(); ++it) {
    if (it->starts_with("micro ")) {
      EXPECT_TRUE(it->starts_with("micro FIRMWARE 2 ")) << *it;
    }
  }
}

}  // namespace
}  // namespace belvik::workers
