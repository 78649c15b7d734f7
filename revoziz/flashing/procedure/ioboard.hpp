// The I/O boards KV347 and KV388 keep a hardware-configuration record right after their
// firmware, at 0x08003C00 for 16 kB firmware (X4) and 0x08008000 for 32 kB firmware (X8). A
// write across that boundary moves the record, then writes the firmware; the board is never
// left without a valid record: the new one is written before the old one is cleared, and a
// move left half-way is finished by the next one.
#pragma once

#include <cstdint>
#include <vector>

#include "revoziz/flashing/procedure/choose.hpp"
#include "revoziz/flashing/procedure/image.hpp"

namespace revoziz::flashing::procedure {

inline constexpr std::uint64_t IO_X4 = 0x08003C00;
inline constexpr std::uint64_t IO_X8 = 0x08008000;

// The record as written to flash: id, the values, the GD CRC-16 of both (little-endian).
Bytes hw_config_record(int config_id, const std::vector<std::uint8_t>& values);

// Writes one record at `address`, alone in its erase block. Area: BODY.
void io_hwconfig(AreaProgress& progress, Session& session, int config_id, const std::vector<std::uint8_t>& values,
                 std::uint64_t address);

// Move the record from X4 to X8 (or back), then write the firmware as `gd32f1_nurvbus` does,
// with the image's own offset. Everything that firmware write would refuse is refused before a
// record is touched, the packet size of the bootloader in it (a refusal there resets the MCU
// back to its firmware). Areas: BODY (new position), BODY (old position), then those of the
// firmware write; a move finished earlier writes no new record.
void x4tox8(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options = {});
void x8tox4(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options = {});
// Every refusal of the move, raised without touching the device (see WriteCheck).
void check_x4tox8(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth);
void check_x8tox4(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth);

// The I/O-board choice by the layouts of the device's and the file's firmware.
Procedure _gt_io(const id::KVID& device, const id::KVID& file);

}  // namespace revoziz::flashing::procedure
