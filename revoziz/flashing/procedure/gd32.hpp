// The GD32/STM32/nRF52833 family's write procedures: over Nurvbus3 (EraseAndWriteFlash) and
// over Hestbus4 (MemoryWriteAndOrErase). Both check all they can (image, offsets, the packet
// sizes the MCU and its interface take, the device's bootloader) before the MCU leaves its
// firmware for its bootloader, and the bootloader's own packet size again after; they keep
// every packet and erase on erase-block boundaries, write the marker (Nurvbus3: the magic
// word) or ask for the reboot (Hestbus4: the very last packet) after everything else.
#pragma once

#include "revoziz/flashing/procedure/image.hpp"

namespace revoziz::flashing::procedure {

// For bus version 3 or lower. Areas: BL and MAGIC when the bootloader is written, BODY.
void gd32f1_nurvbus(AreaProgress& progress, Session& session, const Bytes& image,
                    const WriteOptions& options = {});
// Every refusal of gd32f1_nurvbus (image, offset, packet sizes the MCU announces now), raised
// without touching the device: for callers that change the device before that write.
void check_gd32f1_nurvbus(Session& session, const Bytes& image, const WriteOptions& options = {});
// For MCUs running the Hestbus4 bootloader. Areas: ERASE, BL, VERIFY when the bootloader is
// written, BODY (firmware and plug-in together). Ends with the DeviceReboot of its last packet.
void gd32f1_hestbus(AreaProgress& progress, Session& session, const Bytes& image,
                    const WriteOptions& options = {});
// Deprecated alias of gd32f1_nurvbus; logs a deprecation warning.
void gd32f1(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options = {});

}  // namespace revoziz::flashing::procedure
