// Capturing a logger's records in the communication tests.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/comm/port_listing.hpp"
#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/clock.hpp"
#include "support/log_capture.hpp"

namespace revoziz::testing {

// The reply of a main MCU at address 1 to a CPUQuery, as the simulator sends it.
inline const Bytes CPU_QUERY_REPLY{0xFF, 0x0E, 0x00, 0x01, 0x00, 0x20, 0x01, 0x00,
                                   0x01, 0x00, 0x12, 0x00, 0x00, 0x02, 0x95, 0x73};

// Driver options whose serial-number lookup sees an empty listing, so that no real port is read.
inline comm::SerialDriver::Options no_listing() {
  comm::SerialDriver::Options options;
  options.lister = std::make_shared<comm::FixedPortLister>(std::vector<comm::PortInfo>{});
  return options;
}

// A manual clock that also moves on by `tick` seconds at every reading, so that a loop fed
// faster than it reads (an endless stream from the device) still meets its deadline.
class TickingClock final : public util::Clock {
 public:
  explicit TickingClock(double tick, double idle_limit = 5.0) : tick_(tick), base_(idle_limit) {}
  double now() override {
    base_.advance(tick_);
    return base_.now();
  }
  void sleep(double seconds) override { base_.sleep(seconds); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double deadline,
                  const std::function<bool()>& ready) override {
    return base_.wait_until(cv, lock, deadline, ready);
  }

 private:
  double tick_;
  util::ManualClock base_;
};

}  // namespace revoziz::testing
