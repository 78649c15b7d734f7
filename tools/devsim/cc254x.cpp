// The CC2541's flash write, EraseAndWriteFlash_cc254x (0x0220): exactly 128 bytes at
// 0x1000 + addr x 4, past the 4 KiB bootloader. Erase rule: the first block write the MCU takes
// erases the whole application area (0x1000 to the end), as a bootloader taking a new image
// does; every write only programs (clears bits), so blank blocks need not be sent, and a
// second image written without that erase leaves wrong bytes behind.
#include <algorithm>

#include "tools/devsim/mcu.hpp"

namespace devsim {

namespace {

constexpr std::uint16_t ERASE_AND_WRITE_FLASH_CC254X = 0x0220;
constexpr std::uint16_t CC2541_TYPE = 0x0600;
constexpr std::uint32_t CC2541_FLASH = 256 * 1024;
constexpr std::uint32_t CC2541_BOOTLOADER = 0x1000;
constexpr std::size_t CC2541_BLOCK = 128;

}  // namespace

void McuSide::install_cc254x() {
  device_.on(ERASE_AND_WRITE_FLASH_CC254X, [this](Device&, const McuProfile& mcu,
                                                  const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    if (mcu.cpu_type != CC2541_TYPE) return Reply::nok();
    const Bytes& p = f.payload;
    if (p.size() != 2 + CC2541_BLOCK) return Reply::fail();
    auto& data = mcus_[mcu.address];
    if (data.flash.size() < CC2541_FLASH) data.flash.resize(CC2541_FLASH, 0xFF);
    const std::uint32_t address = CC2541_BOOTLOADER + 4u * (p[0] | static_cast<std::uint32_t>(p[1]) << 8);
    if (address + CC2541_BLOCK > CC2541_FLASH) return Reply::fail();
    const int count = ++data.write_commands;
    if (count == 1) {
      std::fill(data.flash.begin() + CC2541_BOOTLOADER, data.flash.end(), 0xFF);
      data.write_log.push_back(
          {FlashWrite::Kind::ERASE, ERASE_AND_WRITE_FLASH_CC254X, CC2541_BOOTLOADER, CC2541_FLASH - CC2541_BOOTLOADER, 0});
    }
    for (std::size_t i = 0; i < CC2541_BLOCK; ++i) data.flash[address + i] &= p[2 + i];
    data.write_log.push_back(
        {FlashWrite::Kind::PROGRAM, ERASE_AND_WRITE_FLASH_CC254X, address, static_cast<std::uint32_t>(CC2541_BLOCK), 0});
    if (data.write_faults.silent_after == count) {
      device_.set_silent(mcu.address);
      return std::nullopt;
    }
    return Reply::ok(ERASE_AND_WRITE_FLASH_CC254X);
  });
}

}  // namespace devsim
