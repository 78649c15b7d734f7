// The records that GD32/STM32-class firmware images (bootloader generation Bootloader8) keep at
// fixed places: where bootloader, firmware and plug-in lie, how large they are, what version.
//
// They are read from image files and from device flash, both untrusted: every offset, pointer
// and size is checked against the buffer in 64-bit arithmetic, and anything out of range is an
// InvalidFormatError, never a read past the end. No CRC is checked here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "revoziz/util/bytes.hpp"

namespace revoziz::fw {

inline constexpr std::uint32_t FWINFO1_MAGIC = 0xFECABEEF;

// 20 bytes, anywhere in the bootloader area, found by its magic word.
struct BootloaderHeader {
  static constexpr std::size_t length = 20;

  std::uint32_t magic = FWINFO1_MAGIC;
  std::uint16_t major_id = 0;  // project major
  std::uint8_t minor_id = 0;   // project minor
  std::uint8_t sw_type = 0;    // kept as a raw byte
  std::uint32_t bootloader_size_excl_crc = 0;
  std::uint32_t fw_start_addr = 0;      // absolute address of the firmware and its FirmwareStart
  std::uint32_t plugin_start_addr = 0;  // absolute address of a plug-in's HABI header

  // The header at the first offset whose 4 bytes (little-endian) are the magic, with that
  // offset. InvalidFormatError when there is none, or when the header would not fit there.
  static std::pair<BootloaderHeader, std::size_t> from_buffer(ByteView raw);

  friend bool operator==(const BootloaderHeader&, const BootloaderHeader&) = default;
};

// 8 bytes at fw_start_addr.
struct FirmwareStart {
  static constexpr std::size_t length = 8;

  std::uint32_t firmware_crc = 0;
  std::uint32_t firmware_header_ptr = 0;  // absolute address of the FirmwareHeader

  static FirmwareStart from_buffer(std::uint64_t offset, ByteView raw);

  friend bool operator==(const FirmwareStart&, const FirmwareStart&) = default;
};

// 36 bytes at firmware_header_ptr.
struct FirmwareHeader {
  static constexpr std::size_t length = 36;

  std::uint32_t magic = 0;  // not checked
  std::uint8_t version_major = 0;
  std::uint8_t version_pre = 0;
  std::array<std::uint8_t, 2> reserved{};
  std::uint32_t firmware_size_excl_crc = 0;
  std::uint32_t plugin_max_size = 0;
  std::uint32_t settings_start_addr = 0;
  std::uint32_t settings_total_size = 0;
  std::uint32_t entry_function = 0;
  std::array<std::uint8_t, 8> git_commit{};  // the source revision

  static FirmwareHeader from_buffer(std::uint64_t offset, ByteView raw);

  friend bool operator==(const FirmwareHeader&, const FirmwareHeader&) = default;
};

// The offset in a buffer that starts at `base` of `count` bytes at absolute `address`;
// InvalidFormatError (naming `what`) unless all of them lie inside the buffer.
std::size_t checked_offset(std::uint64_t address, std::uint64_t base, std::uint64_t count,
                           std::size_t buffer_size, const char* what);
// The `count` bytes at `offset`, checked the same way.
ByteView checked_slice(ByteView buffer, std::uint64_t offset, std::uint64_t count, const char* what);

// The three records of an image that begins at flash address `flash_start`.
struct ImageHeaders {
  BootloaderHeader bootloader;
  std::size_t bootloader_header_offset = 0;
  FirmwareStart firmware_start;
  FirmwareHeader firmware;
};
ImageHeaders read_image_headers(ByteView image, std::uint64_t flash_start);

// The bootloader with its trailing CRC (bootloader_size_excl_crc + 4 bytes from the start).
ByteView bootloader_area(ByteView image, const BootloaderHeader& header);
// The firmware with its trailing CRC (firmware_size_excl_crc + 4 bytes from fw_start_addr).
ByteView firmware_area(ByteView image, std::uint64_t flash_start, const ImageHeaders& headers);

}  // namespace revoziz::fw
