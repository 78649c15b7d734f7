// Fuzz target: a project-data configuration from MessagePack through both validation passes.
// A configuration is refused with a validation or data-input error, or accepted; then every
// reference of it resolves and its types sort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/msgpack_input.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/references.hpp"
#include "revoziz/util/doc/read.hpp"

namespace {

namespace data = revoziz::fw::data;

void exercise(const data::Pass2Configuration& c2) {
  (void)data::sort(c2);
  (void)data::pass2_index(c2);
  for (const auto& [key, composite] : c2.composite_types) {
    for (const auto& [member_key, member] : composite.members) {
      if (const auto* ref = std::get_if<data::RichReference>(&member.datatype)) {
        (void)data::resolve_reference(c2, *ref);
        (void)data::get_ancestors(c2, *ref);
      }
      for (const auto& v : member.value.value_or(std::vector<data::Pass2Atom>{})) {
        (void)data::reference_by_value(c2, v);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = revoziz::fuzz::msgpack_input(data, size);
  if (!input) return 0;
  revoziz::util::doc::Value& v = *input;
  try {
    exercise(data::load_configuration(v));
  } catch (const revoziz::util::record::ValidationError&) {
  } catch (const revoziz::DataInputError&) {
  }
  return 0;
}
