// One contiguous part of an interface's memory map.
#pragma once

#include <cstdint>
#include <vector>

#include "revoziz/pd/meta/ids.hpp"

namespace revoziz::fw {

struct MemorySpace {
  pd::meta::InterfaceID interface;
  // Start address within the interface's memory map, as the memory-map read commands take it.
  std::uint64_t address = 0;
  std::uint64_t size = 0;

  friend bool operator==(const MemorySpace&, const MemorySpace&) = default;
};

using MemorySpaceList = std::vector<MemorySpace>;

}  // namespace revoziz::fw
