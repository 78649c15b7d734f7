// Device bytes through the field-value decoders: text fields must be refused or round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace revoziz::fw::data;
  const std::vector<std::int64_t> sequence(data, data + size);
  try {
    const std::string text = idiomatize_str(sequence);
    if (text.size() > size || text.find('\0') != std::string::npos) std::abort();
    const auto sent = protocolize_str(text);
    if (idiomatize_str(sent) != text) std::abort();
  } catch (const revoziz::builtin::ValueError&) {
    // Refused text is the expected outcome for malformed input.
  }
  const auto bin = idiomatize_nurvbus3c_datum(revoziz::fw::data::type::T_BIN, sequence);
  if (std::get<revoziz::Bytes>(bin).size() != size) std::abort();
  return 0;
}
