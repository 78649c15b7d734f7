// A simulated device on a pseudo-terminal with its MCU side, dummy guard values and the test
// clock: the fixture of the session and scan tests.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/clock.hpp"
#include "tests/revoziz/comm/dummy_guards.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace revoziz::testing {

inline devsim::McuProfile mcu(int address, int flags = 0x20, int cpu_type = 0x1200,
                              int interfaces = 0) {
  devsim::McuProfile m;
  m.address = address;
  m.flags = flags;
  m.cpu_type = cpu_type;
  m.num_interfaces = interfaces;
  return m;
}

// Protocol time runs on a manual clock: a device that answers is seen within ANSWERING real
// seconds however loaded the machine, and `expect_silence` makes time-outs cheap once nothing
// more is expected to answer.
class SimulatedDeviceTest : public ::testing::Test {
 protected:
  static constexpr double ANSWERING = 5.0;

  explicit SimulatedDeviceTest(devsim::Profile profile)
      : clock_(std::make_shared<util::ManualClock>(ANSWERING)),
        scoped_(clock_),
        guards_(guard_values()),
        device_(std::move(profile)),
        sim_(device_, GUARDS) {
    device_.start();
  }

  void expect_silence() {
    clock_ = std::make_shared<util::ManualClock>(0.05);
    silent_.emplace(clock_);
  }

  // (MCU address, mode) of every mode change the simulated MCUs took.
  std::vector<std::pair<int, int>> mode_changes() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& c : sim_.mode_changes()) out.emplace_back(c.addr, c.mode);
    return out;
  }

  std::shared_ptr<util::ManualClock> clock_;
  util::ScopedClock scoped_;
  std::optional<util::ScopedClock> silent_;
  gen::nurvbus3c::ScopedGuardValues guards_;
  devsim::Device device_;
  devsim::McuSide sim_;
};

}  // namespace revoziz::testing
