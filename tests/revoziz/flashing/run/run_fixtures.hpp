// What the run's tests share: the offered versions, a status as the window shows it, and a
// report of one firmware offer for events made in code.
#pragma once

#include <string>
#include <vector>

#include "revoziz/flashing/engine_fixtures.hpp"
#include "revoziz/flashing/run/run.hpp"

namespace revoziz::flashing::run {

using Strings = std::vector<std::string>;

inline const std::string FIRMWARE_1 = "SW0650-50v05";
inline const std::string FIRMWARE_2 = "SW0650-51v05";

// A status as the window shows it: "FAIL Retrying", "ERROR Flashing not complete".
inline std::string shown(const Status& s) {
  return std::string(s.fatal ? "ERROR " : s.failing ? "FAIL " : "") + s.message;
}

// A report of one firmware offer for MCU 1, for events made in code.
inline bid::Report firmware_report() {
  bid::Report report;
  report.plan = revoziz::testing::plan({revoziz::testing::offer(FIRMWARE_1 + ".hex")});
  bid::Bid b;
  b.payload_type = PayloadType::FIRMWARE;
  b.mcu_ordinal = 1;
  b.offer_index = 0;
  report.bids = {b};
  return report;
}

}  // namespace revoziz::flashing::run
