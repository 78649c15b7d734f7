/*
 * Builds the console file finder as a closure that captures the given path, the cache folder and
 * the granted overrides by value, so it outlives the caller's arguments. When the closure is
 * called, it returns the given path at once. Otherwise it tiers the cached packages against the
 * profile and returns the path of the strong recommendation, or none.
 */
#include "revoziz/flashing/tiers/filefinder.hpp"

#include "revoziz/flashing/tiers/tiers.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::tiers {

Filefinder filefinder_fn(std::optional<std::filesystem::path> file,
                         std::filesystem::path kpk_cache, bid::Overrides granted) {
  return [file = std::move(file), kpk_cache = std::move(kpk_cache), granted](
             comm::nurvbus::Communicator&,
             const plan::Profile& profile) -> std::optional<std::filesystem::path> {
    // A given file is returned without looking at the profile or the cache, and without creating
    // the folder.
    if (file) return *file;
    auto& log = util::logging::module_logger("revoziz.flashing.tiers");
    log.debug("Looking for a suitable file.");
    // create_directories does nothing when the folder already exists.
    std::filesystem::create_directories(kpk_cache);
    Tiers tiers;
    for (auto& [tier, reports] : report_by_tier(profile, gather_local_plans(kpk_cache), granted)) {
      tiers[tier] = std::move(reports);
    }
    const auto pick = select_strong_recomendation(tiers);
    // No strong recommendation gives none; nothing is logged on that path.
    if (!pick) return std::nullopt;
    log.info("Automatic file recommendation: {}", pick->plan->path.string());
    return pick->plan->path;
  };
}

}  // namespace revoziz::flashing::tiers
