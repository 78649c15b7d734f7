// Small pieces of the engine's sentences, shared by plans, summaries and the run's status lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace revoziz::flashing {

// "a", "a and b", "a, b and c"; `last` replaces " and " before the last item.
inline std::string join_and(const std::vector<std::string>& items,
                            std::string_view last = " and ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += (i + 1 == items.size()) ? last : std::string_view(", ");
    out += items[i];
  }
  return out;
}

}  // namespace revoziz::flashing
