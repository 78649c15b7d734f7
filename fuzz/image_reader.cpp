// Any bytes through the image reader: only InvalidFormatError may come out.
#include <cstddef>
#include <cstdint>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/image_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    // A small span limit keeps far-apart records from spending the fuzzer's memory.
    const auto image = revoziz::fw::read_image({data, size}, 1u << 20);
    if (!image.data.empty() && image.data.size() > (1u << 20) + size) __builtin_trap();
  } catch (const revoziz::InvalidFormatError&) {
  }
  return 0;
}
