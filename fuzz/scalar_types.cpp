// Every scalar type unpacks any bytes of its size and packs the value back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/type/data_type.hpp"

using namespace revoziz;
using namespace revoziz::fw::data::type;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  for (const auto* type : CommonDataType::registry()) {
    const auto n = type->get_byte_size();
    if (size < n) continue;
    const auto slice = bytes.first(n);
    const auto value = type->unpack(slice);
    if (!type->validate_literal(value)) std::abort();
    const auto packed = type->pack(value);
    if (!std::equal(packed.begin(), packed.end(), slice.begin(), slice.end())) std::abort();
    if (!type->has_invert()) continue;
    // Inverting twice is the identity; only the lowest value of a signed type has no inversion.
    const bool lowest_signed =
        type->storage() == CommonDataType::Storage::signed_int && value == type->value_min();
    try {
      if (!(type->invert(type->invert(value)) == value)) std::abort();
      if (lowest_signed) std::abort();
    } catch (const builtin::ValueError&) {
      if (!lowest_signed) std::abort();
    }
  }
  return 0;
}
