#include "revoziz/flashing/procedure/choose.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/blob.hpp"
#include "revoziz/flashing/procedure/cc2538.hpp"
#include "revoziz/flashing/procedure/cc2541.hpp"
#include "revoziz/flashing/procedure/gd32.hpp"
#include "revoziz/flashing/procedure/ioboard.hpp"
#include "revoziz/fw/io_flash.hpp"
#include "revoziz/gen/nurvbus3c/constants.hpp"

namespace revoziz::flashing::procedure {

namespace {

namespace nb = gen::nurvbus3c;

Procedure not_yet(std::string_view name) {
  return {name, [name](AreaProgress&, Session&, const Bytes&, const WriteOptions&) {
            throw builtin::NotImplementedError(fmt::format("The {} write procedure is not available.", name));
          }};
}

}  // namespace

Procedure choose_procedure(const std::optional<id::SoftwareInfo>& target, const id::KVID& offered,
                           PayloadType payload_type, int mcu_type, int bus_version) {
  if (payload_type == PayloadType::ASSETS) return {"blob", blob};
  if (target) {
    if (fw::io_32kb(target->kvid())) return _gt_io(target->kvid(), offered);
  }
  switch (mcu_type) {
    case nb::CPU_QUERY_CPUID_CC2541: return {"cc2541", cc2541};
    case nb::CPU_QUERY_CPUID_CC2538_NF11: return {"cc2538_nonnative", cc2538_nonnative};
    case nb::CPU_QUERY_CPUID_ESP32_C3_FN4: return not_yet("esp32");
    default: break;
  }
  if (bus_version <= 3) return {"gd32f1_nurvbus", gd32f1_nurvbus};
  return {"gd32f1_hestbus", gd32f1_hestbus};
}

}  // namespace revoziz::flashing::procedure
