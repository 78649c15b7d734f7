// The two primitives the repository client needs, over OpenSSL: Ed25519 signature checks and
// SHA-256/512 digests computed while bytes stream past.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "revoziz/util/bytes.hpp"

namespace revoziz::update::tuf {

// Lower- or upper-case hexadecimal to bytes; none for an odd length or another character.
std::optional<Bytes> from_hex(std::string_view text);

// Whether `signature` (64 bytes) is `public_key`'s (32 bytes) Ed25519 signature of `message`.
// Wrong sizes are simply false.
bool verify_ed25519(ByteView public_key, ByteView signature, ByteView message);

// The hash algorithms a repository may name that are checked here.
bool is_supported_hash(std::string_view algorithm) noexcept;

// SHA-256 and SHA-512 of one byte stream, fed in pieces.
class StreamHasher {
 public:
  StreamHasher();
  ~StreamHasher();
  StreamHasher(const StreamHasher&) = delete;
  StreamHasher& operator=(const StreamHasher&) = delete;

  void update(ByteView bytes);
  // Lower-case hexadecimal digest of "sha256" or "sha512"; once, after the last update.
  std::string hex(std::string_view algorithm);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace revoziz::update::tuf
