#include "revoziz/flashing/tiers/tiers.hpp"

#include <algorithm>
#include <chrono>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/datetime.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::tiers {

namespace {

auto& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.tiers");
  return logger;
}

void by_score(std::vector<Report>& reports) {
  std::stable_sort(reports.begin(), reports.end(),
                   [](const Report& a, const Report& b) { return a.score > b.score; });
}

// The instant a plan's date stands for: by its own UTC offset when it gives one, else on this
// machine's clock, as a file's modification time is read.
std::chrono::sys_time<std::chrono::microseconds> instant(const util::DateTime& date) {
  using namespace std::chrono;
  if (date.utc_offset) return sys_time<microseconds>(date.local.time_since_epoch() - *date.utc_offset);
  const auto whole = floor<seconds>(date.local);
  const auto placed = util::local_to_sys(whole);
  // A wall-clock time that the local zone cannot place is read as UTC.
  if (!placed) return sys_time<microseconds>(date.local.time_since_epoch());
  return *placed + (date.local - whole);
}

// The newest report alone in the first tier, the others by score in the second.
void place_group(std::vector<Report> group, int first_tier, Tiers& tiers) {
  if (group.empty()) return;
  std::size_t newest = 0;
  for (std::size_t i = 1; i < group.size(); ++i) {
    if (instant(group[i].plan->datetime) > instant(group[newest].plan->datetime)) newest = i;
  }
  tiers[first_tier].push_back(std::move(group[newest]));
  group.erase(group.begin() + static_cast<std::ptrdiff_t>(newest));
  by_score(group);
  tiers[first_tier + 1] = std::move(group);
}

}  // namespace

std::vector<std::shared_ptr<const FilePlan>> gather_local_plans(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string().ends_with(".kpk")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  log().info("{} file(s) under {}.", files.size(), folder.string());
  std::vector<std::shared_ptr<const FilePlan>> plans;
  for (const auto& file : files) {
    // A file that is no package, or a package for another product, is passed over; any other
    // failure (a package of a newer form, a damaged manifest) is the caller's to report.
    try {
      plans.push_back(std::make_shared<const FilePlan>(FilePlan::from_kpk(file)));
    } catch (const InvalidFileError& e) {
      log().debug("Skipping {}: {}", file.string(), e.what());
    } catch (const ProductCodeError& e) {
      log().debug("Skipping {}: {}", file.string(), e.what());
    }
  }
  return plans;
}

std::vector<std::pair<int, std::vector<Report>>> report_by_tier(
    const Profile& profile, const std::vector<std::shared_ptr<const FilePlan>>& plans,
    Overrides granted) {
  log().info("Evaluating {} intelligible plan(s).", plans.size());
  Tiers tiers = sort_reports(bid::evaluate_all(profile, plans, granted));
  std::vector<std::pair<int, std::vector<Report>>> out;
  for (auto& [tier, reports] : tiers) {
    if (!reports.empty()) out.emplace_back(tier, std::move(reports));
  }
  if (out.empty()) log().warning("No suitable files found.");
  return out;
}

Tiers sort_reports(std::vector<Report> reports) {
  std::vector<Report> main_upgrades, other_upgrades;
  Tiers tiers{{7, {}}, {8, {}}, {9, {}}};
  for (Report& report : reports) {
    if (!report.individual_compatibility) {
      tiers[9].push_back(std::move(report));
    } else if (!report.mutual_compatibility) {
      tiers[8].push_back(std::move(report));
    } else if (report.main_mcu_upgrade) {
      main_upgrades.push_back(std::move(report));
    } else if (report.other_mcu_upgrade) {
      other_upgrades.push_back(std::move(report));
    } else {
      tiers[7].push_back(std::move(report));
    }
  }
  place_group(std::move(main_upgrades), 3, tiers);
  place_group(std::move(other_upgrades), 5, tiers);
  by_score(tiers[7]);
  by_score(tiers[8]);
  return tiers;
}

std::optional<Report> select_strong_recomendation(const Tiers& tiers, int tier_max) {
  for (const auto& [tier, reports] : tiers) {
    if (tier > tier_max) break;
    if (!reports.empty()) return reports.front();
  }
  return std::nullopt;
}

}  // namespace revoziz::flashing::tiers
