// GD32 images as firmware builds lay them out: a bootloader whose header sits at 0x100 and whose
// last 4 bytes are its CRC, a production-data record right after the header, a firmware at its
// start address with its CRC word first and its header behind it, and an optional plug-in.
#pragma once

#include <cstdint>
#include <optional>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/crc.hpp"

namespace revoziz::testing {

struct GdImage {
  std::uint32_t base = 0x08000000;
  std::uint32_t bootloader = 4096;  // bytes of the bootloader with its CRC
  std::uint32_t fw_offset = 0x1000;
  std::uint32_t fw_size = 0x3000;   // bytes of the firmware with its CRC word
  std::uint32_t magic = 8;
  int project_major = 683, project_minor = 3;
  int version_major = 5, version_pre = 2;
  Bytes production_data{0, 0, 0, 0};  // layout 0
  std::optional<std::uint32_t> plugin_offset;  // header and body there
  std::uint32_t plugin_size = 0x2000;
  std::uint32_t ff_from = 0, ff_to = 0;  // a firmware range left blank (erase-only packets)
  std::uint8_t seed = 1;
  // Nurvbus3 bootloaders read their magic word as erased in their CRC.
  bool crc_magic_erased = false;

  static void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  static std::uint32_t crc(ByteView data) {
    const Bytes c = util::CRCGD::crc32(data);
    return static_cast<std::uint32_t>(c[0] | c[1] << 8 | c[2] << 16 | static_cast<std::uint32_t>(c[3]) << 24);
  }

  Bytes build() const {
    const std::uint32_t end = plugin_offset ? *plugin_offset + plugin_size : fw_offset + fw_size;
    Bytes image(end, 0xFF);
    std::uint32_t x = seed;
    auto fill = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<std::uint8_t>(x >> 16);
      }
    };
    fill(0, bootloader - 4);
    put32(image, magic, 0xA5A5C3C3);
    put32(image, 0x100, 0xFECABEEF);
    image[0x104] = static_cast<std::uint8_t>(project_major);
    image[0x105] = static_cast<std::uint8_t>(project_major >> 8);
    image[0x106] = static_cast<std::uint8_t>(project_minor);
    image[0x107] = 1;
    put32(image, 0x108, bootloader - 4);
    put32(image, 0x10C, base + fw_offset);
    put32(image, 0x110, plugin_offset ? base + *plugin_offset : 0);
    std::copy(production_data.begin(), production_data.end(), image.begin() + 0x114);
    Bytes covered(image.begin(), image.begin() + bootloader - 4);
    if (crc_magic_erased) put32(covered, magic, 0xFFFFFFFF);
    put32(image, bootloader - 4, crc(covered));

    fill(fw_offset + 8, fw_offset + fw_size);
    for (std::uint32_t i = ff_from; i < ff_to; ++i) image[fw_offset + i] = 0xFF;
    const std::size_t header = fw_offset + 8;
    put32(image, fw_offset + 4, base + fw_offset + 8);
    image[header + 4] = static_cast<std::uint8_t>(version_major);
    image[header + 5] = static_cast<std::uint8_t>(version_pre);
    put32(image, header + 8, fw_size - 4);
    put32(image, fw_offset, crc(ByteView(image).subspan(fw_offset + 4, fw_size - 4)));

    if (plugin_offset) {
      fill(*plugin_offset, *plugin_offset + plugin_size);
      const std::size_t p = *plugin_offset;
      put32(image, p, 0x66A55A99);
      put32(image, p + 16, plugin_size);
      put32(image, p + 20, base + *plugin_offset);
      for (std::size_t i = 36; i < 68; ++i) image[p + i] = 0;
      image[p + 36] = 'p';
    }
    return image;
  }
};

// A layout-9 production-data record of 116 bytes, as the factory writes it.
inline Bytes factory_record(std::uint8_t seed = 7) {
  Bytes r(116);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(seed + 3 * i);
  r[0] = 9;
  return r;
}

// Firmware of an I/O-board CPU project (745, minor): 16 kB before 05pre5, 32 kB from then on.
inline GdImage io_image(int minor, int pre, std::uint8_t seed) {
  GdImage i;
  i.crc_magic_erased = true;
  i.project_major = 745;
  i.project_minor = minor;
  i.version_major = 5;
  i.version_pre = pre;
  i.fw_size = (pre >= 5 ? 0x8000u : 0x3C00u) - i.fw_offset;
  i.seed = seed;
  i.production_data = factory_record();
  return i;
}

}  // namespace revoziz::testing
