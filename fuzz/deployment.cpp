// Fuzz target: the deployment configuration read from arbitrary text. Whatever the file holds,
// the outcome is a configuration or an error of the library's hierarchy, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "revoziz/deployment/deployment.hpp"
#include "revoziz/exceptions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)revoziz::deployment::parse_deployment(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const revoziz::Error&) {
  }
  return 0;
}
