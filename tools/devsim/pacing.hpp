// A line that carries bytes no faster than its baud rate allows (10 bits a byte: start, 8 data,
// stop), on the monotonic clock, with the count of bytes each way. Unpaced, it only counts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace devsim {

class LinePacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // `count` bytes were just read at `rate`: byte i arrives at start + (i + 1) byte times, the
  // start being now or, when earlier bytes are still on their way, the end of those.
  TimePoint received(std::size_t count, int rate);
  // When byte `index` of a read that began at `start` has arrived.
  static TimePoint arrival(TimePoint start, std::size_t index, int rate);
  // Waits until `count` bytes at `rate` have left, after the ones sent before and starting no
  // earlier than `not_before` (the arrival of what they answer). One wait for both, so that an
  // answer is late by one wake-up at most.
  void send(std::size_t count, int rate, TimePoint not_before = {});

  std::uint64_t bytes_received() const { return received_; }
  std::uint64_t bytes_sent() const { return sent_; }

 private:
  static std::chrono::steady_clock::duration bytes_time(std::size_t count, int rate);

  std::atomic<bool> enabled_ = false;
  std::mutex mutex_;
  TimePoint rx_free_{};
  TimePoint tx_free_{};
  std::atomic<std::uint64_t> received_ = 0;
  std::atomic<std::uint64_t> sent_ = 0;
};

}  // namespace devsim
