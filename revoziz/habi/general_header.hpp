// The 74-byte header that every HABI plug-in begins with, and the plug-in compatibility check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>

#include "revoziz/id/kvid.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::gen::nurvbus3c {
class QueryPluginSupportResponse;
}

namespace revoziz::habi {

inline constexpr std::uint32_t HABI_MAGIC1 = 0x66A55A99;

struct GeneralHeader {
  static constexpr std::size_t length = 74;

  std::uint32_t magic1 = HABI_MAGIC1;
  std::uint32_t crc = 0;  // not checked
  std::uint16_t table_length = 0;
  std::uint16_t header_variant = 0;
  std::uint16_t header_version = 0;
  std::uint8_t nurvbus_addr = 0;
  std::uint8_t reserved = 0;
  std::uint32_t flash_size = 0;        // bytes of the plug-in in flash
  std::uint32_t flash_start_addr = 0;  // where the plug-in's body lies
  std::uint32_t flash_crc = 0;         // not checked
  std::uint32_t ram_size = 0;
  std::uint32_t ram_start_addr = 0;
  std::string plugin_name;  // UTF-8, up to the first zero byte of its 32
  std::uint16_t major_id = 0;
  std::uint16_t minor_id = 0;
  std::uint8_t version_major = 0;
  std::uint8_t version_pre = 0;

  // Reads a header from a byte prefix; fewer than 74 bytes are filled up with zeros (the fields
  // beyond the real data are then meaningless). ValueError "Invalid HABI header: Incorrect
  // magic number." for a wrong magic1, and a ValueError for a name that is not UTF-8.
  static GeneralHeader parse(ByteView raw);
  // The first 74 bytes of a text image (Intel HEX or S-record), flattened from its lowest
  // address.
  static GeneralHeader from_file(const std::filesystem::path& path);

  // The plug-in's code: project (major_id, minor_id) in namespace "PX", version
  // (version_major, version_pre).
  id::KVID get_kvid() const;

  friend bool operator==(const GeneralHeader&, const GeneralHeader&) = default;
};

// The plug-in fits an area that starts exactly at its flash_start_addr and holds at least its
// flash_size bytes; nothing else is compared on this side.
bool plugin_fits_area(std::uint64_t area_start, std::uint64_t area_size,
                      const GeneralHeader& header) noexcept;

// The check against a device's plug-in support reply (its area_start and area_size, as
// accessors or fields). A negative value, which no u32 field can hold, never fits.
template <typename SupportResponse>
bool check_supportresponse(const SupportResponse& support, const GeneralHeader& header) {
  auto fits = [&](auto start, auto size) {
    if constexpr (std::is_signed_v<decltype(start)> || std::is_signed_v<decltype(size)>) {
      if (start < 0 || size < 0) return false;
    }
    return plugin_fits_area(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(size),
                            header);
  };
  if constexpr (requires { support.area_start(); }) {
    return fits(support.area_start(), support.area_size());
  } else {
    return fits(support.area_start, support.area_size);
  }
}

// The same for the bus reply itself.
bool check_supportresponse(const gen::nurvbus3c::QueryPluginSupportResponse& support,
                           const GeneralHeader& header);

// A plug-in cut out of a flat image that begins at flash address `flash_start`: its header at
// plugin_start_addr and its body of flash_size bytes at flash_start_addr, both checked to lie
// inside the image (InvalidFormatError otherwise).
struct PluginCut {
  GeneralHeader header;
  ByteView body;
};
PluginCut cut_plugin(ByteView image, std::uint64_t flash_start, std::uint64_t plugin_start_addr);

}  // namespace revoziz::habi
