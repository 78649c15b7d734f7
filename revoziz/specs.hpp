// The MCU catalogue: every microcontroller type the program can write, keyed by the CPU type id
// of its CPUQuery answer; the CPUQuery flag bits that sessions read; the maker's USB vendor id;
// and the I/O boards' software ids.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "revoziz/gen/nurvbus3c/constants.hpp"
#include "revoziz/id/io_boards.hpp"

namespace revoziz::specs {

inline constexpr double DEFAULT_TIMEOUT = 2.0;

struct MCUType {
  int type_id;
  std::uint64_t addr_flash_start;
  std::optional<std::uint64_t> size_bl_total;     // bootloader bytes at the flash start
  std::optional<std::uint64_t> size_flash_total;
  std::optional<std::uint64_t> size_flash_block;  // erase-block (sector) size
  std::optional<std::uint64_t> addr_magicbytes;   // offset in an image of its magic bytes
  std::optional<std::uint64_t> native_id;         // chip id reported by the TI ROM bootloader
  double timeout = DEFAULT_TIMEOUT;               // seconds, for the MCU's flash commands

  friend constexpr bool operator==(const MCUType&, const MCUType&) = default;
};

namespace detail {
namespace c = gen::nurvbus3c;
inline constexpr std::nullopt_t NONE = std::nullopt;
inline constexpr std::uint64_t STM_FLASH = 0x08000000;
}  // namespace detail

// The supported types, in catalogue order.
inline constexpr std::array<MCUType, 16> MCU_ID_TO_SPEC = {{
    {detail::c::CPU_QUERY_CPUID_GD32_F105X_C, detail::STM_FLASH, 4096, 262144, 2048, 64, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_GD32_F130X4, detail::STM_FLASH, 2048, 16384, 1024, 8, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_GD32_F130X8, detail::STM_FLASH, 4096, 65536, 1024, 8, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_GD32_F103_RB, detail::STM_FLASH, 4096, 131072, 1024, 64, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_CC2538_NF11, 0x00200000, detail::NONE, 131072, detail::NONE, detail::NONE, 0xB964, 2},
    {detail::c::CPU_QUERY_CPUID_CC2541, 0, 4096, 262144, detail::NONE, detail::NONE, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_STM32_L053X8, detail::STM_FLASH, 4096, 65536, 128, 8, detail::NONE, 5.0},
    {detail::c::CPU_QUERY_CPUID_STM32_G030_K6, detail::STM_FLASH, 4096, 32768, 2048, 8, detail::NONE, 5.0},
    {detail::c::CPU_QUERY_CPUID_STM32_G030_K8, detail::STM_FLASH, 4096, 65536, 2048, 8, detail::NONE, 5.0},
    {detail::c::CPU_QUERY_CPUID_STM32_G0_B0, detail::STM_FLASH, 4096, 524288, 2048, 8, detail::NONE, 5.0},
    {detail::c::CPU_QUERY_CPUID_GD32_F425, detail::STM_FLASH, 4096, 524288, 4096, 64, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_GD32_F330_K8, detail::STM_FLASH, 4096, 65536, 1024, 8, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_GD32_F330_R8, detail::STM_FLASH, 4096, 65536, 1024, 8, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_GD32_C103_TB, detail::STM_FLASH, 4096, 131072, 1024, 8, detail::NONE, 2},
    {detail::c::CPU_QUERY_CPUID_NRF52833, 0, 20480, 524288, 4096, 0, detail::NONE, 5.0},
    {detail::c::CPU_QUERY_CPUID_ESP32_C3_FN4, 0, detail::NONE, detail::NONE, 1024, detail::NONE, detail::NONE, 2},
}};

// The largest time-out of the catalogue.
inline constexpr double MAX_TIMEOUT = [] {
  double m = 0;
  for (const auto& t : MCU_ID_TO_SPEC) m = std::max(m, t.timeout);
  return m;
}();

// nullptr for an id outside the catalogue.
constexpr const MCUType* find_mcu_type(int type_id) noexcept {
  for (const auto& t : MCU_ID_TO_SPEC)
    if (t.type_id == type_id) return &t;
  return nullptr;
}
// KeyError for an id outside the catalogue.
const MCUType& mcu_type(int type_id);

// Bits of CPUQuery's flags: the MCU runs its bootloader; the MCU is dedicated to safety.
inline constexpr int MCUFLAG_BOOTLOADER = 0x08;
inline constexpr int MCUFLAG_SAFETYMCU = 0x10;
static_assert(MCUFLAG_BOOTLOADER == gen::nurvbus3c::CPU_QUERY_FLAGS_IN_BOOTLOADER_MODE);
static_assert(MCUFLAG_SAFETYMCU == gen::nurvbus3c::CPU_QUERY_FLAGS_SAFE_CPU);

// The maker's USB vendor id, by which the port listing recognises the maker's own adapters.
// A deployment value: configured once at start-up; unset until then.
void configure_usb_vid_hestrel(std::optional<std::uint16_t> vid);
std::optional<std::uint16_t> usb_vid_hestrel();

// Installs a vendor id for one scope and restores the previous one (tests).
class ScopedUsbVidHestrel {
 public:
  explicit ScopedUsbVidHestrel(std::optional<std::uint16_t> vid);
  ~ScopedUsbVidHestrel();
  ScopedUsbVidHestrel(const ScopedUsbVidHestrel&) = delete;
  ScopedUsbVidHestrel& operator=(const ScopedUsbVidHestrel&) = delete;

 private:
  std::optional<std::uint16_t> previous_;
};

// The I/O boards' software ids are defined once, beside the software info that uses them.
using id::IO_BOARD_NAMES;
using id::IO_CPU_SWIDS;
using id::IO_MAIN_CPU_SWIDS;
using id::IO_SAFE_CPU_SWIDS;

}  // namespace revoziz::specs
