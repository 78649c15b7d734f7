#include "tools/devsim/pacing.hpp"

#include <algorithm>
#include <thread>

namespace devsim {

using Clock = std::chrono::steady_clock;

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

void LinePacer::wait_arrival(TimePoint start, std::size_t index, int rate) const {
  if (enabled_) std::this_thread::sleep_until(start + bytes_time(index + 1, rate));
}

void LinePacer::send(std::size_t count, int rate) {
  if (enabled_) {
    TimePoint done;
    {
      std::lock_guard guard(mutex_);
      done = std::max(Clock::now(), tx_free_) + bytes_time(count, rate);
      tx_free_ = done;
    }
    std::this_thread::sleep_until(done);
  }
  sent_ += count;
}

}  // namespace devsim
