// A manual clock on which every wait costs a little time, as every exchange does on a real line:
// a loop that waits with a deadline of "time spent so far" then reaches its overall deadline
// although the simulated device answers at once (or, out of input, fails at once).
#pragma once

#include <memory>

#include "revoziz/util/clock.hpp"

namespace revoziz::fuzz {

class SteppingClock final : public util::Clock {
 public:
  // `step` seconds pass on every wait; `idle_limit` is the manual clock's real-time limit.
  SteppingClock(double step, double idle_limit)
      : inner_(std::make_shared<util::ManualClock>(idle_limit)), step_(step) {}

  double now() override { return inner_->now(); }
  void sleep(double seconds) override { inner_->sleep(seconds); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                  const std::function<bool()>& ready) override {
    const bool done = inner_->wait_until(cv, lock, deadline, ready);
    inner_->advance(step_);
    return done;
  }
  bool listen_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                    const std::function<bool()>& ready) override {
    const bool done = inner_->listen_until(cv, lock, deadline, ready);
    inner_->advance(step_);
    return done;
  }

 private:
  std::shared_ptr<util::ManualClock> inner_;
  double step_;
};

}  // namespace revoziz::fuzz
