// Recommending a file: every cached package planned and evaluated against the device, the
// reports ranked into nine named tiers, and the automatic pick from the strong ones.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "revoziz/flashing/bid/evaluation.hpp"

namespace revoziz::flashing::tiers {

using bid::Overrides;
using bid::Report;
using plan::FilePlan;
using plan::Profile;

inline constexpr std::array<std::string_view, 9> TIER_NAME{
    "Latest specific recommendation",      "Earlier specific recommendation",
    "Latest main MCU firmware upgrade",    "Earlier main MCU firmware upgrade",
    "Latest upgrade other than main MCU",  "Earlier upgrades other than main MCU",
    "No upgrade",                          "Limited compatibility",
    "No compatibility without override",
};
// The name of a tier from 1 to 9.
constexpr std::string_view tier_name(int tier) { return TIER_NAME.at(static_cast<std::size_t>(tier - 1)); }

// The highest tier picked automatically, and the highest shown without a risk warning.
inline constexpr int TIER_MAX_RECOMMENDATION = 3;
inline constexpr int TIER_MAX_SAFE = 7;

// Tier number to its reports, in ascending tier order.
using Tiers = std::map<int, std::vector<Report>>;

// A plan of every ".kpk" file below the folder, at any depth, in path order. A file whose
// planning fails with InvalidFileError (no archive, no KPK header, beyond the planning budget)
// or ProductCodeError is passed over with a DEBUG line naming it; any other failure ends the
// gathering (the wizard then shows "Invalid file in cache").
std::vector<std::shared_ptr<const FilePlan>> gather_local_plans(const std::filesystem::path& folder);

// The tiers that hold a report, ascending.
std::vector<std::pair<int, std::vector<Report>>> report_by_tier(
    const Profile& profile, const std::vector<std::shared_ptr<const FilePlan>>& plans,
    Overrides granted);

// Tiers 7, 8 and 9 are always present; an upgrade group gives its two tiers when it has a
// report. Sorting is stable: equal dates and scores keep evaluation order.
Tiers sort_reports(std::vector<Report> reports);

// The first report of the first tier numbered at most `tier_max`; none when there is none.
std::optional<Report> select_strong_recomendation(const Tiers& tiers,
                                                  int tier_max = TIER_MAX_RECOMMENDATION);

}  // namespace revoziz::flashing::tiers
