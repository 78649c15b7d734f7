/*
 * Models an MCU's internal NOR flash and what the MCU boots from it. geometry_for takes the layout
 * from the MCU catalogue, and FlashImage checks, then applies, erases and programs on a byte
 * buffer it does not own. boot_state reads that buffer after a reset to decide whether the
 * bootloader is intact and whether the firmware it points to passes its CRC. bootloader_crc is
 * shared by boot_state and carry_production_data, so a bootloader rewritten with carried
 * production data is checked by the same rule it was sealed with.
 */
#include "tools/devsim/flash.hpp"

#include <algorithm>

#include "revoziz/specs.hpp"
#include "revoziz/util/crc.hpp"

namespace devsim {

namespace {

constexpr std::uint32_t BOOTLOADER_MAGIC = 0xFECABEEF;
constexpr std::size_t BOOTLOADER_HEADER = 20;
constexpr std::size_t FIRMWARE_HEADER = 36;

// Little-endian read of `width` bytes, at most 4, with no bounds check; callers check with fits
// first.
std::uint32_t le(ByteView bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

bool fits(std::size_t size, std::uint64_t at, std::uint64_t length) {
  // Means at + length <= size, written so that it cannot overflow.
  return at <= size && length <= size - at;
}

// The offset of the first bootloader header whose 20 bytes fit.
std::optional<std::size_t> find_header(ByteView area) {
  // Scans byte by byte, so a header is found at any offset, not only at aligned ones; the first
  // match wins.
  for (std::size_t at = 0; at + BOOTLOADER_HEADER <= area.size(); ++at) {
    if (le(area, at, 4) == BOOTLOADER_MAGIC) return at;
  }
  return std::nullopt;
}

// The length of a production-data record by its first byte; none for a layout it does not know.
std::optional<std::size_t> record_length(std::uint8_t type) {
  switch (type) {
    // An unknown type gives none here. boot_state then assumes 108 bytes, while
    // carry_production_data carries nothing.
    case 0: return 4;
    case 2: return 108;
    case 9: return 116;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<FlashGeometry> geometry_for(int cpu_type) {
  const auto* type = revoziz::specs::find_mcu_type(cpu_type);
  // Flash size, block size and bootloader size are all required; the magic word offset is optional
  // and defaults to 0.
  if (!type || !type->size_flash_total || !type->size_flash_block || !type->size_bl_total) {
    return std::nullopt;
  }
  return FlashGeometry{static_cast<std::uint32_t>(type->addr_flash_start),
                       static_cast<std::uint32_t>(*type->size_flash_total),
                       static_cast<std::uint32_t>(*type->size_flash_block),
                       static_cast<std::uint32_t>(*type->size_bl_total),
                       static_cast<std::uint32_t>(type->addr_magicbytes.value_or(0))};
}

std::string name(FlashResult result) {
  switch (result) {
    case FlashResult::OK: return "ok";
    case FlashResult::OUT_OF_RANGE: return "out of range";
    case FlashResult::UNALIGNED: return "unaligned";
    case FlashResult::WRONG_BLOCK: return "wrong block size";
    case FlashResult::NOT_ERASED: return "not erased";
  }
  return "?";
}

FlashImage::FlashImage(const FlashGeometry& geometry, Bytes& bytes) : geometry_(geometry), bytes_(bytes) {
  // Pads a short buffer to the geometry size with 0xFF and never shrinks a longer one. The image
  // keeps references, so the geometry and bytes must outlive it.
  if (bytes_.size() < geometry_.size) bytes_.resize(geometry_.size, 0xFF);
}

bool FlashImage::inside(std::uint32_t address, std::uint64_t length) const {
  // address >= base is checked first so that the subtraction cannot wrap.
  return address >= geometry_.base && fits(geometry_.size, address - geometry_.base, length);
}

bool FlashImage::in_bootloader_area(std::uint32_t address, std::uint64_t length) const {
  // Overlap test in 64 bits. With base 0x08000000 and a 0x4000-byte bootloader, 0x20 bytes at
  // 0x08003FF0 touch it, while a range from 0x08004000 does not; a zero length never does.
  return length > 0 && address < static_cast<std::uint64_t>(geometry_.base) + geometry_.bootloader &&
         address + length > geometry_.base;
}

FlashResult FlashImage::erase(std::uint32_t address, std::uint32_t count, std::uint32_t block_size,
                              bool apply) {
  // A zero count succeeds before the block size or address is looked at.
  if (count == 0) return FlashResult::OK;
  if (block_size != geometry_.block) return FlashResult::WRONG_BLOCK;
  // Alignment is counted from base, not from address 0.
  if (address < geometry_.base || (address - geometry_.base) % geometry_.block != 0) {
    return FlashResult::UNALIGNED;
  }
  // A 64-bit product, so a large count cannot wrap before the range check.
  const std::uint64_t length = static_cast<std::uint64_t>(count) * block_size;
  if (!inside(address, length)) return FlashResult::OUT_OF_RANGE;
  // With apply false the same checks run and nothing changes, so a command can be validated in
  // full before it writes.
  if (apply) {
    const auto from = bytes_.begin() + (address - geometry_.base);
    std::fill(from, from + static_cast<std::ptrdiff_t>(length), 0xFF);
  }
  return FlashResult::OK;
}

FlashResult FlashImage::program(std::uint32_t address, ByteView data, bool apply, std::uint64_t erased_from,
                                std::uint64_t erased_to) {
  if (data.empty()) return FlashResult::OK;
  if (!inside(address, data.size())) return FlashResult::OUT_OF_RANGE;
  const std::size_t at = address - geometry_.base;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint64_t where = static_cast<std::uint64_t>(address) + i;
    // A byte counts as erased if it already reads 0xFF or lies in the window of an erase not yet
    // applied. This lets one command's erase-then-program be checked before either step runs.
    const bool erased = bytes_[at + i] == 0xFF || (where >= erased_from && where < erased_to);
    // Writing 0xFF clears nothing, so it is allowed over any byte.
    if (data[i] != 0xFF && !erased) return FlashResult::NOT_ERASED;
  }
  // All bytes are checked before any is written, so a refused program leaves the flash unchanged.
  if (apply) {
    for (std::size_t i = 0; i < data.size(); ++i) bytes_[at + i] &= data[i];
  }
  return FlashResult::OK;
}

// Reads the first four bytes of CRCGD::crc32's result as a little-endian word.
std::uint32_t gd_crc32(ByteView data) { return le(revoziz::util::CRCGD::crc32(data), 0, 4); }

std::uint32_t bootloader_crc(ByteView bootloader, std::size_t size, std::optional<std::uint32_t> erased) {
  Bytes covered(bootloader.begin(), bootloader.begin() + static_cast<std::ptrdiff_t>(size));
  // The magic word is read as 0xFF only when its 4 bytes lie within the covered range.
  if (erased && fits(covered.size(), *erased, 4)) std::fill_n(covered.begin() + *erased, 4, 0xFF);
  return gd_crc32(covered);
}

BootState boot_state(const FlashGeometry& geometry, ByteView flash, bool magic_word) {
  // Only magic-word types leave the magic word out of the bootloader CRC.
  const auto erased = magic_word ? std::optional<std::uint32_t>(geometry.magic) : std::nullopt;
  BootState state;
  // The header is searched only within the bootloader area, clipped to the flash size.
  const ByteView area = flash.first(std::min<std::size_t>(geometry.bootloader, flash.size()));
  const auto header = find_header(area);
  if (!header) {
    state.dead = true;
    return state;
  }
  // The bootloader size at header + 8 is also the offset of the stored CRC, counted from the area
  // start rather than from the header.
  const std::uint32_t bootloader_size = le(area, *header + 8, 4);
  // With size 0x1000, bytes 0x1000..0x1003 must equal the CRC of bytes 0..0xFFF, with the magic
  // word read as erased. A CRC slot outside the area also means dead.
  if (!fits(area.size(), bootloader_size, 4) || le(area, bootloader_size, 4) != bootloader_crc(area, bootloader_size, erased)) {
    state.dead = true;
    return state;
  }
  state.project_major = static_cast<int>(le(area, *header + 4, 2));
  state.project_minor = area[*header + 6];
  const std::size_t record = *header + BOOTLOADER_HEADER;
  if (record < area.size()) {
    // The production record is clipped to the area, and an unknown type is taken as 108 bytes
    // long.
    const std::size_t length = std::min(record_length(area[record]).value_or(108), area.size() - record);
    state.production_data = Bytes(area.begin() + static_cast<std::ptrdiff_t>(record),
                                  area.begin() + static_cast<std::ptrdiff_t>(record + length));
  }

  // From here on, a failed check leaves the MCU alive in its bootloader, with the project version
  // and record already filled in.
  const std::uint64_t fw_start = le(area, *header + 12, 4);
  // The firmware start at header + 12 is an absolute address. Its first 4 bytes hold the firmware
  // CRC and the next 4 the absolute address of the firmware header.
  if (fw_start < geometry.base || !fits(flash.size(), fw_start - geometry.base, 8)) return state;
  const std::size_t start = fw_start - geometry.base;
  const std::uint32_t firmware_crc = le(flash, start, 4);
  const std::uint64_t header_ptr = le(flash, start + 4, 4);
  if (header_ptr < geometry.base || !fits(flash.size(), header_ptr - geometry.base, FIRMWARE_HEADER)) return state;
  const std::size_t fw_header = header_ptr - geometry.base;
  const std::uint32_t firmware_size = le(flash, fw_header + 8, 4);
  // The firmware size at firmware header + 8 counts the bytes after the CRC word, and the CRC
  // covers exactly those.
  if (!fits(flash.size(), start + 4, firmware_size)) return state;
  if (gd_crc32(flash.subspan(start + 4, firmware_size)) != firmware_crc) return state;
  // On magic-word types, an all-0xFF magic word keeps the MCU in its bootloader even when the
  // firmware CRC matches.
  if (magic_word && fits(flash.size(), geometry.magic, 4) && le(flash, geometry.magic, 4) == 0xFFFFFFFF) {
    return state;
  }
  state.firmware_boots = true;
  state.version_major = flash[fw_header + 4];
  state.version_pre = flash[fw_header + 5];
  return state;
}

Bytes carry_production_data(ByteView old_area, Bytes data, std::optional<std::uint32_t> erased_magic) {
  const auto old_header = find_header(old_area);
  const auto new_header = find_header(data);
  // Without a header in both areas, the new bootloader is used as given.
  if (!old_header || !new_header) return data;
  const std::size_t old_record = *old_header + BOOTLOADER_HEADER;
  const std::size_t new_record = *new_header + BOOTLOADER_HEADER;
  if (old_record >= old_area.size()) return data;
  const auto length = record_length(old_area[old_record]);
  // An unknown record type, or a record that does not fit either area, carries nothing.
  if (!length || !fits(old_area.size(), old_record, *length) || !fits(data.size(), new_record, *length)) {
    return data;
  }
  std::copy_n(old_area.begin() + static_cast<std::ptrdiff_t>(old_record), *length,
              data.begin() + static_cast<std::ptrdiff_t>(new_record));
  // The CRC is renewed only when its slot lies inside the new data.
  const std::uint32_t size = le(data, *new_header + 8, 4);
  if (fits(data.size(), size, 4)) {
    const std::uint32_t crc = bootloader_crc(data, size, erased_magic);
    // Stored little-endian, as boot_state reads it.
    for (int i = 0; i < 4; ++i) data[size + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  return data;
}

}  // namespace devsim
