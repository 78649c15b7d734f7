// A TUF 1.0 client for one mirror, top-level targets only: the root chain from the trusted
// root (each N.root.json signed by a threshold of the old and of the new root keys, at most
// MAX_ROOT_ROTATIONS a refresh), then timestamp, snapshot and targets, each checked for its
// signature threshold, expiry, version (never going back) and the length and hashes that the
// document above it gives. Local metadata that no longer verifies under the current root (its
// keys were rotated after a fast-forward attack) is dropped rather than trusted.
//
// Every write into the shared folders is atomic and made under the lock file: two programs may
// refresh one copy at once. A download streams into a temporary file beside its final path,
// capped at the length the targets metadata gives and hashed on the way, and is renamed into
// place only when length and hashes match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "revoziz/net/http.hpp"
#include "revoziz/update/tuf/metadata.hpp"

namespace revoziz::update::tuf {

inline constexpr int MAX_ROOT_ROTATIONS = 32;
// Caps of each role's metadata: the whole length when nothing above it states one, the bound of
// a stated length otherwise.
inline constexpr std::uint64_t ROOT_MAX_LENGTH = 512u << 10;
inline constexpr std::uint64_t TIMESTAMP_MAX_LENGTH = 16u << 10;
inline constexpr std::uint64_t SNAPSHOT_MAX_LENGTH = 2u << 20;
inline constexpr std::uint64_t TARGETS_MAX_LENGTH = 5u << 20;

struct ClientSettings {
  // Holds the trusted "root.json" and the other verified metadata.
  std::filesystem::path metadata_dir;
  // Where the metadata verified before is kept.
  std::filesystem::path previous_dir;
  std::filesystem::path targets_dir;
  std::filesystem::path lock_file;
  // HTTPS base addresses, without a trailing slash.
  std::string metadata_url;
  std::string targets_url;
  // Asked before every request, so that a renewed token is used.
  std::function<net::HttpHeaders()> headers;
  // Seconds since 1970, UTC; the system's clock when empty.
  std::function<std::int64_t()> now;
  // A build may take longer than the page time-out; stalls still end on the idle time-out.
  std::chrono::milliseconds target_timeout{30 * 60 * 1000};
};

// Whether a target path may name a file below the targets folder: relative, slash-separated,
// no empty, "." or ".." segment, no back slash, drive letter or NUL.
bool is_safe_target_path(std::string_view path) noexcept;

class Client {
 public:
  // TufError when the trusted root in the metadata folder is missing, unreadable or not
  // signed by its own threshold.
  explicit Client(ClientSettings settings);

  // Brings the four top-level documents up to date; TufError for any failed check or request.
  void refresh();

  // The verified description of a top-level target; TufError for an unsafe path, a target the
  // metadata does not list, or before a refresh.
  TargetFile target_info(const std::string& path) const;

  // The local copy of the target below the targets folder, downloaded when it is missing or
  // differs from the metadata. TufError when the download fails any check; the final path is
  // then left as it was.
  std::filesystem::path download_target(const TargetFile& target);

  const Root& root() const noexcept { return root_; }

 private:
  Bytes fetch(const std::string& url, std::uint64_t cap, bool* not_found = nullptr) const;
  std::int64_t now() const;
  // The snapshot or targets document that `m` describes, of its length and hashes; read up to
  // the smaller of its stated length and `cap`.
  Bytes fetch_described(std::string_view role, const MetaFile& m, std::uint64_t cap) const;
  // Signed by the role's threshold, at the version `m` gives (`above` names who gives it).
  void check_described(const Envelope& e, std::string_view role, const MetaFile& m, const char* above) const;
  void update_root();
  void update_timestamp();
  void update_snapshot();
  void update_targets();
  void persist(const std::string& name, ByteView bytes) const;
  std::optional<Bytes> local(const std::string& name) const;

  ClientSettings settings_;
  Root root_;
  std::optional<Timestamp> timestamp_;
  std::optional<Snapshot> snapshot_;
  std::optional<Targets> targets_;
};

// Whether the file has exactly the length and every supported hash that are given.
bool file_matches(const std::filesystem::path& file, std::uint64_t length, const Hashes& hashes);

}  // namespace revoziz::update::tuf
