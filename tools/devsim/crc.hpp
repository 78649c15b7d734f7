// The frame checksums as the device computes them.
#pragma once

#include <cstdint>

#include "revoziz/util/bytes.hpp"

namespace devsim {

using revoziz::Bytes;
using revoziz::ByteView;

// 2 bytes (short frames) or 4 bytes (long frames), little-endian, of the given CRC type.
// An unsupported type raises std::invalid_argument.
Bytes frame_crc16(int crc_type, ByteView data);
Bytes frame_crc32(int crc_type, ByteView data);

}  // namespace devsim
