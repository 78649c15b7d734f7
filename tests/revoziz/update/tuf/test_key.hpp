// An Ed25519 key that signs TUF metadata in tests and fuzz targets, made with OpenSSL (an
// independent signer): a fresh one, or one from a fixed seed where the runs must repeat.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace revoziz::update::tuf::testing {

// Lower-case hexadecimal, as TUF writes keys, signatures and digests.
inline std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) (out += d[p[i] >> 4]) += d[p[i] & 15];
  return out;
}

class TestKey {
 public:
  TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (key_ == nullptr) std::abort();
  }
  // The key whose 32-byte private seed is `seed` repeated.
  explicit TestKey(std::uint8_t seed) {
    std::uint8_t bytes[32];
    std::fill(std::begin(bytes), std::end(bytes), seed);
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes, sizeof bytes);
    if (key_ == nullptr) std::abort();
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string public_hex() const {
    std::uint8_t raw[32];
    std::size_t n = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_, raw, &n) != 1) std::abort();
    return hex(raw, n);
  }
  std::string sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::uint8_t sig[64];
    std::size_t n = sizeof sig;
    const bool signed_ok =
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
        EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const std::uint8_t*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!signed_ok) std::abort();
    return hex(sig, n);
  }
  // The key as a root document lists it.
  nlohmann::json json() const {
    return {{"keytype", "ed25519"}, {"scheme", "ed25519"}, {"keyval", {{"public", public_hex()}}}};
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace revoziz::update::tuf::testing
