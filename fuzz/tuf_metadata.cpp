// Fuzz target: repository metadata of each kind (chosen by the first byte) and versions.json.
// Refusals must be the client's own errors; an accepted document's signed part must have a
// canonical form that reads back to the same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "revoziz/exceptions.hpp"
#include "revoziz/update/tuf/canonical_json.hpp"
#include "revoziz/update/tuf/error.hpp"
#include "revoziz/update/tuf/metadata.hpp"
#include "revoziz/update/software_updater.hpp"

namespace tuf = revoziz::update::tuf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const revoziz::ByteView body(data + 1, size - 1);
  try {
    std::string canonical;
    switch (data[0] % 5) {
      case 0: canonical = tuf::parse_root(body, "root.json").envelope.canonical; break;
      case 1: canonical = tuf::parse_timestamp(body, "timestamp.json").envelope.canonical; break;
      case 2: canonical = tuf::parse_snapshot(body, "snapshot.json").envelope.canonical; break;
      case 3: canonical = tuf::parse_targets(body, "targets.json").envelope.canonical; break;
      default: (void)revoziz::update::parse_versions(body, "tools/linux/x"); return 0;
    }
    const revoziz::ByteView again(reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size());
    if (tuf::canonical_json(tuf::parse_strict_json(again, "canonical")) != canonical) std::abort();
  } catch (const tuf::TufError&) {
  } catch (const revoziz::InvalidFormatError&) {
  } catch (const revoziz::builtin::KeyError&) {
  }
  return 0;
}
