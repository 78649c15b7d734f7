// How close a whole flashing run comes to the line's physical limit: the end-to-end package of
// the tests (firmware for a GD32F425 main MCU and two GD32F330s behind it, assets in the display
// board's external flash, a version-3 settings file whose project data come from a local HTTPS
// peer on 127.0.0.1) applied by `flash()` to the simulated device, its line paced at 115200 (10
// bits a byte), with the system clock: every wait is real.
//
// It prints the run's wall time beside where it went: the BODY areas of the procedures
// (measured as bench/flash_write measures them: from the area's opening to its last increment
// before the packet that asks for a reboot), the reboot waits (that last packet, whose reply
// comes once the MCU is back, and the run's own pauses), the profiling (every profiler call:
// before, in the check and between attempts), and the rest (mode changes, handshakes, erases,
// verification, the settings session). The last line is "ratio: X": payload bytes over (wall
// time x line rate), the median of the runs.
//
//   flash_run [--quick] [--runs N]     (--quick: the tests' small images, one run)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "revoziz/flashing/run/run.hpp"
#include "revoziz/util/clock.hpp"
#include "tests/revoziz/flashing/e2e/flash_run_files.hpp"
#include "tests/revoziz/flashing/e2e/recording_progress.hpp"
#include "tests/revoziz/flashing/procedure/pty_communicator.hpp"

namespace {

namespace fl = revoziz::flashing;
using Clock = std::chrono::steady_clock;
constexpr double LINE_RATE = 115200 / 10.0;  // bytes a second

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

using Interval = std::pair<Clock::time_point, Clock::time_point>;

double total(const std::vector<Interval>& intervals) {
  double sum = 0;
  for (const auto& [a, b] : intervals) sum += seconds(a, b);
  return sum;
}

// The intervals of `of` that lie within none of `outside`.
std::vector<Interval> apart(const std::vector<Interval>& of, const std::vector<std::vector<Interval>>& outside) {
  std::vector<Interval> out;
  for (const auto& i : of) {
    bool within = false;
    for (const auto& list : outside) {
      for (const auto& o : list) within = within || (i.first >= o.first && i.second <= o.second);
    }
    if (!within) out.push_back(i);
  }
  return out;
}

// The system clock, counting the seconds the run sleeps, by length of pause.
class SleepCountingClock final : public revoziz::util::Clock {
 public:
  double now() override { return system_.now(); }
  void sleep(double s) override {
    slept_ += s;
    ++pauses_[s];
    const auto start = std::chrono::steady_clock::now();
    system_.sleep(s);
    intervals.emplace_back(start, std::chrono::steady_clock::now());
  }
  std::vector<Interval> intervals;
  // "8 x 1.00 s, 12 x 0.10 s": the pauses taken, longest first.
  std::string pauses() const {
    std::string out;
    for (auto it = pauses_.rbegin(); it != pauses_.rend(); ++it) {
      char item[64];
      std::snprintf(item, sizeof item, "%s%d x %.2f s", out.empty() ? "" : ", ", it->second, it->first);
      out += item;
    }
    return out;
  }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                  const std::function<bool()>& ready) override {
    return system_.wait_until(cv, lock, deadline, ready);
  }
  double slept() const { return slept_; }

 private:
  revoziz::util::SystemClock system_;
  double slept_ = 0;
  std::map<double, int> pauses_;
};

struct Result {
  bool ok = false;
  double wall = 0;
  // Disjoint parts of the wall time.
  std::vector<Interval> body, reboot, profiling, other_sleeps;
  double sleeps = 0;
  std::string pauses;
  std::uint64_t sent = 0, received = 0;
};

Result run(const revoziz::testing::FlashRunFiles& files) {
  devsim::Simulation sim(files.profile());
  sim.start();
  auto clock = std::make_shared<SleepCountingClock>();
  revoziz::util::ScopedClock scoped(clock);
  auto comm = revoziz::testing::pty_communicator(sim.path());

  fl::schedule::ScheduleOptions options;
  options.reset_settings = true;
  const auto scheduler = fl::run::scheduler_fn(
      comm, [&](revoziz::comm::nurvbus::Communicator&, const fl::plan::Profile&) { return std::optional(files.kpk()); },
      fl::schedule::Evaluator{}, fl::event::Overrides{fl::event::Override::SETTINGS}, options);
  Result r;
  revoziz::testing::RecordingProgress progress;
  fl::run::FlashOptions flash_options;
  flash_options.feedback_progress = &progress;
  flash_options.profiler = [&r](revoziz::comm::nurvbus::Communicator& c, const revoziz::comm::nurvbus::ConnectOptions& session) {
    fl::profile::ProfileOptions o;
    o.session = session;
    o.mutate_communicator = true;
    const auto start = Clock::now();
    auto profile = fl::profile::profile_communicator(c, o);
    r.profiling.emplace_back(start, Clock::now());
    return profile;
  };
  const auto start = Clock::now();
  r.ok = fl::run::flash(
      comm, scheduler, [](const fl::run::Status&) {}, [](const fl::run::EventSchedule&) { return true; },
      flash_options);
  r.wall = seconds(start, Clock::now());
  sim.stop();

  for (const auto& step : progress.steps) {
    // A Hestbus4 firmware body ends with the packet that asks for the reboot.
    const bool reboots = step.payload == fl::PayloadType::FIRMWARE;
    for (const auto& area : step.areas) {
      if (area.type != fl::StepType::BODY || area.increments.empty()) continue;
      const std::size_t counted = area.increments.size() - (reboots ? 1 : 0);
      const auto end = counted ? area.increments[counted - 1].at : area.opened;
      r.body.emplace_back(area.opened, end);
      if (reboots) r.reboot.emplace_back(end, area.increments.back().at);
    }
  }
  r.other_sleeps = apart(clock->intervals, {r.body, r.reboot, r.profiling});
  r.sleeps = clock->slept();
  r.pauses = clock->pauses();
  r.sent = sim.device().bytes_sent();
  r.received = sim.device().bytes_received();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = bench::parse_run_options(argc, argv, "flash_run", 3);
  if (!args) return 2;
  const bool quick = args->quick;
  int runs = args->runs;
  if (quick) runs = 1;
  const revoziz::testing::FlashRunFiles files("", quick ? 1 : 4);
  const auto payload = files.expected()["payload_bytes"].get<std::uint64_t>();

  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) {
    const Result r = run(files);
    if (!r.ok) {
      std::fprintf(stderr, "flash_run: the run did not complete\n");
      return 1;
    }
    const double body = total(r.body), reboot = total(r.reboot), profiling = total(r.profiling),
                 pauses = total(r.other_sleeps);
    std::printf("run %d: wall %.2f s = BODY %.2f s (%zu areas; the payload's line time is %.2f s) + reboot packets "
                "%.2f s (%zu) + profiling %.2f s (%zu calls) + other pauses %.2f s + the rest %.2f s\n",
                i + 1, r.wall, body, r.body.size(), static_cast<double>(payload) / LINE_RATE, reboot, r.reboot.size(),
                profiling, r.profiling.size(), pauses, r.wall - body - reboot - profiling - pauses);
    std::printf("       pauses through the clock: %.2f s in all (%s); device received %llu B, sent %llu B\n",
                r.sleeps, r.pauses.c_str(), static_cast<unsigned long long>(r.received),
                static_cast<unsigned long long>(r.sent));
    ratios.push_back(static_cast<double>(payload) / (r.wall * LINE_RATE));
  }
  std::printf("payload %llu B at 115200 (%.0f B/s)\n", static_cast<unsigned long long>(payload), LINE_RATE);
  std::printf("ratio: %.3f\n", bench::median(ratios));
  return 0;
}
