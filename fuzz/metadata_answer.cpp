// Fuzz target: an answer of the metadata service (a MessagePack JSON:API document) turned into
// dynamic metadata, and that metadata through its cache form and back. Refusals must be format
// errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "revoziz/exceptions.hpp"
#include "revoziz/user_platform/dynamic.hpp"
#include "revoziz/util/doc/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fd = revoziz::fw::data;
  try {
    const fd::Dynamic d = revoziz::user_platform::parse_metadata_answer(revoziz::ByteView(data, size));
    const auto cached = revoziz::util::doc::from_msgpack(revoziz::util::doc::to_msgpack(fd::simplify(d)));
    // Every accepted record reads back from the cache (reals may be NaN, so sizes are compared).
    const fd::Dynamic back = fd::dynamic_from_doc(cached);
    if (back.tags.size() != d.tags.size() || back.groups.size() != d.groups.size()) std::abort();
  } catch (const revoziz::InvalidFormatError&) {
  }
  return 0;
}
