// The hardware-configuration record that an I/O board's firmware keeps right after itself in
// flash: id, n calibration values (10 on a KV347, 16 on a KV388), GD CRC-16. 16 kB firmware
// (before 05pre5) keeps it at 0x08003C00, 32 kB firmware at 0x08008000.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/devsim/flash.hpp"

namespace devsim {

inline constexpr std::uint32_t IO_RECORD_X4 = 0x08003C00;
inline constexpr std::uint32_t IO_RECORD_X8 = 0x08008000;

// The values of an I/O board's firmware project (745, 6/7/26/27); none for another project.
std::optional<std::size_t> io_calibration_values(int project_major, int project_minor);
// Where firmware of that version keeps its record.
std::uint32_t io_record_address(int version_major, int version_pre);
// The id the running firmware reads from its record; a record whose CRC does not match reads
// as 0 (no configuration), as the firmware treats it.
int io_record_id(const FlashGeometry& geometry, ByteView flash, std::uint32_t address, std::size_t values);

}  // namespace devsim
