// Dummy guard values, known to both ends of a simulated line, for tests, benchmarks and fuzz
// targets alike (no test framework needed).
#pragma once

#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "tools/devsim/mcu.hpp"

namespace revoziz::testing {

inline constexpr devsim::Guards GUARDS{0x1111AAAA, 0x2222BBBB, 0x3333CCCC, 0x4444DDDD};

// The same values as the library takes them.
inline gen::nurvbus3c::GuardValues guard_values() {
  namespace nb = gen::nurvbus3c;
  nb::GuardValues values;
  values.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, GUARDS.op_mode);
  values.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD, GUARDS.op_mode_safe);
  values.set(nb::GuardConstant::SET_DEBUG_MODE_PASSWORD, GUARDS.debug_mode);
  values.set(nb::GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD, GUARDS.erase_flash_log);
  return values;
}

}  // namespace revoziz::testing
