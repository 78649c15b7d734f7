// What the rows of flash_write share: a timer of the BODY area, the framing arithmetic of bus
// frames, and the printing of one row. A row's figures are payload bytes per second over the
// line rate (baud / 10), medians of its runs, beside the limit that its framing allows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bench/measure.hpp"
#include "revoziz/flashing/progress.hpp"
#include "revoziz/util/bytes.hpp"
#include "tests/revoziz/comm/dummy_guards.hpp"
#include "tools/devsim/frame.hpp"
#include "tools/devsim/mcu.hpp"

namespace bench {

using revoziz::testing::GUARDS;
using revoziz::testing::guard_values;

using FlashClock = std::chrono::steady_clock;

inline double seconds_between(FlashClock::time_point a, FlashClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// When the BODY area opened and when each of its increments came.
class BodyTimer final : public revoziz::flashing::AreaProgress {
 public:
  FlashClock::time_point start{};
  std::vector<std::pair<FlashClock::time_point, std::int64_t>> increments;

  // Payload bytes per second in the BODY area. A body that ends with the packet asking for a
  // reboot (`last_reboots`) gets that packet's increment only once contact is regained: it is
  // left out.
  double rate(bool last_reboots = false) const {
    return rate_of_first(increments.size() - (last_reboots && !increments.empty() ? 1 : 0));
  }
  // The same over the first `counted` increments only (the packets that were sent, when blank
  // ones follow that are skipped).
  double rate_of_first(std::size_t counted) const {
    counted = std::min(counted, increments.size());
    if (counted == 0) return 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < counted; ++i) bytes += increments[i].second;
    return static_cast<double>(bytes) / seconds_between(start, increments[counted - 1].first);
  }

 protected:
  std::unique_ptr<revoziz::flashing::Incrementer> enter(revoziz::flashing::StepType type, std::int64_t,
                                                        std::optional<std::int64_t>) override {
    const bool body = type == revoziz::flashing::StepType::BODY;
    if (body) start = FlashClock::now();
    return std::make_unique<Area>(body ? &increments : nullptr);
  }

 private:
  class Area final : public revoziz::flashing::Incrementer {
   public:
    explicit Area(std::vector<std::pair<FlashClock::time_point, std::int64_t>>* log) : log_(log) {}
    void operator()(std::int64_t size, std::optional<std::int64_t>) override {
      if (log_) log_->emplace_back(FlashClock::now(), size);
    }

   private:
    std::vector<std::pair<FlashClock::time_point, std::int64_t>>* log_;
  };
};

// Bytes on the line, both ways, of one bus command with `command_bytes` of payload and its reply
// with `reply_fields`.
inline std::size_t exchange_bytes(std::uint16_t code, std::size_t command_bytes, std::size_t reply_fields = 0) {
  return devsim::encode_frame(1, code, revoziz::Bytes(command_bytes, 0), 0).size() +
         devsim::encode_frame(1, code, revoziz::Bytes(reply_fields, 0), 0).size();
}

// Frame bytes of one bus command that carries `data` bytes after `command_fields` bytes of
// fields, and of its reply with `reply_fields`, beyond the data themselves.
inline std::size_t frame_overhead(std::uint16_t code, std::size_t command_fields, std::size_t reply_fields,
                                  std::size_t data = 4096) {
  return exchange_bytes(code, command_fields + data, reply_fields) - data;
}

// The fraction of the line rate that payload can reach when every `payload` bytes cost
// `overhead` more bytes on a line that carries one exchange at a time.
inline double framing_limit(std::size_t payload, std::size_t overhead) {
  return static_cast<double>(payload) / static_cast<double>(payload + overhead);
}

// Median figures of one row's runs.
struct RowRuns {
  std::vector<double> bodies, wholes;
  std::uint64_t received = 0, sent = 0;  // bytes the device took and sent in the last run
};

inline void print_row(const char* name, int rate, std::size_t image, const RowRuns& runs, double limit) {
  const double body = median(runs.bodies);
  std::printf("%s at %d: %zu B image; BODY %.3f of the line rate (framing limit %.3f, %.2f of it), "
              "whole procedure %.3f; device received %llu B, sent %llu B\n",
              name, rate, image, body, limit, body / limit, median(runs.wholes),
              static_cast<unsigned long long>(runs.received), static_cast<unsigned long long>(runs.sent));
}

}  // namespace bench
