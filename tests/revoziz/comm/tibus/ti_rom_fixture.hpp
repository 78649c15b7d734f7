// A simulated CC2538 ROM bootloader on a pty, with protocol time on a manual clock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/comm/tibus/session.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/ti_rom.hpp"

namespace revoziz::comm::tibus {

inline std::shared_ptr<PortLister> no_listing() {
  return std::make_shared<FixedPortLister>(std::vector<PortInfo>{});
}

class TiRomOnPty : public ::testing::Test {
 protected:
  // A bootloader that answers is seen within this many real seconds, however loaded the
  // machine; the protocol's own time-outs pass on the manual clock.
  static constexpr double IDLE = 5.0;

  TiRomOnPty() : clock_(std::make_shared<util::ManualClock>(IDLE)), scoped_(clock_) {
    device_.start();
  }

  Session::Options options() {
    Session::Options o;
    o.lister = no_listing();
    return o;
  }

  std::unique_ptr<Session> open_session() {
    return std::make_unique<Session>(device_.path(), options());
  }

  std::unique_ptr<SerialDriver> open_driver() {
    SerialDriver::Options o;
    o.lister = no_listing();
    return std::make_unique<SerialDriver>(device_.path(), o);
  }

  // From here on nothing more is expected from the bootloader: waits that time out cost
  // little real time.
  void expect_silence() {
    clock_ = std::make_shared<util::ManualClock>(0.05);
    silent_.emplace(clock_);
  }

  std::size_t writes_of(const std::string& trace) const {
    std::size_t n = 0;
    for (const auto& m : driver_log_.messages(util::logging::LEVEL_BYTE)) n += m == trace;
    return n;
  }

  std::shared_ptr<util::ManualClock> clock_;
  util::ScopedClock scoped_;
  std::optional<util::ScopedClock> silent_;
  testing::LogCapture driver_log_{"revoziz.comm.serialdriver"};
  testing::LogCapture log_{"revoziz.comm.tibus", util::logging::DEBUG};
  devsim::TiRomDevice device_;
};

}  // namespace revoziz::comm::tibus
