// The bootloader's write commands on an MCU with a flash model: EraseAndWriteFlash (0x0201,
// Nurvbus3) and MemoryWriteAndOrErase (0x0231, Hestbus4), with their faults, and the boot rule
// that every reset of such an MCU applies.
#include <algorithm>

#include "tools/devsim/mcu.hpp"

namespace devsim {

namespace {

// Command codes this file handles; the reply to a write the bad-reply simulation garbles carries
// the code with bit 0x0100 flipped.
constexpr std::uint16_t ERASE_AND_WRITE_FLASH = 0x0201;
constexpr std::uint16_t MEMORY_WRITE_AND_OR_ERASE = 0x0231;
// Bits of EraseAndWriteFlash's flags byte (payload byte 0); REBOOT_AFTER is a bit of
// MemoryWriteAndOrErase's flags byte (payload byte 9).
constexpr int OPEN_BOOTLOADER = 0x02;
constexpr int CARRY_PRODUCTION_DATA = 0x01;
constexpr int REBOOT_AFTER = 0x01;
// Values boot_from_flash gives op_mode: idle when the firmware runs, config when the MCU stays in
// the bootloader.
constexpr int MODE_IDLE = 0;
constexpr int MODE_CONFIG = 10;
// Status words MemoryWriteAndOrErase replies with, as four little-endian bytes; 0 is success.
constexpr std::uint32_t STATUS_REFUSED = 1;
constexpr std::uint32_t STATUS_NOT_ERASED = 2;

// Reads `width` bytes (at most 4) little-endian from `at`: bytes 34 12 read as 0x1234. It does no
// bounds check, so callers test the payload length before any call.
std::uint32_t le(const Bytes& payload, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(payload[at + i]) << (8 * i);
  return value;
}

// The inverse of le with width 4: status 2 becomes 02 00 00 00.
Bytes status_bytes(std::uint32_t status) {
  return Bytes{static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8),
               static_cast<std::uint8_t>(status >> 16), static_cast<std::uint8_t>(status >> 24)};
}

// An erase followed by a program, both checked before either runs, so that a refused command
// changes nothing.
FlashResult erase_then_program(const FlashGeometry& geometry, Bytes& flash, std::uint32_t address,
                               std::uint32_t blocks, std::uint32_t block_size, ByteView data) {
  // The first erase and program pass false and only check; the second pair passes true and changes
  // flash, so a refusal in either check leaves flash as it was.
  FlashImage image(geometry, flash);
  // Computed in 64 bits so that address plus the erased length cannot wrap: 0x08000000 + 4 × 0x400
  // gives 0x08001000. The program check receives the range from address to erased_to, which the
  // erase pass would clear before programming.
  const std::uint64_t erased_to = static_cast<std::uint64_t>(address) + static_cast<std::uint64_t>(blocks) * block_size;
  auto result = image.erase(address, blocks, block_size, false);
  if (result == FlashResult::OK) result = image.program(address, data, false, address, erased_to);
  if (result != FlashResult::OK) return result;
  // Its result is not checked, as the same erase already passed its check.
  image.erase(address, blocks, block_size, true);
  return image.program(address, data, true);
}

// The flash that a write command may change: the bootloader's, of an MCU with a flash model.
std::optional<FlashGeometry> writable_flash(const McuProfile& mcu, const McuData& data) {
  // Both write handlers answer nok when this gives none: no flash model, or firmware running
  // instead of the bootloader.
  if (!data.flash_model || !data.in_bootloader) return std::nullopt;
  return geometry_for(mcu.cpu_type);
}

// The reply of another command that the bad-reply fault gives the next write in place of its
// own, while the fault lasts; the write is not counted, so its repeats meet the fault too.
std::optional<Reply> bad_reply(McuData& data, std::uint16_t code) {
  const auto& faults = data.write_faults;
  // Fires only when the coming write would be number bad_reply_at, and only bad_replies times in
  // all. Since write_commands is not raised, a repeat of the same write meets the check again.
  if (faults.bad_reply_at != data.write_commands + 1 || data.bad_replies_given >= faults.bad_replies) {
    return std::nullopt;
  }
  ++data.bad_replies_given;
  // The code with bit 0x0100 flipped: 0x0201 becomes 0x0301 and 0x0231 becomes 0x0331.
  return Reply::ok(static_cast<std::uint16_t>(code ^ 0x0100), Bytes{0, 0, 0, 0});
}

void log_steps(McuData& data, std::uint16_t code, std::uint32_t address, std::uint64_t erased,
               std::size_t programmed, int flags) {
  using Kind = FlashWrite::Kind;
  // A step of zero length adds no entry, so a program-only write logs one PROGRAM entry. The
  // erased length is narrowed to 32 bits for the entry.
  if (erased) data.write_log.push_back({Kind::ERASE, code, address, static_cast<std::uint32_t>(erased), flags});
  if (programmed) data.write_log.push_back({Kind::PROGRAM, code, address, static_cast<std::uint32_t>(programmed), flags});
}

}  // namespace

// A power-on boots from flash without forcing the bootloader; an address with no profile entry or
// no flash model keeps its state.
void McuSide::power_on(int addr) {
  std::lock_guard guard(mutex_);
  const auto* mcu = device_.profile().find(addr);
  auto& data = mcus_[addr];
  if (mcu && data.flash_model) boot_from_flash(device_, *mcu, data, false);
}

void McuSide::boot_from_flash(Device& device, const McuProfile& mcu, McuData& data, bool to_bootloader) {
  const auto geometry = geometry_for(mcu.cpu_type);
  if (!geometry) return;
  FlashImage(*geometry, data.flash);
  data.flash_base = geometry->base;
  // Only the Nurvbus3 bootloaders look at the magic word.
  const auto state = boot_state(*geometry, data.flash, device.profile().bus_version == 3);
  // A dead image silences the MCU and returns before any mode, version or digest is touched, so
  // those keep their previous values.
  device.set_silent(mcu.address, state.dead);
  if (state.dead) return;
  // The bootloader runs when the caller asks for it or when the image's firmware does not boot;
  // op_mode follows from this choice.
  data.in_bootloader = to_bootloader || !state.firmware_boots;
  data.op_mode = data.in_bootloader ? MODE_CONFIG : MODE_IDLE;
  if (state.production_data) data.production_data[0] = *state.production_data;
  // The headers hold no product family: GetVersion2 has nothing to tell.
  data.version2.reset();
  data.version1.reset();
  if (!data.in_bootloader) {
    // Project and version come from the flash headers; version1's last field is 0, while version2
    // takes flash_family and exists only when one is set.
    data.version1 = Version{state.project_major, state.project_minor, state.version_major, state.version_pre, 0};
    if (data.flash_family) {
      data.version2 = Version{state.project_major, state.project_minor, state.version_major, state.version_pre,
                              *data.flash_family};
    }
    // Digests change to the after-write set only once a write command has run and the firmware
    // boots.
    if (data.write_commands > 0 && !data.digests_after_write.empty()) data.digests = data.digests_after_write;
  }
}

void McuSide::install_flash() {
  // After a write command ran: the faults that strike at it, then the reply.
  auto conclude = [this](Device& dev, const McuProfile& mcu, McuData& data, std::uint16_t code, int count,
                         std::optional<Reply> reply) -> std::optional<Reply> {
    const auto& faults = data.write_faults;
    // Silence at the count-th write wins over a reboot at the same count: the MCU stops answering
    // and this write gets no reply.
    if (faults.silent_after == count) {
      dev.set_silent(mcu.address);
      return std::nullopt;
    }
    if (faults.reboot_after == count) {
      // An unannounced reboot still resets, but with reboot_style forced to SILENT for the call so
      // reset_reply sends nothing; the style is then restored.
      if (!faults.reboot_announced) {
        const auto style = data.reboot_style;
        data.reboot_style = RebootStyle::SILENT;
        reset_reply(dev, mcu, data, code, false);
        data.reboot_style = style;
        return std::nullopt;
      }
      auto announced = reset_reply(dev, mcu, data, code, false);
      // An announced reboot keeps reset_reply's frame but carries the write's own payload, for
      // example the four status bytes of 0x0231.
      if (announced && reply) announced->payload = reply->payload;
      return announced;
    }
    return reply;
  };

  device_.on(ERASE_AND_WRITE_FLASH, [this, conclude](Device& dev, const McuProfile& mcu,
                                                     const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto& data = mcus_[mcu.address];
    const auto geometry = writable_flash(mcu, data);
    if (!geometry) return Reply::nok();
    const Bytes& p = f.payload;
    // Payload: flags (0), blocks (1), block size (2–3), address (4–7), data length (8–9), data
    // from 10. The length must match exactly: a 14-byte payload needs length 4.
    if (p.size() < 10 || le(p, 8, 2) != p.size() - 10) return Reply::fail();
    // Checked before the count rises, so a garbled reply does not use up a write number.
    if (auto garbled = bad_reply(data, ERASE_AND_WRITE_FLASH)) return garbled;
    const int count = ++data.write_commands;
    const int flags = p[0];
    const std::uint32_t blocks = p[1], block_size = le(p, 2, 2), address = le(p, 4, 4);
    Bytes bytes(p.begin() + 10, p.end());
    FlashImage flash(*geometry, data.flash);
    data.flash_base = geometry->base;
    const std::uint64_t erased = static_cast<std::uint64_t>(blocks) * block_size;
    if (flags & OPEN_BOOTLOADER) {
      // Only a bootloader written from the flash base with the carry flag keeps the production
      // data from the current bootloader area.
      if (address == geometry->base && (flags & CARRY_PRODUCTION_DATA)) {
        bytes = carry_production_data(ByteView(data.flash).first(geometry->bootloader), std::move(bytes),
                                      geometry->magic);
      }
      // A new bootloader leaves the magic word erased: it is written last, on its own.
      const std::uint64_t magic = static_cast<std::uint64_t>(geometry->base) + geometry->magic;
      // Each of the four magic bytes that falls inside the data becomes 0xFF; if the data starts
      // two bytes before the magic word, bytes[2] to bytes[5] change.
      for (std::uint64_t at = magic; at < magic + 4; ++at) {
        if (at >= address && at < address + bytes.size()) bytes[at - address] = 0xFF;
      }
    } else if (flash.in_bootloader_area(address, erased) || flash.in_bootloader_area(address, bytes.size())) {
      // Closed, but for the magic word programmed on its own.
      const bool magic_word = erased == 0 && address == geometry->base + geometry->magic && bytes.size() == 4;
      if (!magic_word) return Reply::fail();
    }
    // Any refused erase or program answers fail with flash unchanged; the write still keeps the
    // number it was counted with.
    if (erase_then_program(*geometry, data.flash, address, blocks, block_size, bytes) != FlashResult::OK) {
      return Reply::fail();
    }
    log_steps(data, ERASE_AND_WRITE_FLASH, address, erased, bytes.size(), flags);
    return conclude(dev, mcu, data, ERASE_AND_WRITE_FLASH, count, Reply::ok(ERASE_AND_WRITE_FLASH));
  });

  device_.on(MEMORY_WRITE_AND_OR_ERASE, [this, conclude](Device& dev, const McuProfile& mcu,
                                                         const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto& data = mcus_[mcu.address];
    const auto geometry = writable_flash(mcu, data);
    if (!geometry) return Reply::nok();
    const Bytes& p = f.payload;
    auto status = [](std::uint32_t code) { return Reply::ok(MEMORY_WRITE_AND_OR_ERASE, status_bytes(code)); };
    // Payload: address (0–3), sector size (4–7), sectors (8), flags (9), data length (10–11), data
    // from 12. Extra bytes are ignored: a 20-byte payload allows a length up to 8, and 9 is
    // refused.
    if (p.size() < 12 || le(p, 10, 2) > p.size() - 12) return status(STATUS_REFUSED);
    if (auto garbled = bad_reply(data, MEMORY_WRITE_AND_OR_ERASE)) return garbled;
    const int flags = p[9];
    // The first reboot-flagged request after this setting is dropped unanswered, uncounted and
    // unwritten; clearing the setting lets the repeat go through.
    if ((flags & REBOOT_AFTER) && data.write_faults.reboot_packet_lost) {
      data.write_faults.reboot_packet_lost = false;
      return std::nullopt;
    }
    const int count = ++data.write_commands;
    // A status fault answers with its status before any erase or program, so flash keeps its
    // content.
    if (data.write_faults.status_at == count) return status(data.write_faults.status);
    const std::uint32_t address = le(p, 0, 4), sector_size = le(p, 4, 4), sectors = p[8];
    const ByteView program = ByteView(p).subspan(12, le(p, 10, 2));
    data.flash_base = geometry->base;
    const auto result = erase_then_program(*geometry, data.flash, address, sectors, sector_size, program);
    if (result != FlashResult::OK) {
      // NOT_ERASED maps to status 2; every other refusal maps to 1.
      return status(result == FlashResult::NOT_ERASED ? STATUS_NOT_ERASED : STATUS_REFUSED);
    }
    log_steps(data, MEMORY_WRITE_AND_OR_ERASE, address, static_cast<std::uint64_t>(sectors) * sector_size,
              program.size(), flags);
    // The reboot flag is handled here only when neither reboot_after nor silent_after strikes at
    // this count; otherwise conclude handles it.
    if ((flags & REBOOT_AFTER) && data.write_faults.reboot_after != count && data.write_faults.silent_after != count) {
      const auto style = data.reboot_style;
      if (data.write_faults.reboot_unannounced) data.reboot_style = RebootStyle::SILENT;
      auto reply = reset_reply(dev, mcu, data, MEMORY_WRITE_AND_OR_ERASE, false);
      data.reboot_style = style;
      // The reboot's reply carries status 0 as its payload.
      if (reply) reply->payload = status_bytes(0);
      // Silence takes the requests after this one: the reboot's answer still goes out.
      if (data.write_faults.silent_after_reboot) dev.set_silent(mcu.address);
      return reply;
    }
    return conclude(dev, mcu, data, MEMORY_WRITE_AND_OR_ERASE, count, status(0));
  });
}

}  // namespace devsim
