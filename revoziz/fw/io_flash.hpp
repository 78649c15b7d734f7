// Flash size of the I/O boards' firmware: from version 05pre5 on, their four CPU projects use
// 32 kB of flash instead of 16 kB.
#pragma once

#include <optional>

#include "revoziz/id/kvid.hpp"

namespace revoziz::fw {

// True for 32 kB, false for 16 kB; none for a project that is not an I/O-board CPU's.
std::optional<bool> io_32kb(const id::KVID& kvid);

}  // namespace revoziz::fw
