// Fuzz target: the metadata cache file ("<digest>.yaml", MessagePack) as it is read back when
// the metadata service cannot be reached. The reader takes any error of the library's kinds
// as an unusable cache; anything else would end the program.
#include <cstddef>
#include <cstdint>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/dynamic.hpp"
#include "revoziz/util/doc/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)revoziz::fw::data::dynamic_from_doc(revoziz::util::doc::from_msgpack(revoziz::ByteView(data, size)));
  } catch (const revoziz::Error&) {
  }
  return 0;
}
