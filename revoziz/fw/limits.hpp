// Size limits, in bytes, that split and pad data for the bus.
#pragma once

#include <cstddef>

namespace revoziz::fw {

// Largest wear-levelled entry.
inline constexpr std::size_t WEAR_MAX = 255;
// Largest padded settings block, type-number header and checksum fields included.
inline constexpr std::size_t SETTINGSBLOCK_MAX = WEAR_MAX - 8;
// Most bytes one memory-map read or input-map write request carries.
inline constexpr std::size_t MEMMAP_MAX = 242;

}  // namespace revoziz::fw
