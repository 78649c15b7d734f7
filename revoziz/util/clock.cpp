/*
 * Keeps the process-wide clock behind a mutex and implements the two clocks. SystemClock measures
 * seconds on std::chrono::steady_clock and waits on the condition variable directly. ManualClock
 * keeps its own time under its own mutex, moved on by sleep and advance. Its waits poll in short
 * real steps until the condition holds, the manual time reaches the deadline, or a real-time limit
 * passes and the time jumps to the deadline.
 */
#include "revoziz/util/clock.hpp"

#include <algorithm>
#include <thread>

namespace revoziz::util {

namespace {

using Seconds = std::chrono::duration<double>;

std::mutex current_mutex;
std::shared_ptr<Clock>& current() {
  // Being function-local, it exists before any static caller uses it; reads and writes go through
  // current_mutex.
  static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace

double SystemClock::now() {
  return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(Seconds(seconds));
}

bool SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             double deadline, const std::function<bool()>& ready) {
  // Rebuilds a steady_clock time point from the same epoch that now() counts from, so deadlines of
  // the form now() + seconds line up.
  auto until = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(deadline)));
  return cv.wait_until(lock, until, ready);
}

double ManualClock::now() {
  std::lock_guard guard(mutex_);
  return now_;
}

void ManualClock::sleep(double seconds) {
  if (seconds <= 0) return;
  std::lock_guard guard(mutex_);
  now_ += seconds;
  slept_ += seconds;
}

void ManualClock::advance(double seconds) {
  std::lock_guard guard(mutex_);
  now_ += seconds;
}

double ManualClock::slept() const {
  std::lock_guard guard(mutex_);
  return slept_;
}

bool ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             double deadline, const std::function<bool()>& ready) {
  return wait_at_most(cv, lock, deadline, ready, idle_limit_);
}

bool ManualClock::listen_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                               double deadline, const std::function<bool()>& ready) {
  return wait_at_most(cv, lock, deadline, ready, std::min(idle_limit_, listen_limit_));
}

bool ManualClock::wait_at_most(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                               double deadline, const std::function<bool()>& ready,
                               double real_limit) {
  // Wake regularly, so that time moved on by another thread is seen.
  constexpr auto step = std::chrono::milliseconds(5);
  const auto idle_until = std::chrono::steady_clock::now() + Seconds(real_limit);
  while (!ready()) {
    // A deadline reached through advance or sleep on another thread ends the wait as a time-out.
    if (now() >= deadline) return false;
    if (std::chrono::steady_clock::now() >= idle_until) {
      std::lock_guard guard(mutex_);
      // Time never moves backwards: if it is already past the deadline, it stays there.
      if (now_ < deadline) now_ = deadline;
      return ready();
    }
    // wait_for releases the caller's lock while blocked, so the notifying thread can change the
    // state that ready reads.
    cv.wait_for(lock, step);
  }
  return true;
}

std::shared_ptr<Clock> clock() {
  std::lock_guard guard(current_mutex);
  return current();
}

void set_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard guard(current_mutex);
  // A null pointer puts a fresh SystemClock in place.
  current() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

// ScopedClocks must end in reverse order of creation, or an outer one restores a clock that an
// inner one replaced.
ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : previous_(util::clock()) {
  set_clock(std::move(clock));
}

ScopedClock::~ScopedClock() { set_clock(std::move(previous_)); }

}  // namespace revoziz::util
