/*
 * Parses the fixed records of a firmware image as a chain. The bootloader header is found by
 * scanning for its magic word. Its firmware start address leads to the firmware start record,
 * whose header pointer leads to the firmware header. Those pointers are absolute flash addresses,
 * so read_image_headers subtracts the image's flash start and checks each range with
 * checked_offset before reading it. bootloader_area and firmware_area return the regions these
 * sizes describe, each with its 4-byte trailing CRC.
 */
#include "revoziz/fw/headers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/le_reader.hpp"

namespace revoziz::fw {

namespace {


std::uint32_t le32(ByteView d, std::size_t i) {
  // Callers keep i + 4 within the buffer.
  return static_cast<std::uint32_t>(util::load_le(d.subspan(i, 4)));
}

}  // namespace

std::size_t checked_offset(std::uint64_t address, std::uint64_t base, std::uint64_t count,
                           std::size_t buffer_size, const char* what) {
  // The tests run in this order so that no subtraction underflows and no sum can overflow. For
  // example, base 0x08000000, address 0x08004000, 8 bytes and a 0x8000-byte buffer give offset
  // 0x4000 with 0x4000 bytes left, which is enough.
  if (address < base || address - base > buffer_size || count > buffer_size - (address - base))
    throw InvalidFormatError(fmt::format(
        "The {} ({} bytes at 0x{:08X}) lies outside the data (0x{:08X}, {} bytes).", what, count,
        address, base, buffer_size));
  return static_cast<std::size_t>(address - base);
}

ByteView checked_slice(ByteView buffer, std::uint64_t offset, std::uint64_t count, const char* what) {
  const std::size_t at = checked_offset(offset, 0, count, buffer.size(), what);
  return buffer.subspan(at, static_cast<std::size_t>(count));
}

std::pair<BootloaderHeader, std::size_t> BootloaderHeader::from_buffer(ByteView raw) {
  // Every byte offset is tried, not only 4-aligned ones.
  for (std::size_t i = 0; i + 4 <= raw.size(); ++i) {
    if (le32(raw, i) != FWINFO1_MAGIC) continue;
    // A magic too close to the end for the whole header counts as none: every later one is
    // closer still.
    if (raw.size() - i < length) break;
    util::LittleEndianReader f(raw.subspan(i, length));
    BootloaderHeader h;
    // Fields are read in layout order: 4 + 2 + 1 + 1 + 4 + 4 + 4 = 20 bytes.
    h.magic = f.u32();
    h.major_id = f.u16();
    h.minor_id = f.u8();
    h.sw_type = f.u8();
    h.bootloader_size_excl_crc = f.u32();
    h.fw_start_addr = f.u32();
    h.plugin_start_addr = f.u32();
    return {h, i};
  }
  throw InvalidFormatError(fmt::format(
      "Couldn\u2019t find word 0x{:08X} in requested data. This normally means that an expected "
      "pattern was not added in the source file.",
      FWINFO1_MAGIC));
}

FirmwareStart FirmwareStart::from_buffer(std::uint64_t offset, ByteView raw) {
  util::LittleEndianReader f(checked_slice(raw, offset, length, "firmware start record"));
  FirmwareStart s;
  s.firmware_crc = f.u32();
  s.firmware_header_ptr = f.u32();
  return s;
}

FirmwareHeader FirmwareHeader::from_buffer(std::uint64_t offset, ByteView raw) {
  util::LittleEndianReader f(checked_slice(raw, offset, length, "firmware header"));
  FirmwareHeader h;
  h.magic = f.u32();
  h.version_major = f.u8();
  h.version_pre = f.u8();
  h.reserved = f.raw<2>();
  h.firmware_size_excl_crc = f.u32();
  h.plugin_max_size = f.u32();
  h.settings_start_addr = f.u32();
  h.settings_total_size = f.u32();
  h.entry_function = f.u32();
  h.git_commit = f.raw<8>();
  return h;
}

ImageHeaders read_image_headers(ByteView image, std::uint64_t flash_start) {
  ImageHeaders out;
  std::tie(out.bootloader, out.bootloader_header_offset) = BootloaderHeader::from_buffer(image);
  const std::size_t start = checked_offset(out.bootloader.fw_start_addr, flash_start,
                                           FirmwareStart::length, image.size(),
                                           "firmware start record");
  // start is already a buffer offset, so from_buffer's own check, with base 0, covers the same
  // range.
  out.firmware_start = FirmwareStart::from_buffer(start, image);
  const std::size_t header = checked_offset(out.firmware_start.firmware_header_ptr, flash_start,
                                            FirmwareHeader::length, image.size(),
                                            "firmware header");
  out.firmware = FirmwareHeader::from_buffer(header, image);
  return out;
}

ByteView bootloader_area(ByteView image, const BootloaderHeader& header) {
  // The size is widened to 64 bits before the CRC's 4 bytes are added, so a size of 0xFFFFFFFF
  // does not wrap around to 3.
  return checked_slice(image, 0, std::uint64_t{header.bootloader_size_excl_crc} + 4, "bootloader");
}

ByteView firmware_area(ByteView image, std::uint64_t flash_start, const ImageHeaders& headers) {
  const std::uint64_t count = std::uint64_t{headers.firmware.firmware_size_excl_crc} + 4;
  const std::size_t at =
      checked_offset(headers.bootloader.fw_start_addr, flash_start, count, image.size(), "firmware");
  return image.subspan(at, static_cast<std::size_t>(count));
}

}  // namespace revoziz::fw
