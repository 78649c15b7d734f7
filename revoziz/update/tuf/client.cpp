/*
 * Verifies repository metadata role by role, then downloads targets and checks their length and
 * hashes. refresh holds the lock file, reloads the trusted root from disk, and runs update_root,
 * update_timestamp, update_snapshot and update_targets in that order, because each step reads the
 * member the step before it set. Each step reuses a kept local copy if it still verifies under
 * root_ and is the one described above it; otherwise it fetches a new one. persist copies the old
 * bytes to the previous folder, then writes the accepted bytes. target_info and download_target
 * work from targets_, and file_matches lets a download be skipped when the file on disk already
 * matches.
 */
#include "revoziz/update/tuf/client.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "revoziz/exceptions.hpp"
#include "revoziz/update/tuf/crypto.hpp"
#include "revoziz/update/tuf/error.hpp"
#include "revoziz/util/file_io.hpp"

namespace revoziz::update::tuf {

namespace fs = std::filesystem;

namespace {

// Repositories may write digests in either case.
std::string lower_hex(std::string_view text) {
  // Digests are compared as strings, so the given digest is lowered to match the lowercase output
  // of StreamHasher::hex.
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every byte outside the unreserved set of URLs is percent-encoded; slashes between segments
// stay.
std::string url_path(std::string_view path) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // For example, "a b/c" becomes "a%20b/c". Each byte of a multi-byte UTF-8 character is encoded
    // on its own, so 0xC3 becomes "%C3".
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(DIGITS[c >> 4]);
      out.push_back(DIGITS[c & 0xF]);
    }
  }
  return out;
}

// Length and every supported hash that `m` gives; `what` names the file in the error.
void check_against(ByteView bytes, const MetaFile& m, const std::string& what) {
  // A missing length is not checked; a given length must equal the byte count exactly.
  if (m.length && bytes.size() != *m.length) {
    throw TufError(what + " has " + std::to_string(bytes.size()) + " bytes, not " +
                   std::to_string(*m.length) + ".");
  }
  // With no hashes at all, the bytes pass on length alone. Once any hash is listed, at least one
  // must be SHA-256 or SHA-512 and every supported one must match; unknown algorithms are skipped.
  if (m.hashes.empty()) return;
  StreamHasher h;
  h.update(bytes);
  bool checked = false;
  for (const auto& [algorithm, digest] : m.hashes) {
    if (!is_supported_hash(algorithm)) continue;
    checked = true;
    if (h.hex(algorithm) != lower_hex(digest)) throw TufError(what + " does not match its " + algorithm + " hash.");
  }
  if (!checked) throw TufError(what + " has no SHA-256 or SHA-512 hash.");
}

bool same_keys(const Root& a, const Root& b, std::string_view role) {
  const RoleKeys& ra = a.role(role);
  const RoleKeys& rb = b.role(role);
  // Equal counts, plus every id of a being found in b, mean both id lists hold the same ids when
  // neither list repeats one.
  if (ra.threshold != rb.threshold || ra.keyids.size() != rb.keyids.size()) return false;
  for (const std::string& id : ra.keyids) {
    const auto ka = a.keys.find(id);
    const auto kb = b.keys.find(id);
    if (std::find(rb.keyids.begin(), rb.keyids.end(), id) == rb.keyids.end()) return false;
    // A key id may be listed without a key entry. The roles then still match only if the entry is
    // missing from both roots; otherwise the two key values must compare equal.
    if ((ka == a.keys.end()) != (kb == b.keys.end())) return false;
    if (ka != a.keys.end() && !(ka->second == kb->second)) return false;
  }
  return true;
}

std::string hash_prefix(const TargetFile& t) {
  const auto sha256 = t.hashes.find("sha256");
  // SHA-256 is preferred. If neither hash is listed, at() throws std::out_of_range.
  return sha256 != t.hashes.end() ? sha256->second : t.hashes.at("sha512");
}

// A document kept from an earlier refresh, if it still verifies under the current root.
template <class Doc>
std::optional<Doc> verified_local(const std::optional<Bytes>& bytes, const Root& root, std::string_view role,
                                  Doc (*parse)(ByteView, std::string_view)) {
  if (!bytes) return std::nullopt;
  try {
    // A parse failure and a failed threshold both return nullopt, so the caller treats the copy as
    // absent and fetches it.
    Doc doc = parse(*bytes, std::string(role) + ".json");
    if (meets_threshold(root, role, doc.envelope)) return doc;
  } catch (const TufError&) {
    // Damaged, or signed by keys no longer trusted: fetched again like a missing one.
  }
  return std::nullopt;
}

// Whether the kept document is the one that `m` describes, so it need not be fetched again.
bool is_described(const Envelope& e, const Bytes& bytes, const MetaFile& m, const std::string& what) {
  // A kept copy counts as current only when its version is the one named above and its bytes pass
  // the given length and hashes. A mismatch returns false instead of throwing.
  if (e.version != m.version) return false;
  try {
    check_against(bytes, m, what);
    return true;
  } catch (const TufError&) {
    return false;
  }
}

Root load_trusted_root(const fs::path& file) {
  Bytes bytes;
  try {
    // The read is capped at the root cap, so an oversized file fails as unreadable.
    bytes = util::read_file(file, ROOT_MAX_LENGTH);
  } catch (const Error& e) {
    throw TufError("The trusted root metadata cannot be read.", std::current_exception());
  }
  Root root = parse_root(bytes, "root.json");
  // Only a threshold of its own root keys can be required here, since there is no older root to
  // check it against.
  if (!meets_threshold(root, ROLE_ROOT, root.envelope)) {
    throw TufError("The trusted root metadata is not signed by its own root keys.");
  }
  return root;
}

}  // namespace

bool is_safe_target_path(std::string_view path) noexcept {
  if (path.empty() || path.front() == '/') return false;
  // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
  if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    // When there is no further slash, substr with npos takes the rest of the path as the last
    // segment.
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    // For example, "a//b" fails on its empty segment, "a/" on its empty last segment and "a/../b"
    // on "..", while "a/b.c" passes.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool file_matches(const fs::path& file, std::uint64_t length, const Hashes& hashes) {
  std::error_code ec;
  // file_size returns an error value on failure, so ec is tested after it. Checking the size first
  // avoids hashing a file that cannot match.
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != length || ec) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  StreamHasher h;
  std::uint64_t seen = 0;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    seen += got;
    h.update(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
  }
  // The byte count is checked again because the file may change between the size check and the
  // read.
  if (seen != length) return false;
  bool checked = false;
  for (const auto& [algorithm, digest] : hashes) {
    if (!is_supported_hash(algorithm)) continue;
    checked = true;
    if (h.hex(algorithm) != lower_hex(digest)) return false;
  }
  // If no supported hash is given, the result is false, so download_target fetches the file again.
  return checked;
}

// settings_ is declared before root_, so it has already been moved in when load_trusted_root reads
// settings_.metadata_dir.
Client::Client(ClientSettings settings)
    : settings_(std::move(settings)), root_(load_trusted_root(settings_.metadata_dir / "root.json")) {}

std::int64_t Client::now() const {
  // When settings_.now is set, it replaces the system clock for every expiry check.
  if (settings_.now) return settings_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Bytes Client::fetch(const std::string& url, std::uint64_t cap, bool* not_found) const {
  net::HttpDownload request;
  // headers is asked on every call, so each request uses a renewed token.
  if (settings_.headers) request.headers = settings_.headers();
  request.cap = cap;
  Bytes body;
  const net::HttpResponse r =
      net::http_download(url, request, [&](ByteView piece) { body.insert(body.end(), piece.begin(), piece.end()); });
  switch (r.outcome) {
    case net::HttpOutcome::ok: return body;
    case net::HttpOutcome::http_error:
      // Only callers that pass not_found treat 404 and 403 as an absent file and get empty bytes
      // back; update_root uses this to end its chain.
      if (not_found != nullptr && (r.status == 404 || r.status == 403)) {
        *not_found = true;
        return {};
      }
      throw TufError("The repository answered " + std::to_string(r.status) + " for " + url + ".");
    case net::HttpOutcome::too_large:
      throw TufError("The repository sent more than " + std::to_string(cap) + " bytes for " + url + ".");
    case net::HttpOutcome::timeout: throw TufError("The repository timed out for " + url + ".");
    // A connection failure leaves the switch and is reported with the response's detail.
    case net::HttpOutcome::connection: break;
  }
  throw TufError("The repository cannot be reached for " + url + ": " + r.detail);
}

std::optional<Bytes> Client::local(const std::string& name) const {
  const fs::path file = settings_.metadata_dir / name;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    // The read is capped at the root cap for the root, and otherwise at the targets cap, the
    // largest of the other roles' caps.
    return util::read_file(file, name == "root.json" ? ROOT_MAX_LENGTH : TARGETS_MAX_LENGTH);
  } catch (const Error&) {
    // A damaged local copy is fetched again, like a missing one.
    return std::nullopt;
  }
}

void Client::persist(const std::string& name, ByteView bytes) const {
  // The old bytes are copied to the previous folder first, so it holds the last verified version
  // once the replacement is written.
  if (auto old = local(name)) util::replace_file(settings_.previous_dir / name, *old);
  util::replace_file(settings_.metadata_dir / name, bytes);
}

void Client::refresh() {
  // The lock is held for the whole refresh, so two programs never interleave their writes to the
  // metadata folder.
  const util::FileLock lock(settings_.lock_file);
  // Another program may have moved the chain on since this client was made.
  root_ = load_trusted_root(settings_.metadata_dir / "root.json");
  // Cached documents are cleared so that a failure later in the refresh leaves targets_ empty, and
  // target_info refuses until a refresh succeeds.
  timestamp_.reset();
  snapshot_.reset();
  targets_.reset();
  update_root();
  update_timestamp();
  update_snapshot();
  update_targets();
}

void Client::update_root() {
  // The starting root is kept so the timestamp and snapshot keys can be compared once the chain
  // has moved on.
  const Root start = root_;
  for (int i = 0; i < MAX_ROOT_ROTATIONS; ++i) {
    const std::uint64_t n = root_.envelope.version + 1;
    const std::string name = std::to_string(n) + ".root.json";
    bool not_found = false;
    // For example, a trusted version 3 asks for "4.root.json"; a 404 or 403 ends the chain there.
    const Bytes bytes = fetch(settings_.metadata_url + "/" + name, ROOT_MAX_LENGTH, &not_found);
    if (not_found) break;
    Root next = parse_root(bytes, name);
    // The next root is accepted only if it satisfies both the trusted root's threshold and its
    // own.
    if (!meets_threshold(root_, ROLE_ROOT, next.envelope)) {
      throw TufError(name + " is not signed by a threshold of the trusted root keys.");
    }
    if (!meets_threshold(next, ROLE_ROOT, next.envelope)) {
      throw TufError(name + " is not signed by a threshold of its own root keys.");
    }
    if (next.envelope.version != n) {
      throw TufError(name + " holds version " + std::to_string(next.envelope.version) + ".");
    }
    root_ = std::move(next);
    // Each accepted root is persisted at once, so a failure on a later version keeps the progress
    // already made.
    persist("root.json", bytes);
  }
  // Expiry is checked only on the newest root reached, so an expired intermediate root does not
  // stop the chain.
  if (root_.envelope.expires <= now()) throw TufError("The root metadata has expired.");
  // Recovery from a fast-forward attack: versions signed by rotated-out keys are forgotten.
  if (!same_keys(start, root_, ROLE_TIMESTAMP) || !same_keys(start, root_, ROLE_SNAPSHOT)) {
    std::error_code ec;
    // With these files removed, verified_local finds nothing, and the version checks start again
    // from the new timestamp and snapshot.
    fs::remove(settings_.metadata_dir / "timestamp.json", ec);
    fs::remove(settings_.metadata_dir / "snapshot.json", ec);
  }
}

void Client::update_timestamp() {
  std::optional<Timestamp> trusted = verified_local(local("timestamp.json"), root_, ROLE_TIMESTAMP, parse_timestamp);
  // The timestamp is always fetched, because no document above it describes it.
  const Bytes bytes = fetch(settings_.metadata_url + "/timestamp.json", TIMESTAMP_MAX_LENGTH);
  Timestamp next = parse_timestamp(bytes, "timestamp.json");
  if (!meets_threshold(root_, ROLE_TIMESTAMP, next.envelope)) {
    throw TufError("timestamp.json is not signed by a threshold of the timestamp keys.");
  }
  bool changed = true;
  if (trusted) {
    // For example, a trusted version 5 naming snapshot 9 rejects version 4, and also rejects
    // version 6 if it names snapshot 8.
    if (next.envelope.version < trusted->envelope.version) {
      throw TufError("timestamp.json goes back from version " + std::to_string(trusted->envelope.version) +
                     " to " + std::to_string(next.envelope.version) + ".");
    }
    if (next.snapshot.version < trusted->snapshot.version) {
      throw TufError("timestamp.json names snapshot version " + std::to_string(next.snapshot.version) +
                     ", older than " + std::to_string(trusted->snapshot.version) + ".");
    }
    // At an equal version the kept document is used, and nothing is rewritten on disk.
    if (next.envelope.version == trusted->envelope.version) {
      next = std::move(*trusted);
      changed = false;
    }
  }
  // Expiry is checked after the rollback checks, on whichever document is kept.
  if (next.envelope.expires <= now()) throw TufError("timestamp.json has expired.");
  if (changed) persist("timestamp.json", bytes);
  timestamp_ = std::move(next);
}

Bytes Client::fetch_described(std::string_view role, const MetaFile& m, std::uint64_t cap) const {
  const std::string file = std::string(role) + ".json";
  // With consistent snapshots, version 7 of the snapshot is fetched as "7.snapshot.json".
  const std::string name = root_.consistent_snapshot ? std::to_string(m.version) + "." + file : file;
  // A signed length narrows the role's cap but never lifts it.
  const Bytes bytes = fetch(settings_.metadata_url + "/" + name, std::min(m.length.value_or(cap), cap));
  check_against(bytes, m, file);
  return bytes;
}

void Client::check_described(const Envelope& e, std::string_view role, const MetaFile& m, const char* above) const {
  const std::string file = std::string(role) + ".json";
  // The signature threshold is checked against root_ first, then the version against m. The
  // version error names the document in above that gave m.
  if (!meets_threshold(root_, role, e)) {
    throw TufError(file + " is not signed by a threshold of the " + std::string(role) + " keys.");
  }
  if (e.version != m.version) {
    throw TufError(file + " holds version " + std::to_string(e.version) + ", the " + above + " names " +
                   std::to_string(m.version) + ".");
  }
}

void Client::update_snapshot() {
  const MetaFile& m = timestamp_->snapshot;
  const auto kept = local("snapshot.json");
  std::optional<Snapshot> trusted = verified_local(kept, root_, ROLE_SNAPSHOT, parse_snapshot);
  // A kept snapshot that still verifies and matches the timestamp's description is reused without
  // a request, but its expiry still applies.
  if (trusted && is_described(trusted->envelope, *kept, m, "snapshot.json")) {
    if (trusted->envelope.expires <= now()) throw TufError("snapshot.json has expired.");
    snapshot_ = std::move(trusted);
    return;
  }
  const Bytes bytes = fetch_described(ROLE_SNAPSHOT, m, SNAPSHOT_MAX_LENGTH);
  Snapshot next = parse_snapshot(bytes, "snapshot.json");
  check_described(next.envelope, ROLE_SNAPSHOT, m, "timestamp");
  if (trusted) {
    // Every file the kept snapshot listed must still be listed, at an equal or higher version. A
    // file dropped from the new snapshot counts as going back.
    for (const auto& [file, old] : trusted->meta) {
      const auto now_listed = next.meta.find(file);
      if (now_listed == next.meta.end() || now_listed->second.version < old.version) {
        throw TufError("snapshot.json takes " + file + " back from version " + std::to_string(old.version) + ".");
      }
    }
  }
  if (next.envelope.expires <= now()) throw TufError("snapshot.json has expired.");
  persist("snapshot.json", bytes);
  snapshot_ = std::move(next);
}

void Client::update_targets() {
  // at() throws std::out_of_range when the snapshot does not list targets.json.
  const MetaFile& m = snapshot_->meta.at("targets.json");
  const auto kept = local("targets.json");
  std::optional<Targets> current = verified_local(kept, root_, ROLE_TARGETS, parse_targets);
  // The same reuse rule as for the snapshot applies: the copy must verify under root_ and match
  // the snapshot's version, length and hashes.
  if (current && is_described(current->envelope, *kept, m, "targets.json")) {
    if (current->envelope.expires <= now()) throw TufError("targets.json has expired.");
    targets_ = std::move(current);
    return;
  }
  const Bytes bytes = fetch_described(ROLE_TARGETS, m, TARGETS_MAX_LENGTH);
  Targets next = parse_targets(bytes, "targets.json");
  check_described(next.envelope, ROLE_TARGETS, m, "snapshot");
  if (next.envelope.expires <= now()) throw TufError("targets.json has expired.");
  persist("targets.json", bytes);
  targets_ = std::move(next);
}

TargetFile Client::target_info(const std::string& path) const {
  // The path is checked before the refreshed state, so an unsafe path is refused even before any
  // refresh.
  if (!is_safe_target_path(path)) throw TufError("The target path “" + path + "” is refused.");
  if (!targets_) throw TufError("The repository metadata has not been refreshed.");
  const auto it = targets_->targets.find(path);
  if (it == targets_->targets.end()) throw TufError("Unknown target " + path + ".");
  return it->second;
}

fs::path Client::download_target(const TargetFile& target) {
  if (!is_safe_target_path(target.path)) {
    throw TufError("The target path “" + target.path + "” is refused.");
  }
  const fs::path file = settings_.targets_dir / fs::path(target.path);
  // The lock is held until return, so checking the existing file and replacing it happen under one
  // lock.
  const util::FileLock lock(settings_.lock_file);
  // An existing file with the right length and hashes is returned without a request.
  if (file_matches(file, target.length, target.hashes)) return file;
  std::string remote = target.path;
  if (root_.consistent_snapshot) {
    const std::size_t slash = remote.rfind('/');
    const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    // For example, "dir/app.zip" with SHA-256 digest D is fetched as "dir/D.app.zip".
    remote.insert(at, hash_prefix(target) + ".");
  }
  util::AtomicFile out(file);
  StreamHasher hasher;
  std::uint64_t received = 0;
  net::HttpDownload request;
  if (settings_.headers) request.headers = settings_.headers();
  // The cap is the exact length, so a longer body is reported as too_large.
  request.cap = target.length;
  request.total_timeout = settings_.target_timeout;
  const std::string url = settings_.targets_url + "/" + url_path(remote);
  const net::HttpResponse r = net::http_download(url, request, [&](ByteView piece) {
    out.write(piece);
    hasher.update(piece);
    received += piece.size();
  });
  if (r.outcome == net::HttpOutcome::too_large) {
    throw TufError(target.path + " is longer than its " + std::to_string(target.length) + " bytes.");
  }
  if (r.outcome != net::HttpOutcome::ok) {
    throw TufError("The download of " + target.path + " failed: " +
                   (r.outcome == net::HttpOutcome::http_error ? "status " + std::to_string(r.status) : r.detail) + ".");
  }
  // A shorter body stays within the cap, so the received count is checked as well.
  if (received != target.length) {
    throw TufError(target.path + " has " + std::to_string(received) + " bytes, not " +
                   std::to_string(target.length) + ".");
  }
  for (const auto& [algorithm, digest] : target.hashes) {
    if (is_supported_hash(algorithm) && hasher.hex(algorithm) != lower_hex(digest)) {
      throw TufError(target.path + " does not match its " + algorithm + " hash.");
    }
  }
  // The temporary file replaces the final path only here, after the length and every supported
  // hash have matched.
  out.commit();
  return file;
}

}  // namespace revoziz::update::tuf
