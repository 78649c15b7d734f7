// Which write procedure puts a payload into an MCU.
#pragma once

#include <optional>
#include <string_view>

#include "revoziz/flashing/payload.hpp"
#include "revoziz/flashing/procedure/image.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/id/software_info.hpp"

namespace revoziz::flashing::procedure {

struct Procedure {
  std::string_view name;  // "gd32f1_nurvbus", "blob", ...
  WriteProcedure run;
  // Every refusal of `run` before it changes the device, raised without writing anything.
  WriteCheck check;
};

// gd32f1_nurvbus with its check.
Procedure gd32f1_nurvbus_procedure();

// First match: assets; an I/O-board firmware on the target whose layout `io_32kb` knows; the
// MCU types with a procedure of their own; else the GD32 family by bus version.
Procedure choose_procedure(const std::optional<id::SoftwareInfo>& target, const id::KVID& offered,
                           PayloadType payload_type, int mcu_type, int bus_version);

}  // namespace revoziz::flashing::procedure
