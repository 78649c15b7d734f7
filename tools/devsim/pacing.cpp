#include "tools/devsim/pacing.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <thread>

namespace devsim {

using Clock = std::chrono::steady_clock;

namespace {

// A paced answer is late by whatever its thread's timer slack adds to each sleep (50 us by
// default), once per exchange: the thread that paces asks for none.
void sleep_precisely_until(Clock::time_point when) {
  thread_local const bool precise = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)precise;
  std::this_thread::sleep_until(when);
}

}  // namespace

Clock::duration LinePacer::bytes_time(std::size_t count, int rate) {
  const double seconds = rate > 0 ? static_cast<double>(count) * 10.0 / rate : 0.0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

LinePacer::TimePoint LinePacer::received(std::size_t count, int rate) {
  received_ += count;
  std::lock_guard guard(mutex_);
  const TimePoint start = std::max(Clock::now(), rx_free_);
  rx_free_ = start + bytes_time(count, rate);
  return start;
}

LinePacer::TimePoint LinePacer::arrival(TimePoint start, std::size_t index, int rate) {
  return start + bytes_time(index + 1, rate);
}

void LinePacer::send(std::size_t count, int rate, TimePoint not_before) {
  if (enabled_) {
    TimePoint done;
    {
      std::lock_guard guard(mutex_);
      done = std::max({Clock::now(), tx_free_, not_before}) + bytes_time(count, rate);
      tx_free_ = done;
    }
    sleep_precisely_until(done);
  }
  sent_ += count;
}

}  // namespace devsim
