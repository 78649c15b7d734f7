// Fuzz target: the MessagePack reader of the document tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/doc_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  revoziz::fuzz::run([&] { return revoziz::util::doc::from_msgpack({data, size}); });
  return 0;
}
