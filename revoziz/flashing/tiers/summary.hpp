// The plain-text summary of a report: per group of MCUs, what flashing it would do to them.
#pragma once

#include <string>
#include <vector>

#include "revoziz/flashing/bid/evaluation.hpp"

namespace revoziz::flashing::tiers {

// Sentences such as "MCU 1 (main) would be upgraded from SW0650-50v03 to v04." or
// "MCUs 2 and 3 already run SW0650-51v02."; bids that differ only in their MCU share one.
std::vector<std::string> compose(const plan::Profile& profile, const bid::Report& report);

}  // namespace revoziz::flashing::tiers
