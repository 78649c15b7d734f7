// Fuzz target: the JSON reader of the document tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/doc_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  revoziz::fuzz::run([&] { return revoziz::util::doc::from_json(text); });
  return 0;
}
