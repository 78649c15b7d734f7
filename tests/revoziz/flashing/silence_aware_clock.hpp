// Protocol time on a manual clock for tests against a simulated device. A wait for an answer
// that the device will give gets generous real time; a wait for one it will not give (as the
// predicate tells from the last request) moves on at once, so silent MCUs cost no real seconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "revoziz/util/clock.hpp"

namespace revoziz::testing {

class SilenceAwareClock final : public util::Clock {
 public:
  // `answering`, `silent` and `listening`: real seconds a wait lasts at most while an answer
  // is expected, while it is not (no predicate: never), and in a listening window.
  explicit SilenceAwareClock(std::function<bool()> silence_expected, double answering = 10.0,
                             double silent = 0.25, double listening = 0.05)
      : silence_expected_(std::move(silence_expected)),
        answering_(answering),
        silent_(silent),
        listening_(listening),
        poll_(std::min(0.005, silent / 2)) {}
  double now() override { return base_.now(); }
  void sleep(double seconds) override { base_.sleep(seconds); }
  // Moves protocol time on, as a wait that costs time of its own does.
  void advance(double seconds) { base_.advance(seconds); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                  const std::function<bool()>& ready) override {
    return wait(cv, lock, deadline, ready, false);
  }
  // Listening for stray output, where silence is the usual outcome.
  bool listen_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                    const std::function<bool()>& ready) override {
    return wait(cv, lock, deadline, ready, true);
  }
  // Protocol seconds slept so far (pauses between tries, reboot waits).
  double slept() const { return base_.slept(); }

 private:
  bool wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
            const std::function<bool()>& ready, bool listening) {
    const auto start = std::chrono::steady_clock::now();
    while (!ready()) {
      if (base_.now() >= deadline) return false;
      const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // A request still in flight is judged by the one before it, so silence is not taken
      // at once: a spurious time-out would cost a retry, not the test.
      const bool silent = !listening && silence_expected_ && silence_expected_();
      if (real >= (listening ? listening_ : silent ? silent_ : answering_)) {
        // A nanosecond past the deadline: now + (deadline - now) may round to just short of
        // it, and a caller that waits out its remaining time again would spin there.
        base_.advance(deadline - base_.now() + 1e-9);
        return ready();
      }
      cv.wait_for(lock, std::chrono::duration<double>(poll_));
    }
    return true;
  }

  std::function<bool()> silence_expected_;
  double answering_;
  double silent_;
  double listening_;
  double poll_;
  util::ManualClock base_{1e9};
};

}  // namespace revoziz::testing
