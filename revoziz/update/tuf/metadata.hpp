// The four top-level metadata documents of a TUF 1.0 repository, read from untrusted bytes
// with every field checked, and their signatures counted against a role's keys. Ed25519 is the
// only key type; a key of another type is kept out of every count. Key ids are opaque labels:
// they are never recomputed from the key, and two ids naming the same public key count once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/util/bytes.hpp"

namespace revoziz::update::tuf {

inline constexpr std::string_view ROLE_ROOT = "root";
inline constexpr std::string_view ROLE_TIMESTAMP = "timestamp";
inline constexpr std::string_view ROLE_SNAPSHOT = "snapshot";
inline constexpr std::string_view ROLE_TARGETS = "targets";

// Algorithm name to lower-case hexadecimal digest.
using Hashes = std::map<std::string, std::string>;

struct Key {
  Bytes ed25519;  // the raw public key; empty for a key of a type not checked here
  friend bool operator==(const Key&, const Key&) = default;
};

struct RoleKeys {
  std::vector<std::string> keyids;
  std::uint64_t threshold = 1;
  friend bool operator==(const RoleKeys&, const RoleKeys&) = default;
};

// A file that other metadata describes: its version and, when given, its length and hashes.
struct MetaFile {
  std::uint64_t version = 0;
  std::optional<std::uint64_t> length;
  Hashes hashes;
};

struct TargetFile {
  std::string path;
  std::uint64_t length = 0;
  Hashes hashes;  // at least one supported algorithm
};

struct Signature {
  std::string keyid;
  Bytes sig;
};

// What every document shares.
struct Envelope {
  std::string type;
  std::uint64_t version = 0;
  std::int64_t expires = 0;     // seconds since 1970, UTC
  std::string canonical;        // the signed part's canonical bytes
  std::vector<Signature> signatures;
};

struct Root {
  Envelope envelope;
  bool consistent_snapshot = false;
  std::map<std::string, Key> keys;
  std::map<std::string, RoleKeys, std::less<>> roles;  // the four top-level roles

  const RoleKeys& role(std::string_view name) const;
};

struct Timestamp {
  Envelope envelope;
  MetaFile snapshot;
};

struct Snapshot {
  Envelope envelope;
  std::map<std::string, MetaFile> meta;  // "targets.json" among them
};

struct Targets {
  Envelope envelope;
  std::map<std::string, TargetFile> targets;
};

// Each parser checks "_type", the version (at least 1), the expiry, "spec_version" (major 1)
// and the fields of its kind; TufError otherwise, naming `what` (a file name).
Root parse_root(ByteView bytes, std::string_view what);
Timestamp parse_timestamp(ByteView bytes, std::string_view what);
Snapshot parse_snapshot(ByteView bytes, std::string_view what);
Targets parse_targets(ByteView bytes, std::string_view what);

// Whether at least the role's threshold of its distinct keys signed the envelope.
bool meets_threshold(const Root& keys_from, std::string_view role, const Envelope& signed_doc);

// "2030-01-01T00:00:00Z" to seconds since 1970; none for any other form.
std::optional<std::int64_t> parse_expiry(std::string_view text);

}  // namespace revoziz::update::tuf
