// The workers as the program runs them: a MainWorker moved to its own QThread before anything
// is connected, requests posted to that thread's queue, results observed through QSignalSpy;
// and simulated devices whose pseudo-terminals the scan finds through BELVIK_EXTRA_PORTS.
#pragma once

#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include "belvik/program_environment.hpp"
#include "belvik/workers/main_worker.hpp"
#include "revoziz/comm/port_listing.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/flashing/silence_aware_clock.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace belvik::workers::testing {

class WorkThread {
 public:
  explicit WorkThread(MainWorkerOptions options = {})
      : worker_(new MainWorker(std::move(options))),
        feedback(worker_, &BaseMainWorker::feedback_),
        work_on(worker_, &BaseMainWorker::state_work_on_),
        work_off(worker_, &BaseMainWorker::state_work_off_) {
    worker_->moveToThread(&thread_);
    thread_.start();
    // A starting thread reads the environment (Qt's event dispatcher does), and a test that
    // sets a variable meanwhile can crash it: return only once its event loop runs.
    QMetaObject::invokeMethod(worker_, [] {}, Qt::BlockingQueuedConnection);
  }
  ~WorkThread() {
    stop();
    delete worker_;
  }
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  MainWorker& worker() { return *worker_; }
  ConnWorker& conn() { return *worker_->worker_conn; }
  LoginWorker& login() { return *worker_->worker_login; }
  QThread& thread() { return thread_; }

  // Queues `request` to the work thread, as a queued connection from the window does.
  void post(std::function<void()> request) {
    QMetaObject::invokeMethod(worker_, std::move(request), Qt::QueuedConnection);
  }
  // Returns once every request posted so far has run, and delivers what they queued back.
  void sync() {
    QMetaObject::invokeMethod(worker_, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
  }
  // Posts the request and waits for it.
  void run(std::function<void()> request) {
    post(std::move(request));
    sync();
  }
  void stop() {
    thread_.quit();
    thread_.wait();
  }

  // The status phrases shown so far.
  std::vector<std::string> phrases() const {
    std::vector<std::string> out;
    for (const auto& args : feedback) out.push_back(args.at(0).toString().toStdString());
    return out;
  }
  bool shown(const std::string& phrase, int level) const {
    for (const auto& args : feedback) {
      if (args.at(0).toString().toStdString() == phrase && args.at(1).toInt() == level) return true;
    }
    return false;
  }

 private:
  QThread thread_;
  MainWorker* worker_;

 public:
  QSignalSpy feedback;
  QSignalSpy work_on;
  QSignalSpy work_off;
};

// A simulated device on its own pseudo-terminal, with its MCU side.
struct Bench {
  explicit Bench(devsim::Profile profile)
      : device(std::move(profile)), sim(device, revoziz::testing::GUARDS) {
    device.start();
  }
  ~Bench() { device.stop(); }

  const std::string& path() const { return device.path(); }

  // Whether the device will leave its last request unanswered.
  bool silent() const {
    const auto requests = device.requests();
    if (requests.empty()) return false;
    const auto& last = requests.back();
    if (last.level1) return false;
    return !device.profile().find(last.addr) || device.silent(last.addr);
  }

  devsim::Device device;
  devsim::McuSide sim;
};

using belvik::testing::ScopedExtraPorts;

// A layout-2 production record of 108 bytes whose device id is `id`.
inline revoziz::Bytes production_data(std::uint32_t id) {
  revoziz::Bytes out(108, 0);
  out[0] = 2;
  for (int i = 0; i < 4; ++i) out[36 + i] = static_cast<std::uint8_t>(id >> (8 * i));
  return out;
}

inline devsim::Version version(int major, int minor, int v, char family = 'A') {
  return devsim::Version{major, minor, v, 0, family};
}

// A device whose main MCU 1 runs SW0650-{minor}v04 of `family`, with MCU 2 behind it when
// `second` (silent when `second_silent`).
inline std::unique_ptr<Bench> device(int minor, char family = 'A', bool second = false, bool second_silent = false) {
  devsim::Profile p;
  p.main = 1;
  p.mcus = {revoziz::testing::mcu(1, 0x20, 0x1200, second ? 1 : 0)};
  if (second) p.mcus.push_back(revoziz::testing::mcu(2));
  auto bench = std::make_unique<Bench>(std::move(p));
  bench->sim.edit(1, [&](devsim::McuData& d) {
    d.version2 = version(650, minor, 4, family);
    d.production_data = {{0, production_data(4000 + static_cast<std::uint32_t>(minor))}};
    if (second) d.interfaces = {{1, 2, 0, 512, 512}};
  });
  if (second) {
    bench->sim.edit(2, [](devsim::McuData& d) { d.version2 = version(651, 1, 2); });
    if (second_silent) bench->device.set_silent(2);
  }
  return bench;
}

}  // namespace belvik::workers::testing
