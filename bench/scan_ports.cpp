// Port scans of 1, 8 and 32 simulated devices, in interleaved rounds. Probes run in parallel, so
// many ports should cost little more wall time than one; most of a probe's time is the fixed
// listening window before each query, so besides the wall time each scan shows the time beyond
// the longest probe's listening and the scan's CPU time per port (the simulated devices' own
// threads left out), where growing per-port work shows. The last line is "ratio: X" (the wall
// time of eight ports over that of one, the median of the rounds).
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.hpp"
#include "revoziz/comm/scan.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/clock.hpp"
#include "tests/revoziz/comm/dummy_guards.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace {

namespace nb = revoziz::gen::nurvbus3c;
using Steady = std::chrono::steady_clock;
using revoziz::testing::GUARDS;
const std::vector<int> SIZES{1, 8, 32};
constexpr int ROUNDS = 5;

// The system clock, counting the real time each thread spends in listening windows.
class ListeningClock final : public revoziz::util::Clock {
 public:
  double now() override { return real_.now(); }
  void sleep(double seconds) override { real_.sleep(seconds); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                  const std::function<bool()>& ready) override {
    return real_.wait_until(cv, lock, deadline, ready);
  }
  bool listen_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    double deadline, const std::function<bool()>& ready) override {
    const auto start = Steady::now();
    const bool result = real_.listen_until(cv, lock, deadline, ready);
    const std::chrono::duration<double> spent = Steady::now() - start;
    std::lock_guard guard(mutex_);
    listened_[std::this_thread::get_id()] += spent.count();
    return result;
  }

  // The longest time one thread listened since the last call.
  double take_longest() {
    std::lock_guard guard(mutex_);
    double longest = 0;
    for (const auto& [thread, seconds] : listened_) longest = std::max(longest, seconds);
    listened_.clear();
    return longest;
  }

 private:
  revoziz::util::SystemClock real_;
  std::mutex mutex_;
  std::map<std::thread::id, double> listened_;
};

struct Scan {
  double wall = 0;
  double beyond_listening = 0;
  double cpu_per_port = 0;
  std::size_t ok = 0;
};

revoziz::comm::ScanOptions scan_options() {
  revoziz::comm::ScanOptions options;
  options.lister = std::make_shared<revoziz::comm::FixedPortLister>(
      std::vector<revoziz::comm::PortInfo>{});
  return options;
}

Scan scan(const std::vector<std::string>& ports, ListeningClock& clock,
          const std::set<pid_t>& device_threads) {
  const auto options = scan_options();
  clock.take_longest();
  const double cpu_before = bench::process_cpu_seconds() - bench::threads_cpu_seconds(device_threads);
  const auto start = Steady::now();
  auto records = revoziz::comm::scan_selected_ports(ports, options);
  Scan out;
  out.wall = std::chrono::duration<double>(Steady::now() - start).count();
  const double cpu_after = bench::process_cpu_seconds() - bench::threads_cpu_seconds(device_threads);
  out.beyond_listening = out.wall - clock.take_longest();
  out.cpu_per_port = (cpu_after - cpu_before) / static_cast<double>(ports.size());
  for (const auto& r : records) out.ok += r.status == revoziz::comm::ConnStatus::OK;
  return out;
}

}  // namespace

int main() {
  nb::ScopedGuardValues scoped_guards(revoziz::testing::guard_values());
  auto clock = std::make_shared<ListeningClock>();
  revoziz::util::ScopedClock scoped_clock(clock);

  const auto before_devices = bench::thread_ids();
  std::vector<std::unique_ptr<devsim::Device>> devices;
  std::vector<std::unique_ptr<devsim::McuSide>> firmware;
  std::vector<std::string> ports;
  for (int i = 0; i < SIZES.back(); ++i) {
    devices.push_back(std::make_unique<devsim::Device>(devsim::Profile::single()));
    firmware.push_back(std::make_unique<devsim::McuSide>(*devices.back(), GUARDS));
    firmware.back()->edit(1, [](devsim::McuData& d) {
      d.version2 = devsim::Version{650, 50, 4, 0, 'A'};
    });
    devices.back()->start();
    ports.push_back(devices.back()->path());
  }
  std::set<pid_t> device_threads;
  for (pid_t tid : bench::thread_ids()) {
    if (!before_devices.count(tid)) device_threads.insert(tid);
  }

  std::map<int, std::vector<Scan>> scans;
  std::vector<double> ratios;
  bool all_ok = true;
  for (int round = 0; round < ROUNDS; ++round) {
    std::map<int, double> wall;
    for (int size : SIZES) {
      const std::vector<std::string> some(ports.begin(), ports.begin() + size);
      const auto s = scan(some, *clock, device_threads);
      all_ok = all_ok && s.ok == static_cast<std::size_t>(size);
      scans[size].push_back(s);
      wall[size] = s.wall;
    }
    ratios.push_back(wall[8] / wall[1]);
  }
  for (int size : SIZES) {
    std::vector<double> wall, beyond, cpu;
    for (const auto& s : scans[size]) {
      wall.push_back(s.wall);
      beyond.push_back(s.beyond_listening);
      cpu.push_back(s.cpu_per_port);
    }
    std::printf("scan of %d port%s: %.3f s, %.1f ms beyond the listening wait, %.2f ms CPU per port\n",
                size, size == 1 ? "" : "s", bench::median(wall), bench::median(beyond) * 1000.0,
                bench::median(cpu) * 1000.0);
  }
  std::printf("(medians of %d rounds; every port OK: %s)\n", ROUNDS, all_ok ? "yes" : "no");
  std::printf("ratio: %.2f\n", bench::median(ratios));
  return all_ok ? 0 : 1;
}
