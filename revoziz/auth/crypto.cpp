/*
 * Wraps OpenSSL for random bytes, SHA-256, unpadded base64url, AES-256-GCM sealing and RS256
 * signature checks. Each OpenSSL object is held by a unique_ptr with a matching deleter, so it is
 * freed on every exit path. Failures inside OpenSSL surface as std::bad_alloc, malformed input as
 * InvalidFormatError, and bad keys or sizes as ValueError.
 */
#include "revoziz/auth/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <new>

#include "revoziz/exceptions.hpp"

namespace revoziz::auth {

namespace {

constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr int MIN_RSA_BITS = 2048;
constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each deleter frees its object when the owning unique_ptr leaves scope, also when a later step
// throws.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* b) const noexcept { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};

// OpenSSL constructors return null on failure, which becomes std::bad_alloc.
template <class T>
T* checked(T* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// OpenSSL's length parameters here are int.
int sign_of(std::size_t n) { return static_cast<int>(n); }

std::unique_ptr<BIGNUM, BnFree> big_number(std::string_view base64url) {
  const Bytes raw = base64url_decode(base64url);
  if (raw.empty()) throw InvalidFormatError("A signing key has an empty number.");
  // The bytes are read as an unsigned big-endian number.
  return std::unique_ptr<BIGNUM, BnFree>(checked(BN_bin2bn(raw.data(), sign_of(raw.size()), nullptr)));
}

std::unique_ptr<EVP_PKEY, PkeyFree> rsa_key(std::string_view n, std::string_view e) {
  const auto modulus = big_number(n);
  const auto exponent = big_number(e);
  // Leading zero bytes do not count: a 256-byte modulus passes only if its first byte has the top
  // bit set.
  if (BN_num_bits(modulus.get()) < MIN_RSA_BITS) {
    throw InvalidFormatError("A signing key is shorter than 2048 bits.");
  }
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(checked(OSSL_PARAM_BLD_new()));
  if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
    throw std::bad_alloc();
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(checked(OSSL_PARAM_BLD_to_param(bld.get())));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      checked(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)));
  EVP_PKEY* key = nullptr;
  // EVP_PKEY_PUBLIC_KEY builds a key from n and e alone, with no private parts.
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    throw InvalidFormatError("A signing key is not a valid RSA key.");
  }
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

}  // namespace

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  // A count of zero skips OpenSSL and returns an empty vector.
  if (count != 0 && RAND_bytes(out.data(), sign_of(count)) != 1) {
    throw builtin::OSError("The system has no random bytes to give.");
  }
  return out;
}

Bytes sha256(ByteView data) {
  Bytes out(32);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return out;
}

std::string base64url_encode(ByteView data) {
  std::string out;
  // Four characters per three bytes, rounded up, with no padding: 5 bytes give (20+2)/3 = 7
  // characters, 4 for the first three bytes and 3 for the last two.
  out.reserve((data.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, which are read as four 6-bit indices, highest first.
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // One leftover byte gives 2 characters (12 bits, the low 4 zero); two leftover bytes give 3
  // characters.
  if (data.size() - i == 1) {
    const unsigned v = data[i] << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
  } else if (data.size() - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
  }
  return out;
}

Bytes base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  // Each character adds 6 bits to acc; once 8 or more are pending, the top byte is emitted, e.g.
  // "QQ" gives 12 bits, one byte 0x41, and 4 bits dropped.
  unsigned acc = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t v = ALPHABET.find(c);
    // Any character outside the alphabet is refused, including '+', '/', whitespace and an '='
    // that is not trailing.
    if (v == std::string_view::npos) throw InvalidFormatError("Invalid base64url text.");
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // One character alone carries 6 bits, less than a byte.
  if (text.size() % 4 == 1) throw InvalidFormatError("Invalid base64url text.");
  return out;
}

// Output is nonce (12) then ciphertext (plain's length) then tag (16), so 5 plain bytes seal to
// 33. A fresh random nonce is drawn on each call. Associated data is authenticated but not stored,
// and open_sealed must be given the same bytes.
Bytes seal(ByteView key, ByteView plain, ByteView associated) {
  if (key.size() != AES_KEY_SIZE) throw builtin::ValueError("An AES-256 key has 32 bytes.");
  Bytes out = random_bytes(NONCE_SIZE);
  out.resize(NONCE_SIZE + plain.size() + TAG_SIZE);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(checked(EVP_CIPHER_CTX_new()));
  int n = 0;
  // The nonce at the front of out serves as the IV. An update with a null output feeds the
  // associated data, and GCM's final step adds no ciphertext bytes.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, associated.data(), sign_of(associated.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + NONCE_SIZE, &n, plain.data(), sign_of(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + NONCE_SIZE + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE,
                          out.data() + NONCE_SIZE + plain.size()) != 1) {
    throw std::bad_alloc();
  }
  return out;
}

Bytes open_sealed(ByteView key, ByteView sealed, ByteView associated) {
  if (key.size() != AES_KEY_SIZE) throw builtin::ValueError("An AES-256 key has 32 bytes.");
  // Exactly 28 bytes is accepted and yields an empty plain text.
  if (sealed.size() < NONCE_SIZE + TAG_SIZE) throw InvalidFormatError("Sealed data is truncated.");
  const std::size_t size = sealed.size() - NONCE_SIZE - TAG_SIZE;
  Bytes plain(size);
  std::array<std::uint8_t, TAG_SIZE> tag{};
  // The tag must be set before the final step, which compares it.
  std::copy(sealed.end() - TAG_SIZE, sealed.end(), tag.begin());
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(checked(EVP_CIPHER_CTX_new()));
  int n = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, associated.data(), sign_of(associated.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &n, sealed.data() + NONCE_SIZE, sign_of(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) != 1) {
    throw std::bad_alloc();
  }
  // A different key, altered data or different associated data all fail here, and no plain text is
  // returned.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &n) != 1) {
    throw InvalidFormatError("Sealed data does not open with this key.");
  }
  return plain;
}

// Returns false for a signature that does not match. A key that is short, empty or invalid throws
// instead.
bool verify_rs256(std::string_view n, std::string_view e, std::string_view message,
                  ByteView signature) {
  const auto key = rsa_key(n, e);
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(checked(EVP_MD_CTX_new()));
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  // Any result other than 1, whether a mismatch or an internal error, counts as not verified.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace revoziz::auth
