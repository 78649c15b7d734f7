// JSON Web Tokens taken apart. Nothing here trusts a token: verification is the OpenID client's.
#pragma once

#include <string>
#include <string_view>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::auth {

struct Jwt {
  util::doc::Value header;  // a map
  util::doc::Value claims;  // a map
  std::string signing_input;  // the header and payload parts with their dot
  Bytes signature;
};

// The payload (the part after the first dot) of a token with at least two dots, as a JSON
// object. InvalidFormatError "The id token cannot be decoded." otherwise.
util::doc::Value jwt_claims(std::string_view token);

// A signed token of exactly three parts. InvalidFormatError "The id token cannot be decoded."
// for any other form.
Jwt decode_jwt(std::string_view token);

}  // namespace revoziz::auth
