// The one byte-buffer type of the library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace revoziz {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace revoziz
