/*
 * Picks the procedure that writes a payload, as a name with its write and check functions, trying
 * in this order: asset payloads, an I/O-board firmware on a known target, the MCU types with a
 * procedure of their own, and else the GD32 family by bus version.
 */
#include "revoziz/flashing/procedure/choose.hpp"

#include "revoziz/flashing/procedure/blob.hpp"
#include "revoziz/flashing/procedure/cc2538.hpp"
#include "revoziz/flashing/procedure/cc2541.hpp"
#include "revoziz/flashing/procedure/esp32.hpp"
#include "revoziz/flashing/procedure/gd32.hpp"
#include "revoziz/flashing/procedure/ioboard.hpp"
#include "revoziz/fw/io_flash.hpp"
#include "revoziz/gen/nurvbus3c/constants.hpp"

namespace revoziz::flashing::procedure {

namespace nb = gen::nurvbus3c;

namespace {

// gd32f1_nurvbus has two overloads; this wrapper fixes the one that takes the raw image.
void nurvbus_write(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  gd32f1_nurvbus(progress, session, image, options);
}

// check_gd32f1_nurvbus returns its plan; this wrapper drops it.
void nurvbus_check(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth) {
  check_gd32f1_nurvbus(session, image, options, depth);
}

}  // namespace

Procedure gd32f1_nurvbus_procedure() { return {"gd32f1_nurvbus", nurvbus_write, nurvbus_check}; }

Procedure choose_procedure(const std::optional<id::SoftwareInfo>& target, const id::KVID& offered,
                           PayloadType payload_type, int mcu_type, int bus_version) {
  if (payload_type == PayloadType::ASSETS) return {"blob", blob, check_blob};
  if (target) {
    // Only a known target is asked, and this comes before the MCU type, so such a target never
    // reaches the switch below.
    if (fw::io_32kb(target->kvid())) return _gt_io(target->kvid(), offered);
  }
  switch (mcu_type) {
    case nb::CPU_QUERY_CPUID_CC2541: return {"cc2541", cc2541, check_cc2541};
    case nb::CPU_QUERY_CPUID_CC2538_NF11: return {"cc2538_nonnative", cc2538_nonnative, check_cc2538_nonnative};
    case nb::CPU_QUERY_CPUID_ESP32_C3_FN4: return {"esp32", esp32, check_esp32};
    default: break;
  }
  // A bus version of 3 or lower gives gd32f1_nurvbus; for example, 4 gives gd32f1_hestbus.
  if (bus_version <= 3) return gd32f1_nurvbus_procedure();
  return {"gd32f1_hestbus", gd32f1_hestbus, check_gd32f1_hestbus};
}

}  // namespace revoziz::flashing::procedure
