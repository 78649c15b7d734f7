// Software ids, as (project major, project minor), of the CPUs on the two I/O boards. Each
// board carries a main CPU and a safety CPU with projects of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "revoziz/util/const_map.hpp"

namespace revoziz::id {

using SoftwareId = std::pair<std::uint64_t, std::uint64_t>;

inline constexpr util::ConstMap<SoftwareId, std::string_view, 4> IO_BOARD_NAMES{{{
    {{745, 6}, "KV347"},
    {{745, 26}, "KV347"},
    {{745, 7}, "KV388"},
    {{745, 27}, "KV388"},
}}};

inline constexpr std::array<SoftwareId, 4> IO_CPU_SWIDS{{{745, 6}, {745, 26}, {745, 7}, {745, 27}}};
inline constexpr std::array<SoftwareId, 2> IO_MAIN_CPU_SWIDS{{{745, 6}, {745, 7}}};
inline constexpr std::array<SoftwareId, 2> IO_SAFE_CPU_SWIDS{{{745, 26}, {745, 27}}};

template <std::size_t N>
constexpr bool contains_swid(const std::array<SoftwareId, N>& ids, SoftwareId id) {
  for (const auto& x : ids) {
    if (x == id) return true;
  }
  return false;
}

}  // namespace revoziz::id
