#include "tools/devsim/crc.hpp"

#include <stdexcept>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/crc.hpp"

namespace devsim {

// The device computes the same checksums as the library; the library's check values pin them.
Bytes frame_crc16(int crc_type, ByteView data) {
  try {
    return revoziz::util::crc16(crc_type, data);
  } catch (const revoziz::builtin::NotImplementedError& e) {
    throw std::invalid_argument(e.what());
  }
}

Bytes frame_crc32(int crc_type, ByteView data) {
  try {
    return revoziz::util::crc32(crc_type, data);
  } catch (const revoziz::builtin::NotImplementedError& e) {
    throw std::invalid_argument(e.what());
  }
}

}  // namespace devsim
