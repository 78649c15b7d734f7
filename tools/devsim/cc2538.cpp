// A CC2538's firmware as it starts again after its ROM bootloader reset it.
#include <algorithm>

#include "tools/devsim/mcu.hpp"

namespace devsim {

void McuSide::back_from_ti_rom(Device& device, int addr, std::size_t erases) {
  // The firmware starts at the default rate, whatever the bus had negotiated.
  device.set_mcu_baudrate(addr, DEFAULT_BAUDRATE);
  const bool erased = device.ti_rom().erases() != erases;
  const std::uint32_t digest = ti_rom_crc32(device.ti_rom().flash());
  std::lock_guard back(mutex_);
  auto& data = mcus_[addr];
  data.in_bootloader = false;
  data.op_mode = 0;
  // The production data live in the chip's flash: an erase of the flash blanks them.
  if (erased) {
    for (auto& [index, record] : data.production_data) std::fill(record.begin(), record.end(), 0xFF);
  }
  if (!data.image_versions.empty()) {
    const auto it = data.image_versions.find(digest);
    data.version1.reset();
    data.version2.reset();
    if (it != data.image_versions.end()) data.version1 = it->second;
  }
}

}  // namespace devsim
