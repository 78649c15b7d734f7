// Flash as a simulated MCU holds it: laid out by the catalogue entry of its type, with the rules
// of NOR flash (an erase sets whole blocks to 0xFF, programming only clears bits and is refused
// over bytes that are not erased), the log of every erase and program, the write faults, and
// the boot rule that decides after a reset what the MCU runs and reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/util/bytes.hpp"

namespace devsim {

using revoziz::Bytes;
using revoziz::ByteView;

struct FlashGeometry {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t block = 0;       // erase block
  std::uint32_t bootloader = 0;  // bytes of the bootloader area at the base
  std::uint32_t magic = 0;       // offset of the magic word
};

// The layout of an MCU type from the catalogue; none for a type without flash facts.
std::optional<FlashGeometry> geometry_for(int cpu_type);

// One step of a write command, as the MCU carried it out.
struct FlashWrite {
  enum class Kind { ERASE, PROGRAM };
  Kind kind = Kind::PROGRAM;
  std::uint16_t code = 0;  // the command: 0x0201 or 0x0231
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  int flags = 0;  // the command's flags

  bool operator==(const FlashWrite&) const = default;
};

// Faults of the write commands, counted from 1 over the write commands the bootloader takes.
struct WriteFaults {
  // The Nth write runs, then the MCU reboots: announced in its reboot style, or without any
  // answer at all.
  int reboot_after = 0;
  bool reboot_announced = true;
  // The Nth MemoryWriteAndOrErase answers this status and writes nothing.
  int status_at = 0;
  std::uint32_t status = 1;
  // The Nth write runs and the MCU answers nothing from then on.
  int silent_after = 0;
  // The Nth write is answered `bad_replies` times by a reply of another command's code and
  // not carried out, so that a computer's retries of it meet the same bad reply.
  int bad_reply_at = 0;
  int bad_replies = 5;
  // Once the MCU has taken a write, the first reset that is not the write's own reboot (an
  // asked mode change) is answered and leaves the MCU silent: firmware that starts and dies.
  bool silent_after_reset = false;
  // Once this MCU (not the main one) has taken a write, the main MCU's next reset, which
  // restarts the device, leaves it silent: firmware that started once and dies at a restart.
  bool silent_after_restart = false;
  // The write that asks for the reboot is carried out and answered, the MCU reboots into what
  // it now holds and is silent from then on: firmware that boots once and dies.
  bool silent_after_reboot = false;
  // The write that asks for the reboot is answered with a plain reply that announces nothing,
  // whatever the MCU's reboot style; the reboot follows all the same.
  bool reboot_unannounced = false;
  // The first write that asks for the reboot is lost on its way: neither carried out nor
  // answered nor counted, and the MCU stays in its bootloader. Later ones are taken as usual.
  bool reboot_packet_lost = false;
};

enum class FlashResult { OK, OUT_OF_RANGE, UNALIGNED, WRONG_BLOCK, NOT_ERASED };
std::string name(FlashResult result);

// The flash of one MCU: `bytes` from `geometry.base`.
class FlashImage {
 public:
  FlashImage(const FlashGeometry& geometry, Bytes& bytes);

  // Checks (and, when every check passes, does) an erase of `count` blocks of `block_size`.
  FlashResult erase(std::uint32_t address, std::uint32_t count, std::uint32_t block_size, bool apply);
  // Checks (and does) a program; bytes in [erased_from, erased_to) count as erased, as an erase
  // that runs first leaves them.
  FlashResult program(std::uint32_t address, ByteView data, bool apply, std::uint64_t erased_from = 0,
                      std::uint64_t erased_to = 0);
  // Whether [address, address + length) touches the bootloader area.
  bool in_bootloader_area(std::uint32_t address, std::uint64_t length) const;

 private:
  bool inside(std::uint32_t address, std::uint64_t length) const;

  const FlashGeometry& geometry_;
  Bytes& bytes_;
};

// What an MCU finds in its flash when it starts.
struct BootState {
  bool dead = false;             // no bootloader header, or a bad bootloader CRC
  bool firmware_boots = false;   // else it stays in its bootloader
  int project_major = 0;         // from the bootloader header
  int project_minor = 0;
  int version_major = 0;         // from the firmware header
  int version_pre = 0;
  std::optional<Bytes> production_data;  // the record after the bootloader header
};
// On Nurvbus3 types (`magic_word`) the firmware also needs the magic word, and the bootloader's
// CRC reads that word as erased, so that it can be written last.
BootState boot_state(const FlashGeometry& geometry, ByteView flash, bool magic_word);

std::uint32_t gd_crc32(ByteView data);
// The bootloader's CRC rule: the 4 bytes after `size` hold the GD CRC-32 of the bytes before
// them, the magic word at `erased` (when given) read as 0xFF.
std::uint32_t bootloader_crc(ByteView bootloader, std::size_t size, std::optional<std::uint32_t> erased);

// A new bootloader (`data`, programmed at the base) with the production-data record of the
// old bootloader area carried into it and its CRC renewed; unchanged when either header or
// the old record is missing.
Bytes carry_production_data(ByteView old_area, Bytes data, std::optional<std::uint32_t> erased_magic);

}  // namespace devsim
