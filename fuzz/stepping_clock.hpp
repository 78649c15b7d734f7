// A manual clock on which every wait costs a little time, as every exchange does on a real line:
// a loop that waits with a deadline of "time spent so far" then reaches its overall deadline
// although the simulated device answers at once (or, out of input, fails at once).
#pragma once

#include <algorithm>
#include <functional>
#include <utility>

#include "revoziz/util/clock.hpp"
#include "tests/revoziz/flashing/silence_aware_clock.hpp"

namespace revoziz::fuzz {

class SteppingClock final : public util::Clock {
 public:
  // `step` seconds pass on every wait; a wait whose condition stays false for `idle_limit` real
  // seconds moves time on to its deadline, and after a few milliseconds while
  // `silence_expected` (when given) tells that the peer will not answer what it was last asked
  // (those let bytes just written reach the peer, which may then answer after all).
  SteppingClock(double step, double idle_limit, std::function<bool()> silence_expected = {})
      : inner_(std::move(silence_expected), idle_limit, SILENT_LIMIT,
               std::min(idle_limit, LISTEN_LIMIT)),
        step_(step) {}

  double now() override { return inner_.now(); }
  void sleep(double seconds) override { inner_.sleep(seconds); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                  const std::function<bool()>& ready) override {
    const bool done = inner_.wait_until(cv, lock, deadline, ready);
    inner_.advance(step_);
    return done;
  }
  bool listen_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                    const std::function<bool()>& ready) override {
    const bool done = inner_.listen_until(cv, lock, deadline, ready);
    inner_.advance(step_);
    return done;
  }

 private:
  static constexpr double SILENT_LIMIT = 0.002;
  static constexpr double LISTEN_LIMIT = 0.05;

  testing::SilenceAwareClock inner_;
  double step_;
};

}  // namespace revoziz::fuzz
