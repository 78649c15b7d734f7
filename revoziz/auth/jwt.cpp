/*
 * Splits a compact JSON Web Token at its dots and base64url-decodes its parts, turning any
 * decoding or JSON failure into one InvalidFormatError. jwt_claims reads only the payload.
 * decode_jwt also keeps the header, the signature and the exact text the signature covers, but
 * checks no signature.
 */
#include "revoziz/auth/jwt.hpp"

#include <algorithm>
#include <array>

#include "revoziz/exceptions.hpp"
#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/json.hpp"

namespace revoziz::auth {

namespace {

constexpr std::string_view DECODE_ERROR = "The id token cannot be decoded.";

// A bad base64url part and a part whose JSON is no object end in the same message.
util::doc::Value json_part(std::string_view part) {
  try {
    const Bytes raw = base64url_decode(part);
    return parse_json_object(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()),
                             "A token part");
  } catch (const InvalidFormatError&) {
    throw InvalidFormatError(std::string(DECODE_ERROR));
  }
}

}  // namespace

util::doc::Value jwt_claims(std::string_view token) {
  const std::size_t first = token.find('.');
  // When the first dot is missing, npos is carried over so that one check covers both cases;
  // "a.b.c.d" still yields the claims of "b".
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) throw InvalidFormatError(std::string(DECODE_ERROR));
  return json_part(token.substr(first + 1, second - first - 1));
}

Jwt decode_jwt(std::string_view token) {
  if (std::count(token.begin(), token.end(), '.') != 2) {
    throw InvalidFormatError(std::string(DECODE_ERROR));
  }
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  Jwt out;
  out.header = json_part(token.substr(0, first));
  out.claims = json_part(token.substr(first + 1, second - first - 1));
  // The signature covers the parts as they were sent, so the raw text up to the second dot is kept
  // rather than re-encoded JSON.
  out.signing_input = std::string(token.substr(0, second));
  try {
    out.signature = base64url_decode(token.substr(second + 1));
  } catch (const InvalidFormatError&) {
    throw InvalidFormatError(std::string(DECODE_ERROR));
  }
  return out;
}

}  // namespace revoziz::auth
