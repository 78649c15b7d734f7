// Identity-code parsers over arbitrary text: each either yields a value whose text parses back
// to an equal value, or fails with an error of the hierarchy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/id/semantic_version.hpp"

using namespace revoziz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto kvid = id::KVID::from_str(text);
    if (!(id::KVID::from_str(kvid.str()) == kvid)) std::abort();
  } catch (const Error&) {
  }
  try {
    const auto kvid = id::KVID::from_path(text);
    if (!(id::KVID::from_str(kvid.str()) == kvid)) std::abort();
  } catch (const Error&) {
  }
  try {
    const auto version = id::KVVersion::from_str(text);
    if (!(id::KVVersion::from_str(version.str()) == version)) std::abort();
  } catch (const Error&) {
  }
  try {
    id::Project::from_str(text);
  } catch (const Error&) {
  }
  try {
    const auto version = id::SemanticVersion::from_str(text);
    if (id::SemanticVersion::from_str(version.str()).str() != version.str()) std::abort();
  } catch (const Error&) {
  }
  return 0;
}
