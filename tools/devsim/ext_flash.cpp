/*
 * Serves a display board's external flash on behalf of its running firmware. Five command handlers
 * installed on the device parse addresses from the payload, check them against the 16 MiB chip and
 * act on the MCU's ExtFlash under the MCU side's lock. Each carried-out operation is appended to
 * the flash's log. ExtFlash stores bytes only from 0 up to the highest programmed address, so
 * reads and erases treat everything beyond as 0xFF. read_ext_flash builds the flash and its faults
 * from a profile, and ext_flash_blob_info reads the collection identity stored after the marker.
 */
#include "tools/devsim/ext_flash.hpp"

#include <algorithm>

#include "revoziz/util/le_reader.hpp"
#include "tools/devsim/flash.hpp"
#include "tools/devsim/json_fields.hpp"
#include "tools/devsim/mcu.hpp"

namespace devsim {

namespace {

constexpr std::uint16_t SECTOR_ERASE = 0x6605;
constexpr std::uint16_t WRITE = 0x6606;
constexpr std::uint16_t READ = 0x6607;
constexpr std::uint16_t CALC_CRC32 = 0x662E;
constexpr std::uint16_t BLOB_INFO_GET_IDX = 0x662F;
constexpr std::size_t BLOB_INFO_SIZE = 6;

// Reads `width` little-endian bytes at `at`; each caller checks the payload length first.
std::uint32_t le(const Bytes& payload, std::size_t at, std::size_t width) {
  return static_cast<std::uint32_t>(revoziz::util::load_le(ByteView(payload).subspan(at, width)));
}

bool inside(std::uint64_t address, std::uint64_t length) {
  // Compares by subtraction in 64 bits so a large length cannot wrap: an address of SIZE with
  // length 0 passes, and SIZE - 1 with length 2 fails.
  return address <= ExtFlash::SIZE && length <= ExtFlash::SIZE - address;
}

// Programming only clears bits. The page-wrapping program keeps the last page's worth of
// bytes, as a chip's page buffer does.
bool program(ExtFlash& flash, std::uint32_t address, ByteView data) {
  // In CONTINUES mode the whole range must lie inside the chip, and bytes go to consecutive
  // addresses across page boundaries.
  if (flash.page_program == ExtFlash::PageProgram::CONTINUES) {
    if (!inside(address, data.size())) return false;
    for (std::size_t i = 0; i < data.size(); ++i) flash.program(static_cast<std::uint32_t>(address + i), data[i]);
    return true;
  }
  // WRAPS checks only the start address, since the written bytes never leave the start's page.
  if (address >= ExtFlash::SIZE) return false;
  const std::uint32_t page = address - address % ExtFlash::PAGE;
  // Of data longer than a page, only the last 256 bytes are programmed: 300 bytes start from index
  // 44.
  const std::size_t first = data.size() > ExtFlash::PAGE ? data.size() - ExtFlash::PAGE : 0;
  for (std::size_t i = first; i < data.size(); ++i) {
    // Each byte lands at its offset within the page, modulo the page size. 32 bytes at 0x1F0 put
    // bytes 0 to 15 at 0x1F0..0x1FF and bytes 16 to 31 at 0x100..0x10F.
    flash.program(static_cast<std::uint32_t>(page + (address % ExtFlash::PAGE + i) % ExtFlash::PAGE), data[i]);
  }
  return true;
}

}  // namespace

Bytes ExtFlash::read(std::uint32_t address, std::uint32_t length) const {
  // Bytes past the stored content read as 0xFF.
  Bytes out(length, 0xFF);
  if (address < content.size()) {
    const std::size_t stored = std::min<std::size_t>(length, content.size() - address);
    std::copy_n(content.begin() + address, stored, out.begin());
  }
  return out;
}

void ExtFlash::erase(std::uint32_t address, std::uint32_t length) {
  // Erasing beyond the stored content changes nothing, because those bytes already read as erased;
  // the content is never shrunk.
  if (address >= content.size()) return;
  std::fill_n(content.begin() + address, std::min<std::size_t>(length, content.size() - address), 0xFF);
}

void ExtFlash::program(std::uint32_t address, std::uint8_t value) {
  // A 0xFF program clears no bits, so it returns before content can grow. The dead byte never
  // changes.
  if (dead_byte == address || value == 0xFF) return;
  // Growing fills the gap with 0xFF, so later reads of it match an erased chip.
  if (address >= content.size()) content.resize(static_cast<std::size_t>(address) + 1, 0xFF);
  content[address] &= value;
}

ExtFlash read_ext_flash(const json_fields::Object& object) {
  object.only({"bytes", "crc_fault", "page_program", "dead_byte"});
  ExtFlash flash;
  if (auto bytes = object.bytes("bytes")) {
    // More bytes than the chip holds are refused; fewer leave the rest erased.
    if (bytes->size() > ExtFlash::SIZE) json_fields::bad(object.where("bytes"), "holds more than the 16 MiB flash");
    flash.content = std::move(*bytes);
  }
  // An absent key or "none" keeps NONE; any text other than the three names is refused.
  if (auto fault = object.text("crc_fault")) {
    if (*fault == "no_reply") {
      flash.crc_fault = ExtFlash::CrcFault::NO_REPLY;
    } else if (*fault == "nok") {
      flash.crc_fault = ExtFlash::CrcFault::NOK;
    } else if (*fault != "none") {
      json_fields::bad(object.where("crc_fault"), "is none of none, no_reply, nok");
    }
  }
  if (auto mode = object.text("page_program")) {
    if (*mode == "wraps") {
      flash.page_program = ExtFlash::PageProgram::WRAPS;
    } else if (*mode != "continues") {
      json_fields::bad(object.where("page_program"), "is none of continues, wraps");
    }
  }
  // dead_byte must be an address inside the chip.
  if (auto dead = object.optional_integer("dead_byte", 0, ExtFlash::SIZE - 1)) {
    flash.dead_byte = static_cast<std::uint32_t>(*dead);
  }
  return flash;
}

std::optional<Bytes> ext_flash_blob_info(const ExtFlash& flash, int index) {
  const Bytes marker = flash.read(0, static_cast<std::uint32_t>(ExtFlash::MARKER.size()));
  // Only blob 0 exists, and only while the marker's bytes stand at address 0. Erasing sector 0
  // makes the marker read as 0xFF, and the identity disappears.
  if (index != 0 || !std::equal(marker.begin(), marker.end(), ExtFlash::MARKER.begin())) return std::nullopt;
  // The reply is the 6 bytes right after the marker, with 0xFF for any that are not stored.
  return flash.read(static_cast<std::uint32_t>(ExtFlash::MARKER.size()), BLOB_INFO_SIZE);
}

void McuSide::install_ext_flash() {
  // The running firmware serves the external flash; a bootloader, and an MCU without one,
  // answers NOK.
  auto serving = [this](const McuProfile& mcu) -> ExtFlash* {
    // Each handler calls this with mutex_ held. A null result makes it answer NOK before the
    // payload is looked at.
    auto& data = mcus_[mcu.address];
    return data.ext_flash && !data.in_bootloader ? &*data.ext_flash : nullptr;
  };
  using Kind = ExtFlashOp::Kind;
  device_.on(SECTOR_ERASE, [this, serving](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto* flash = serving(mcu);
    if (!flash) return Reply::nok();
    if (f.payload.size() != 4) return Reply::fail();
    const std::uint32_t address = le(f.payload, 0, 4);
    // The address must be sector-aligned: 0x1000 erases 0x1000..0x1FFF, 0x1800 fails, and the last
    // sector starts at SIZE - SECTOR.
    if (address % ExtFlash::SECTOR != 0 || !inside(address, ExtFlash::SECTOR)) return Reply::fail();
    flash->erase(address, ExtFlash::SECTOR);
    // Only carried-out operations reach the log; refused commands leave no entry.
    flash->log.push_back({Kind::ERASE, address, ExtFlash::SECTOR});
    return Reply::ok(SECTOR_ERASE);
  });
  device_.on(WRITE, [this, serving](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto* flash = serving(mcu);
    if (!flash) return Reply::nok();
    if (f.payload.size() < 4) return Reply::fail();
    const std::uint32_t address = le(f.payload, 0, 4);
    // The data may be empty, which programs nothing and still logs a zero-length PROGRAM.
    const ByteView data = ByteView(f.payload).subspan(4);
    if (!program(*flash, address, data)) return Reply::fail();
    flash->log.push_back({Kind::PROGRAM, address, static_cast<std::uint32_t>(data.size())});
    return Reply::ok(WRITE);
  });
  device_.on(READ, [this, serving](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto* flash = serving(mcu);
    // READ answers NOK for a malformed payload or a range outside the chip, where erase and write
    // answer FAIL.
    if (!flash || f.payload.size() != 6) return Reply::nok();
    const std::uint32_t address = le(f.payload, 0, 4);
    // The length is a 16-bit field, so one read returns at most 65535 bytes.
    const std::uint32_t length = le(f.payload, 4, 2);
    if (!inside(address, length)) return Reply::nok();
    flash->log.push_back({Kind::READ, address, length});
    return Reply::ok(READ, flash->read(address, length));
  });
  device_.on(CALC_CRC32, [this, serving](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto* flash = serving(mcu);
    if (!flash || f.payload.size() != 8) return Reply::nok();
    // The faults apply before the range is checked and leave no log entry.
    if (flash->crc_fault == ExtFlash::CrcFault::NO_REPLY) return std::nullopt;
    if (flash->crc_fault == ExtFlash::CrcFault::NOK) return Reply::nok();
    const std::uint32_t address = le(f.payload, 0, 4);
    const std::uint32_t length = le(f.payload, 4, 4);
    if (!inside(address, length)) return Reply::nok();
    flash->log.push_back({Kind::CRC, address, length});
    // The CRC runs over the bytes as read, so unstored bytes count as 0xFF.
    const std::uint32_t crc = gd_crc32(flash->read(address, length));
    return Reply::ok(CALC_CRC32, revoziz::util::to_le(crc, 4));
  });
  device_.on(BLOB_INFO_GET_IDX, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& data = mcus_[mcu.address];
    // The index is the first payload byte; an empty payload asks for blob 0.
    const int index = f.payload.empty() ? 0 : f.payload[0];
    std::optional<Bytes> info;
    // An MCU with an external flash answers from it, and from its bootloader answers NOK. One
    // without answers its configured blob_info in either mode.
    if (data.ext_flash) {
      if (!data.in_bootloader) info = ext_flash_blob_info(*data.ext_flash, index);
    } else {
      info = data.blob_info;
    }
    if (!info) return Reply::nok();
    return Reply::ok(BLOB_INFO_GET_IDX, *info);
  });
}

}  // namespace devsim
