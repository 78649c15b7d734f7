/*
 * Parses the fixed 74-byte HABI plug-in header field by field in little-endian order, derives its
 * KVID, and checks or cuts a plug-in against flash areas and images. parse zero-pads short input
 * so every read succeeds and rejects a wrong magic before reading further. cut_plugin parses the
 * header at its offset, then slices the body named by the header's own flash address and size.
 */
#include "revoziz/habi/general_header.hpp"

#include <algorithm>
#include <array>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/headers.hpp"
#include "revoziz/gen/nurvbus3c/catalogue.hpp"
#include "revoziz/fw/image_reader.hpp"
#include "revoziz/util/le_reader.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::habi {

namespace {

// The plug-in name: a zero-terminated UTF-8 field of `width` bytes.
std::string name_field(util::LittleEndianReader& f, std::size_t width) {
  const Bytes raw = f.until_null(width);
  std::string name(raw.begin(), raw.end());
  if (!util::is_valid_utf8(name))
    throw builtin::ValueError("Invalid HABI header: the plug-in name is not valid UTF-8.");
  return name;
}

}  // namespace

GeneralHeader GeneralHeader::parse(ByteView raw) {
  // Copying at most length bytes into a zeroed array keeps short input from being read past its
  // end; 10 bytes, for example, fill magic1, crc and table_length with real data and leave zeros
  // after them.
  std::array<std::uint8_t, length> padded{};
  std::copy_n(raw.begin(), std::min(raw.size(), length), padded.begin());
  util::LittleEndianReader f(padded);
  GeneralHeader h;
  h.magic1 = f.u32();
  if (h.magic1 != HABI_MAGIC1)
    throw builtin::ValueError("Invalid HABI header: Incorrect magic number.");
  h.crc = f.u32();
  h.table_length = f.u16();
  h.header_variant = f.u16();
  h.header_version = f.u16();
  h.nurvbus_addr = f.u8();
  h.reserved = f.u8();
  h.flash_size = f.u32();
  h.flash_start_addr = f.u32();
  h.flash_crc = f.u32();
  h.ram_size = f.u32();
  h.ram_start_addr = f.u32();
  // The 36 bytes of fields before the name, its 32 bytes and the 6 bytes after it add up to
  // length.
  h.plugin_name = name_field(f, 32);
  h.major_id = f.u16();
  h.minor_id = f.u16();
  h.version_major = f.u8();
  h.version_pre = f.u8();
  return h;
}

GeneralHeader GeneralHeader::from_file(const std::filesystem::path& path) {
  const fw::FlatImage image = fw::read_image_file(path);
  return parse(image.data);
}

id::KVID GeneralHeader::get_kvid() const {
  return id::KVID(id::Project(std::string(id::NAMESPACE_HABI_PLUGIN), major_id, minor_id),
                  id::KVVersion(version_major, version_pre));
}

bool plugin_fits_area(std::uint64_t area_start, std::uint64_t area_size,
                      const GeneralHeader& header) noexcept {
  // An area at 0x8000 of 0x2000 bytes fits a plug-in starting at 0x8000 with 0x1800 bytes but not
  // one starting at 0x8100, since the start must match exactly.
  return area_start == header.flash_start_addr && area_size >= header.flash_size;
}

bool check_supportresponse(const gen::nurvbus3c::QueryPluginSupportResponse& support,
                           const GeneralHeader& header) {
  return check_supportresponse<gen::nurvbus3c::QueryPluginSupportResponse>(support, header);
}

PluginCut cut_plugin(ByteView image, std::uint64_t flash_start, std::uint64_t plugin_start_addr) {
  const std::size_t at = fw::checked_offset(plugin_start_addr, flash_start, GeneralHeader::length,
                                            image.size(), "plug-in header");
  PluginCut cut{GeneralHeader::parse(image.subspan(at, GeneralHeader::length)), {}};
  // The body is located by the parsed header's flash_start_addr rather than plugin_start_addr, and
  // its range is checked against the image separately from the header's.
  const std::size_t body = fw::checked_offset(cut.header.flash_start_addr, flash_start,
                                              cut.header.flash_size, image.size(), "plug-in");
  cut.body = image.subspan(body, cut.header.flash_size);
  return cut;
}

}  // namespace revoziz::habi
