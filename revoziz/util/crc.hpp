// Checksums of the device bus, the TI ROM bootloader, flashing and settings blocks.
//
// Every algorithm is table-driven over constexpr tables. The reflected legacy CRCs load their
// start value into the (reflected) register as given: no bit reversal of the start value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "revoziz/util/bytes.hpp"

namespace revoziz::util {

// CRC type ids as each MCU reports them.
inline constexpr int TYPE_GD = 0;      // GD32/STM32 hardware CRC unit
inline constexpr int TYPE_TI = 1;      // CRC-16/UMTS (CC2541)
inline constexpr int TYPE_LEGACY = 3;  // CRC-16/ARC and CRC-32/JAMCRC of an older scheme
inline constexpr std::array<int, 2> TYPES_KNOWN = {TYPE_GD, TYPE_TI};
bool is_known_crc_type(int crc_type) noexcept;

// The hardware CRC unit of the STM32F10x/GD32F10x: CRC-32/MPEG-2 over 32-bit words fed in
// big-endian order, so each 4-byte group of the zero-padded data is taken in reverse order.
class CRCGD {
 public:
  static constexpr std::uint32_t START = 0xFFFFFFFF;
  // The 32-bit result as 4 bytes little-endian.
  static Bytes crc32(ByteView data);
  // The low 16 bits of crc32, little-endian (the first 2 bytes of crc32).
  static Bytes crc16(ByteView data);
  static std::uint32_t crc32_update(std::uint32_t crc, ByteView data);
};

// CRC-16/UMTS (poly 0x8005, not reflected, no final XOR).
class CRCTI {
 public:
  static std::uint16_t crc16(ByteView data, std::uint16_t init_crc = 0);
};

// CRC-16/ARC and the reflected CRC-32 without final XOR of the older settings scheme.
class CRCLegacy {
 public:
  static std::uint16_t crc16(ByteView data, std::uint16_t init_crc = 0);
  // From 0xFFFFFFFF this is CRC-32/JAMCRC.
  static std::uint32_t crc32(ByteView data, std::uint32_t crc);
};

// The TI bootloader's packet checksum: the byte sum modulo 256.
std::uint8_t calc_ti_crc16(ByteView data) noexcept;
// CRC-32 as used by ZIP files, as a number.
std::uint32_t calc_ti_crc32(ByteView data) noexcept;
// The same CRC-32 as 4 bytes little-endian.
Bytes calc_pd_crc32(ByteView data);

// CRC-16/ARC from start value `code`; `size` is the nibble width and only 4 is supported.
std::uint16_t calculate_crc(ByteView data, int size = 4, std::uint16_t code = 0);
std::uint16_t calculate_safetycrc(ByteView data, std::uint16_t code, std::uint16_t xor_value);

// Rewrites the checksums of a legacy settings block in place (n = data.size()):
// bytes n-4, n-3: safety CRC of bytes 0..n-5 (only when `safe`); bytes n-2, n-1: block CRC of
// bytes 0..n-3 from 0, so it covers the fresh safety CRC. `code` and `xor_value` are the
// definition's guard values, handed in by the caller.
void mutate_crc(std::span<std::uint8_t> data, bool safe, std::uint16_t code,
                std::uint16_t xor_value);

namespace detail {
Bytes crc16_by_type(int crc_type, ByteView data);
Bytes crc32_by_type(int crc_type, ByteView data);
}  // namespace detail

// A checksum of a bus frame by the target's CRC type: little-endian bytes, `width` of them.
struct CRC {
  std::size_t width;
  Bytes (*function)(int crc_type, ByteView data);

  Bytes operator()(int crc_type, ByteView data) const { return function(crc_type, data); }
};

inline constexpr CRC crc16{2, &detail::crc16_by_type};
inline constexpr CRC crc32{4, &detail::crc32_by_type};

}  // namespace revoziz::util
