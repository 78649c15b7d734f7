// The cryptography of sign-in over OpenSSL 3: random values, SHA-256, base64url, the sealed
// token cache (AES-256-GCM) and RS256 signatures checked against a provider's published key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "revoziz/util/bytes.hpp"

namespace revoziz::auth {

// Bytes from the operating system's generator; builtin::OSError when it has none to give.
Bytes random_bytes(std::size_t count);
Bytes sha256(ByteView data);

// RFC 4648 section 5, without padding.
std::string base64url_encode(ByteView data);
// Padding optional; InvalidFormatError for any other character or a dangling partial group.
Bytes base64url_decode(std::string_view text);

inline constexpr std::size_t AES_KEY_SIZE = 32;

// AES-256-GCM: a fresh 12-byte nonce, then the cipher text, then the 16-byte tag. `associated`
// is authenticated, not stored.
Bytes seal(ByteView key, ByteView plain, ByteView associated);
// InvalidFormatError when the bytes are short, altered or sealed under another key.
Bytes open_sealed(ByteView key, ByteView sealed, ByteView associated);

// Whether `signature` is an RSASSA-PKCS1-v1_5 SHA-256 signature of `message` by the RSA key
// with the base64url modulus `n` and exponent `e` of a JWK. InvalidFormatError for a key that
// does not decode or is shorter than 2048 bits.
bool verify_rs256(std::string_view n, std::string_view e, std::string_view message,
                  ByteView signature);

}  // namespace revoziz::auth
