// The GD32/STM32/nRF52833 family's write procedures: over Nurvbus3 (EraseAndWriteFlash) and
// over Hestbus4 (MemoryWriteAndOrErase). Both check all they can (image, offsets, the packet
// sizes the interfaces take, the device's bootloader) before the MCU leaves its firmware for
// its bootloader, and the packet size that only the bootloader tells after entering it, before
// anything is erased (a refusal there resets the MCU back to its unchanged firmware); they keep
// every packet and erase on erase-block boundaries, write the marker (Nurvbus3: the magic
// word) or ask for the reboot (Hestbus4: the very last packet) after everything else.
#pragma once

#include "revoziz/flashing/procedure/image.hpp"

namespace revoziz::flashing::procedure {

// A Nurvbus3 write as checked while the MCU runs its firmware: what goes where. Its views point
// into the image, which must outlive the plan.
struct NurvbusPlan {
  const specs::MCUType* mcu = nullptr;
  FlashFacts flash;
  std::uint64_t relative_offset = 0;  // of the image, from the flash start
  ByteView all, bootloader, body;
  std::uint64_t body_address = 0;
  bool write_bl = false;
};

// For bus version 3 or lower. Areas: BL and MAGIC when the bootloader is written, BODY.
void gd32f1_nurvbus(AreaProgress& progress, Session& session, const Bytes& image,
                    const WriteOptions& options = {});
// Every refusal of gd32f1_nurvbus that the image and the firmware tell (image, offset,
// bootloader part), raised without touching the device; at CheckDepth::BOOTLOADER also the
// packet size that the bootloader takes. Returns what was checked, for the write.
NurvbusPlan check_gd32f1_nurvbus(Session& session, const Bytes& image, const WriteOptions& options = {},
                                 CheckDepth depth = CheckDepth::FIRMWARE);
// Puts the MCU into its bootloader and returns the packet size that the bootloader takes for
// the plan; a refusal there resets the MCU back to its unchanged firmware.
std::size_t enter_nurvbus_bootloader(Session& session, const NurvbusPlan& plan);
// Writes a checked plan (entering the bootloader when it is not there yet).
void gd32f1_nurvbus(AreaProgress& progress, Session& session, const NurvbusPlan& plan, const WriteOptions& options);

// For MCUs running the Hestbus4 bootloader. Areas: ERASE, BL, VERIFY when the bootloader is
// written, BODY (firmware and plug-in together). Ends with the DeviceReboot of its last packet.
void gd32f1_hestbus(AreaProgress& progress, Session& session, const Bytes& image,
                    const WriteOptions& options = {});
// Every refusal of gd32f1_hestbus that the image, the interfaces and the firmware tell, raised
// without touching the device; at CheckDepth::BOOTLOADER also what the bootloader tells.
void check_gd32f1_hestbus(Session& session, const Bytes& image, const WriteOptions& options = {},
                          CheckDepth depth = CheckDepth::FIRMWARE);
// Deprecated alias of gd32f1_nurvbus; logs a deprecation warning.
void gd32f1(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options = {});

}  // namespace revoziz::flashing::procedure
