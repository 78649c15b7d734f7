// Fuzz target: a project-data configuration from MessagePack, padded (with its wear capsules)
// and every interface composite encoded from its starting values. Any failure must be one of the
// library's errors; nothing may crash or allocate without bound.
#include <cstddef>
#include <cstdint>

#include "fuzz/msgpack_input.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/codec.hpp"
#include "revoziz/fw/data/wear.hpp"
#include "revoziz/util/doc/read.hpp"

namespace data = revoziz::fw::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  auto input = revoziz::fuzz::msgpack_input(bytes, size);
  if (!input) return 0;
  revoziz::util::doc::Value& v = *input;
  // Dummy sign-off values: deployments install their own.
  data::signoff_defaults().set(data::SignOffParameters{0x11111111, 0x22222222});
  try {
    const auto c2 = data::pad_copy(data::load_configuration(v));
    for (const auto& ic : data::find_interface_composites(c2)) {
      (void)data::encode_interface_composite(c2, ic.uuid, *ic.composite, nullptr);
    }
    (void)data::find_domains(c2);
  } catch (const revoziz::Error&) {
  }
  return 0;
}
