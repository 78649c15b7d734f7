// Fuzz target: a project-data configuration from MessagePack through both validation passes.
// A configuration is refused with a validation or data-input error, or accepted; then every
// reference of it resolves, its types sort, and it is padded (a padding failure is one of the
// library's errors).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/msgpack_input.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/layout.hpp"
#include "revoziz/fw/data/references.hpp"
#include "revoziz/fw/data/wear.hpp"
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
  try {
    (void)data::pad_copy(c2);
  } catch (const revoziz::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = revoziz::fuzz::msgpack_input(data, size);
  if (!input) return 0;
  revoziz::util::doc::Value& v = *input;
  // Dummy sign-off values, so that safe composites are padded too: deployments install their own.
  data::signoff_defaults().set(data::SignOffParameters{0x11111111, 0x22222222});
  try {
    exercise(data::load_configuration(v));
  } catch (const revoziz::util::record::ValidationError&) {
  } catch (const revoziz::DataInputError&) {
  }
  return 0;
}
