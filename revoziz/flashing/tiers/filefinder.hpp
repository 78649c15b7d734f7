// The file finder of console use: a given file, or the strong recommendation from a cache of
// packages. The window uses its own finder (the user's file).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "revoziz/flashing/bid/bid.hpp"

namespace revoziz::comm::nurvbus {
class Communicator;
}

namespace revoziz::flashing::tiers {

// Takes the communicator and the latest profile; returns the file to flash, or none.
using Filefinder = std::function<std::optional<std::filesystem::path>(
    comm::nurvbus::Communicator& communicator, const plan::Profile& profile)>;

// A given path is returned as it is. Otherwise the cache folder is made when missing, its
// packages are tiered against the profile and the strong recommendation's path is returned.
Filefinder filefinder_fn(std::optional<std::filesystem::path> file,
                         std::filesystem::path kpk_cache, bid::Overrides granted);

}  // namespace revoziz::flashing::tiers
