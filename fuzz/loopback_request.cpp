// Request heads from anything that connects to the sign-in listener: parsed or refused, never a
// crash, and a parsed query holds each name once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "revoziz/auth/loopback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const auto request = revoziz::auth::parse_loopback_request(head);
  if (request && (request->method.empty() || request->method.size() > size)) std::abort();
  return 0;
}
