/*
 * Uses OpenSSL to decode hex text, check Ed25519 signatures and compute SHA-256 and SHA-512
 * digests. StreamHasher feeds every update to both digest contexts, so bytes are hashed in one
 * pass and either digest can then be read as lowercase hex. OpenSSL keys and contexts are owned by
 * unique_ptr, whose deleters call the matching OpenSSL free function.
 */
#include "revoziz/update/tuf/crypto.hpp"

#include <openssl/evp.h>

#include <new>

#include "revoziz/update/tuf/error.hpp"

namespace revoziz::update::tuf {

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Failure to allocate is reported as std::bad_alloc; failure to start the digest is reported as
// TufError.
MdCtx digest_context(const EVP_MD* md) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw TufError("A digest cannot be started.");
  return ctx;
}

std::string to_hex(const unsigned char* data, unsigned size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2u);
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(DIGITS[data[i] >> 4]);
    out.push_back(DIGITS[data[i] & 0xF]);
  }
  return out;
}

}  // namespace

// For example, "0aFF" gives the bytes 0x0A, 0xFF. An odd length or any non-hex character gives
// nullopt.
std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

bool verify_ed25519(ByteView public_key, ByteView signature, ByteView message) {
  // Ed25519 raw public keys are 32 bytes and signatures 64 bytes; any other size fails before
  // OpenSSL is called.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::bad_alloc();
  // Ed25519 takes no separate digest, so the digest is passed as null and the message is checked
  // in one EVP_DigestVerify call. Every failure except allocation returns false.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

bool is_supported_hash(std::string_view algorithm) noexcept {
  return algorithm == "sha256" || algorithm == "sha512";
}

struct StreamHasher::State {
  MdCtx sha256 = digest_context(EVP_sha256());
  MdCtx sha512 = digest_context(EVP_sha512());
};

StreamHasher::StreamHasher() : state_(std::make_unique<State>()) {}
StreamHasher::~StreamHasher() = default;

void StreamHasher::update(ByteView bytes) {
  if (EVP_DigestUpdate(state_->sha256.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestUpdate(state_->sha512.get(), bytes.data(), bytes.size()) != 1) {
    throw TufError("A digest cannot be computed.");
  }
}

// This finalizes that algorithm's context, so it belongs after the last update() call.
std::string StreamHasher::hex(std::string_view algorithm) {
  EVP_MD_CTX* ctx = nullptr;
  if (algorithm == "sha256") ctx = state_->sha256.get();
  if (algorithm == "sha512") ctx = state_->sha512.get();
  if (ctx == nullptr) throw TufError("Unsupported hash algorithm " + std::string(algorithm) + ".");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) throw TufError("A digest cannot be computed.");
  return to_hex(digest, size);
}

}  // namespace revoziz::update::tuf
