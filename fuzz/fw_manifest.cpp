// Fuzz target: the KPK manifest reader and the getters that planning calls on its result.
// Refusals must be the library's format or value errors.
#include <cstddef>
#include <cstdint>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/manifest/manifest.hpp"
#include "revoziz/util/logging/logger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace m = revoziz::fw::manifest;
  static const bool quiet = [] {
    revoziz::util::logging::get_logger("revoziz.fw.manifest").set_level(revoziz::util::logging::CRITICAL);
    return true;
  }();
  (void)quiet;
  m::Contents c;
  try {
    c = m::parse_manifest(revoziz::ByteView(data, size));
  } catch (const revoziz::InvalidFormatError&) {
    return 0;
  }
  (void)m::get_header_version(c);
  (void)m::get_file_version(c);
  try {
    (void)m::get_date(c);
  } catch (const revoziz::builtin::ValueError&) {
  }
  try {
    (void)m::get_program(c);
  } catch (const revoziz::InvalidFormatError&) {
  }
  try {
    (void)m::get_hash_allowlists(c);
  } catch (const revoziz::InvalidFormatError&) {
  }
  try {
    (void)m::edit_n3s_data_dict(c, "blob.ddb", "new.settings");
  } catch (const revoziz::InvalidFormatError&) {
  }
  return 0;
}
