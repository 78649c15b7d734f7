// Fuzz target: a KPK manifest's program nodes interpreted into plan items (the `cpu` split,
// branches and their merge, the node parsers), then each offer's text and its screening
// against a small profile. Refusals must be errors of the library's hierarchy.
#include <cstddef>
#include <cstdint>

#include "fuzz/quiet_logs.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/plan/program.hpp"
#include "revoziz/fw/manifest/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fl = revoziz::flashing;
  revoziz::fuzz::quiet_logs();
  static const fl::profile::Profile profile = [] {
    fl::profile::Profile p;
    p.mcu_ordinal_main = 1;
    for (int mcu : {1, 2, 3}) {
      p.kvid.insert_or_assign(mcu, {});
      p.kvid.find(mcu)->insert_or_assign(fl::PayloadType::FIRMWARE,
                                         revoziz::id::KVID::from_str("SW0650-50v04"));
    }
    return p;
  }();
  fl::plan::ProgramItems items;
  try {
    const auto contents = revoziz::fw::manifest::parse_manifest(revoziz::ByteView(data, size));
    // Settings members are read from the archive, which does not exist here: a refusal.
    fl::plan::interpret_program(revoziz::fw::manifest::get_program(contents),
                                "/nonexistent/fuzz.kpk", items);
  } catch (const revoziz::Error&) {
    return 0;
  }
  for (const auto& offer : items.offers) {
    (void)offer.text();
    for (int mcu : {1, 2, 3}) (void)offer.screen_mcu(profile, mcu);
  }
  return 0;
}
