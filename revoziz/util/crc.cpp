/*
 * Computes the bus, bootloader and settings-block checksums from tables built at compile time. A
 * byte-wide MSB-first table serves the GD32 hardware CRC, two nibble tables whose XOR gives one
 * CRC-16/UMTS byte step serve the TI CRC, and a reflected nibble table serves CRC-16/ARC. The
 * legacy CRC-32 uses zlib with its register inversions undone. The settings-block helpers build on
 * CRC-16/ARC, and the by-type functions behind the crc16 and crc32 objects choose an algorithm
 * from the id a target reports.
 */
#include "revoziz/util/crc.hpp"

#include <algorithm>
#include <string>

#include <zlib.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/le_reader.hpp"

namespace revoziz::util {

namespace {

// 256-entry table of an MSB-first 32-bit CRC.
constexpr std::array<std::uint32_t, 256> msb_table32(std::uint32_t poly) {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Each entry is the register after byte i is shifted through its top eight bits, with the
    // polynomial XORed in whenever the bit shifted out is set.
    std::uint32_t reg = i << 24;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ poly : reg << 1;
    table[i] = reg;
  }
  return table;
}

// 16-entry table of the contribution of one nibble (shifted by `shift` inside the byte index)
// to an MSB-first 16-bit CRC.
constexpr std::array<std::uint16_t, 16> msb_nibble_table16(std::uint16_t poly, int shift) {
  std::array<std::uint16_t, 16> table{};
  for (std::uint32_t n = 0; n < 16; ++n) {
    // The nibble is placed at its bit position within the byte and then in the register's top
    // byte. Bits shifted past bit 15 are never tested and drop out in the final cast. Because the
    // CRC is linear, a high-nibble entry and a low-nibble entry XOR to the entry for the full
    // byte.
    std::uint32_t reg = (n << shift) << 8;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000u) ? (reg << 1) ^ poly : reg << 1;
    table[n] = static_cast<std::uint16_t>(reg);
  }
  return table;
}

// 16-entry table of a reflected CRC, advanced one nibble at a time.
template <typename T>
constexpr std::array<T, 16> reflected_nibble_table(T poly) {
  std::array<T, 16> table{};
  for (unsigned n = 0; n < 16; ++n) {
    T reg = static_cast<T>(n);
    // Four reflected shifts per entry, one for each bit of the nibble, with the polynomial XORed
    // in when the bit shifted out of bit 0 is set.
    for (int bit = 0; bit < 4; ++bit) reg = (reg & 1u) ? static_cast<T>((reg >> 1) ^ poly) : static_cast<T>(reg >> 1);
    table[n] = reg;
  }
  return table;
}

constexpr auto GD_TABLE = msb_table32(0x04C11DB7u);
constexpr auto UMTS_LOW = msb_nibble_table16(0x8005u, 0);
constexpr auto UMTS_HIGH = msb_nibble_table16(0x8005u, 4);
constexpr auto ARC_TABLE = reflected_nibble_table<std::uint16_t>(0xA001u);

// Spot checks of the generated tables against known entries, so that a change to a generator fails
// to compile.
static_assert(GD_TABLE[1] == 0x04C11DB7u && GD_TABLE[128] == 0x690CE0EEu);
static_assert(ARC_TABLE[1] == 0xCC01u && UMTS_LOW[1] == 0x8005u);

template <typename T>
constexpr T reflected_step(const std::array<T, 16>& table, T reg, std::uint8_t byte) {
  // Low nibble first, then high, because a reflected CRC consumes each byte starting from its
  // least significant bit.
  reg = static_cast<T>(table[(reg ^ byte) & 15u] ^ (reg >> 4));
  reg = static_cast<T>(table[(reg ^ (byte >> 4)) & 15u] ^ (reg >> 4));
  return reg;
}

[[noreturn]] void not_implemented(int crc_type, int bits) {
  throw builtin::NotImplementedError("CRC type " + std::to_string(crc_type) + " has no " +
                                     std::to_string(bits) + "-bit implementation.");
}

}  // namespace

bool is_known_crc_type(int crc_type) noexcept {
  return std::find(TYPES_KNOWN.begin(), TYPES_KNOWN.end(), crc_type) != TYPES_KNOWN.end();
}

std::uint32_t CRCGD::crc32_update(std::uint32_t crc, ByteView data) {
  const std::size_t n = data.size();
  for (std::size_t group = 0; group < n; group += 4) {
    // Reverse the group; bytes past the end are the zero padding.
    for (std::size_t k = 4; k-- > 0;) {
      // With 5 bytes, the second group feeds indices 7, 6 and 5 as zeros and then data[4], so the
      // padding enters before the last real byte.
      const std::uint8_t byte = group + k < n ? data[group + k] : 0;
      crc = (crc << 8) ^ GD_TABLE[((crc >> 24) ^ byte) & 0xFFu];
    }
  }
  return crc;
}

Bytes CRCGD::crc32(ByteView data) { return to_le(crc32_update(START, data), 4); }

// The same 32-bit register as crc32, cut to its two low bytes by to_le.
Bytes CRCGD::crc16(ByteView data) { return to_le(crc32_update(START, data), 2); }

std::uint16_t CRCTI::crc16(ByteView data, std::uint16_t init_crc) {
  std::uint32_t reg = init_crc;
  for (std::uint8_t byte : data) {
    const std::uint32_t index = ((reg >> 8) ^ byte) & 0xFFu;
    // The byte index is split into its two nibbles. Their table entries XOR to what a 256-entry
    // table would hold, and the register's low byte moves up to replace the byte consumed.
    reg = ((reg << 8) & 0xFF00u) ^ UMTS_HIGH[index >> 4] ^ UMTS_LOW[index & 15u];
  }
  return static_cast<std::uint16_t>(reg & 0xFFFFu);
}

std::uint16_t CRCLegacy::crc16(ByteView data, std::uint16_t init_crc) {
  std::uint16_t reg = init_crc;
  for (std::uint8_t byte : data) reg = reflected_step(ARC_TABLE, reg, byte);
  return reg;
}

std::uint32_t CRCLegacy::crc32(ByteView data, std::uint32_t crc) {
  // zlib's CRC-32 is this CRC with the register inverted before and after. It answers a null
  // buffer with its start value, which an empty span may hand it.
  if (data.empty()) return crc;
  return ~static_cast<std::uint32_t>(::crc32_z(~crc, data.data(), data.size()));
}

std::uint8_t calc_ti_crc16(ByteView data) noexcept {
  std::uint8_t sum = 0;
  for (std::uint8_t byte : data) sum = static_cast<std::uint8_t>(sum + byte);
  return sum;
}

std::uint32_t calc_ti_crc32(ByteView data) noexcept {
  // JAMCRC from the all-ones start, inverted once more, is the common CRC-32. For empty input,
  // crc32 returns 0xFFFFFFFF and the XOR makes it 0.
  return CRCLegacy::crc32(data, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

Bytes calc_pd_crc32(ByteView data) { return to_le(calc_ti_crc32(data), 4); }

std::uint16_t calculate_crc(ByteView data, int size, std::uint16_t code) {
  if (size != 4)
    throw builtin::NotImplementedError("Only the nibble width 4 is implemented.");
  return CRCLegacy::crc16(data, code);
}

std::uint16_t calculate_safetycrc(ByteView data, std::uint16_t code, std::uint16_t xor_value) {
  return static_cast<std::uint16_t>(calculate_crc(data, 4, code) ^ xor_value);
}

void mutate_crc(std::span<std::uint8_t> data, bool safe, std::uint16_t code,
                std::uint16_t xor_value) {
  const std::size_t n = data.size();
  // A safe block needs four bytes for both checksums; a plain block needs two for the block CRC.
  if (n < (safe ? 4u : 2u))
    throw builtin::ValueError("A settings block of " + std::to_string(n) +
                              " bytes is too short for its checksums.");
  if (safe) {
    const std::uint16_t safety = calculate_safetycrc(data.first(n - 4), code, xor_value);
    data[n - 4] = static_cast<std::uint8_t>(safety);
    data[n - 3] = static_cast<std::uint8_t>(safety >> 8);
  }
  const std::uint16_t block = calculate_crc(data.first(n - 2));
  data[n - 2] = static_cast<std::uint8_t>(block);
  data[n - 1] = static_cast<std::uint8_t>(block >> 8);
}

namespace detail {

Bytes crc16_by_type(int crc_type, ByteView data) {
  // Any id without a case ends in NotImplementedError naming the id and the width. not_implemented
  // never returns, so no value is needed after the switch.
  switch (crc_type) {
    case TYPE_GD: return CRCGD::crc16(data);
    case TYPE_TI: return to_le(CRCTI::crc16(data), 2);
    case TYPE_LEGACY: return to_le(CRCLegacy::crc16(data, 0), 2);
    default: not_implemented(crc_type, 16);
  }
}

Bytes crc32_by_type(int crc_type, ByteView data) {
  switch (crc_type) {
    case TYPE_GD: return CRCGD::crc32(data);
    case TYPE_LEGACY: return to_le(CRCLegacy::crc32(data, 0xFFFFFFFFu), 4);
    default: not_implemented(crc_type, 32);
  }
}

}  // namespace detail

}  // namespace revoziz::util
