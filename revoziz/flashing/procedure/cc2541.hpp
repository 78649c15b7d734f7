// The CC2541 Bluetooth chip, written through the bus in 128-byte blocks past its bootloader.
#pragma once

#include "revoziz/flashing/procedure/image.hpp"

namespace revoziz::flashing::procedure {

inline constexpr std::size_t CC2541_BLOCK = 128;

// The image less its first bootloader-size bytes, in blocks at offset / 4; blank blocks are
// skipped and a short last block is padded with 0xFF. An image with nothing after the
// bootloader part is refused. Area: BODY.
void cc2541(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options = {});
// The refusals of cc2541, with a query of the MCU's type alone (see WriteCheck).
void check_cc2541(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth);

}  // namespace revoziz::flashing::procedure
