// Token texts from a server through the JWT readers: refused with InvalidFormatError or decoded
// into JSON objects, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "revoziz/exceptions.hpp"
#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace revoziz::auth;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    if (!jwt_claims(text).is_map()) std::abort();
  } catch (const revoziz::InvalidFormatError&) {
  }
  try {
    const Jwt jwt = decode_jwt(text);
    if (!jwt.header.is_map() || !jwt.claims.is_map()) std::abort();
  } catch (const revoziz::InvalidFormatError&) {
  }
  try {
    const revoziz::Bytes raw = base64url_decode(text);
    if (base64url_decode(base64url_encode(raw)) != raw) std::abort();
  } catch (const revoziz::InvalidFormatError&) {
  }
  return 0;
}
