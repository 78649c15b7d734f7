// Fuzz target: settings blocks from hostile project data and a hostile settings file. The input
// is a MessagePack array of a project configuration and a version-3 settings document; the
// configuration is padded and the file's values and masked paths made into block lists. Any
// failure must be one of the library's errors; every mask must fit its block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/msgpack_input.hpp"
#include "revoziz/devset/blocklists.hpp"
#include "revoziz/devset/settings_file.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/layout.hpp"
#include "revoziz/fw/data/wear.hpp"
#include "revoziz/util/doc/read.hpp"

namespace data = revoziz::fw::data;
namespace ds = revoziz::devset;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  auto input = revoziz::fuzz::msgpack_input(bytes, size);
  if (!input) return 0;
  revoziz::util::doc::Value& v = *input;
  if (!v.is_array() || v.as_array().size() != 2) return 0;
  // Dummy sign-off values: deployments install their own.
  data::signoff_defaults().set(data::SignOffParameters{0x11111111, 0x22222222});
  try {
    const auto c2 = data::pad_copy(data::load_configuration(v.as_array()[0]));
    const ds::SettingsFileContent content = ds::parse(v.as_array()[1]);
    for (const auto& [interface, blocks] : ds::pool_to_blocklists(c2, content.values, content.masked)) {
      for (const auto& block : blocks) {
        if (!block.mask().empty() && block.mask().size() != block.data().size()) std::abort();
      }
    }
  } catch (const revoziz::Error&) {
  }
  return 0;
}
