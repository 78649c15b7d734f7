// The CC2538 written through its TI ROM serial bootloader on the bus's own serial port: the
// firmware sends the chip into its ROM, the bus session steps aside, the TI protocol erases,
// writes and checks the image, writes the customer configuration area (which makes the image
// bootable) last, and the bus session resumes to put the production data back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "revoziz/comm/serial_driver.hpp"
#include "revoziz/flashing/procedure/image.hpp"

namespace revoziz::flashing::procedure {

inline constexpr std::uint32_t CC2538_FLASH_START = 0x200000;
inline constexpr std::size_t CC2538_PACKET = 252;
// The customer configuration area: its offset in the image and its length.
inline constexpr std::size_t CC2538_CCA_OFFSET = 0x1FFD4;
inline constexpr std::size_t CC2538_CCA_LENGTH = 12;
// The factory's IEEE address in the information page, which no flash erase reaches: the one
// identity of the chip that the ROM can read and that outlives a failed write.
inline constexpr std::uint32_t CC2538_IEEE_ADDRESS = 0x00280028;

// Where the production data read before an erase wait until they are written back, so that a
// failed write loses nothing (none: the user's device cache). One file per chip, named by its
// IEEE address, so that data kept for one chip never reach another.
void configure_production_data_folder(std::optional<std::filesystem::path> folder);
std::filesystem::path production_data_folder();

// Called once the chip in its ROM is identified and before anything is erased, with its IEEE
// address as the EUI-64 is written (16 lower-case hex digits), none when its information page
// holds no address. An error here leaves the chip unerased and restarts its firmware.
using BeforeErase = std::function<void(const std::optional<std::string>& ieee_address)>;

// From a bus session; `copy_pd` (default true) puts the production data back, false also drops
// those kept for the chip. Contact after the ROM is sought at the line's earlier rate and at the
// firmware's 115200. The image is
// written from the flash start; it must hold the whole CCA and an offset, when given, must be
// the flash start (or 0). Areas: ERASE, BODY, VERIFY, MAGIC.
void cc2538_nonnative(AreaProgress& progress, Session& session, const Bytes& image,
                      const WriteOptions& options = {});
// The refusals of cc2538_nonnative before the chip leaves its firmware, with a query of the
// MCU's type alone (see WriteCheck; its ROM's packets are fixed).
void check_cc2538_nonnative(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth);

// The TI part alone, on an open or closed driver, at the ROM's 115200. An image whose CRC differs
// is written once more while the ROM holds the chip; the CCA is never written over an image that
// failed its check. A failure once the chip is erased leaves it in its ROM bootloader and says so.
void cc2538_native(AreaProgress& progress, comm::SerialDriver& driver, const Bytes& image, int mcu_type,
                   const BeforeErase& before_erase = {});

}  // namespace revoziz::flashing::procedure
