// Fuzz target: the description of a release package ("package_info.yaml") and what planning
// derives from it. Refusals must be validation or format errors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/metadata/package_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace md = revoziz::fw::metadata;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const md::SoftwarePackage p = md::parse_package_info(text);
    (void)md::get_hestpack_compatlist(p);
    (void)p.main_sw.filename();
    (void)p.main_sw.family();
    for (const auto& image : p.other_sw) (void)image.combo().str();
  } catch (const revoziz::util::record::ValidationError&) {
  } catch (const revoziz::InvalidFormatError&) {
  }
  return 0;
}
