#include "tools/devsim/crc.hpp"

#include <array>
#include <stdexcept>

namespace devsim {

namespace {

// The GD32 hardware unit: MPEG-2 CRC-32 over 32-bit words taken in big-endian order.
std::uint32_t gd32_crc32(ByteView data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  const std::size_t padded = (data.size() + 3) / 4 * 4;
  for (std::size_t word = 0; word < padded; word += 4) {
    for (int k = 3; k >= 0; --k) {
      const std::size_t i = word + static_cast<std::size_t>(k);
      const std::uint8_t byte = i < data.size() ? data[i] : 0;
      crc ^= static_cast<std::uint32_t>(byte) << 24;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
      }
    }
  }
  return crc;
}

// CRC-16/UMTS: poly 0x8005, not reflected, from 0, no final XOR.
std::uint16_t umts_crc16(ByteView data) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005u)
                            : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

Bytes le(std::uint32_t value, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

}  // namespace

Bytes frame_crc16(int crc_type, ByteView data) {
  switch (crc_type) {
    case 0: return le(gd32_crc32(data), 2);
    case 1: return le(umts_crc16(data), 2);
    default: throw std::invalid_argument("unsupported CRC type");
  }
}

Bytes frame_crc32(int crc_type, ByteView data) {
  if (crc_type != 0) throw std::invalid_argument("unsupported CRC type for long frames");
  return le(gd32_crc32(data), 4);
}

}  // namespace devsim
