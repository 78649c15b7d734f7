/*
 * Turns the bytes of the four top-level repository documents into checked structures and counts
 * their signatures. Each public parser gives parse_document a lambda. parse_document reads strict
 * JSON, read_envelope checks the shared fields and keeps the canonical bytes of "signed" and each
 * signature, and the lambda then reads the fields of its kind. Every check goes through a Reader
 * bound to the file name, so a failure is a TufError naming the file and the field.
 * meets_threshold later verifies an Envelope's canonical bytes against the keys and role
 * thresholds that parse_root produced.
 */
#include "revoziz/update/tuf/metadata.hpp"

#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

#include "revoziz/update/tuf/canonical_json.hpp"
#include "revoziz/update/tuf/crypto.hpp"
#include "revoziz/update/tuf/error.hpp"

namespace revoziz::update::tuf {

namespace {

using Json = nlohmann::json;

// Typed accessors over parsed JSON. Each returns the requested value or throws through fail, so a
// caller never holds a half-checked field.
class Reader {
 public:
  explicit Reader(std::string_view what) : what_(what) {}

  // Messages read as "<what>: <why>.", for example "timestamp.json: \"version\" is below 1."
  [[noreturn]] void fail(const std::string& why) const {
    throw TufError(what_ + ": " + why + ".");
  }
  // The container is checked first, so a list or string where an object belongs fails here with a
  // message rather than inside find.
  const Json& field(const Json& object, const char* key) const {
    if (!object.is_object()) fail("an object was expected");
    const auto it = object.find(key);
    if (it == object.end()) fail(std::string("\"") + key + "\" is missing");
    return *it;
  }
  const Json& object(const Json& object, const char* key) const {
    const Json& v = field(object, key);
    if (!v.is_object()) fail(std::string("\"") + key + "\" is not an object");
    return v;
  }
  std::string text(const Json& object, const char* key) const {
    const Json& v = field(object, key);
    if (!v.is_string()) fail(std::string("\"") + key + "\" is not a string");
    return v.get<std::string>();
  }
  // Takes the value itself, not its parent; the key serves only the message. A negative or
  // fractional number fails, since only unsigned integers pass.
  std::uint64_t count(const Json& v, const char* key) const {
    if (!v.is_number_unsigned()) fail(std::string("\"") + key + "\" is not a non-negative integer");
    return v.get<std::uint64_t>();
  }
  // Reads a required field and enforces a lower bound: with min 1, a "version" of 0 is refused.
  std::uint64_t count(const Json& object, const char* key, std::uint64_t min) const {
    const std::uint64_t n = count(field(object, key), key);
    if (n < min) fail(std::string("\"") + key + "\" is below " + std::to_string(min));
    return n;
  }
  // Every digest must be a non-empty, even-length hexadecimal string. Algorithm names are kept as
  // given, whether supported or not.
  Hashes hashes(const Json& v) const {
    if (!v.is_object() || v.empty()) fail("\"hashes\" is not a non-empty object");
    Hashes out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it.value().is_string()) fail("a hash is not a string");
      const std::string digest = it.value().get<std::string>();
      if (!from_hex(digest) || digest.empty()) fail("a hash is not hexadecimal");
      out.emplace(it.key(), digest);
    }
    return out;
  }
  // The version is required and must be at least 1. Length and hashes stay unset or empty when the
  // document leaves them out.
  MetaFile meta_file(const Json& v) const {
    MetaFile m;
    m.version = count(v, "version", 1);
    if (v.contains("length")) m.length = count(v.at("length"), "length");
    if (v.contains("hashes")) m.hashes = hashes(v.at("hashes"));
    return m;
  }

 private:
  std::string what_;
};

// signed_part receives a copy of "signed", so the caller's fill step reads the same object whose
// canonical form is stored here.
Envelope read_envelope(const Json& doc, const Reader& r, std::string_view type, Json& signed_part) {
  if (!doc.is_object()) r.fail("the document is not an object");
  signed_part = r.object(doc, "signed");
  const Json& sigs = r.field(doc, "signatures");
  if (!sigs.is_array()) r.fail("\"signatures\" is not a list");
  Envelope e;
  e.type = r.text(signed_part, "_type");
  if (e.type != type) r.fail("\"_type\" is \"" + e.type + "\", not \"" + std::string(type) + "\"");
  const std::string spec = r.text(signed_part, "spec_version");
  // A prefix test: "1.0.31" passes, while "2.0", "10.1" and a bare "1" fail.
  if (spec.rfind("1.", 0) != 0) r.fail("spec version " + spec + " is not supported");
  e.version = r.count(signed_part, "version", 1);
  const auto expires = parse_expiry(r.text(signed_part, "expires"));
  if (!expires) r.fail("\"expires\" is not a date of the form 2030-01-01T00:00:00Z");
  e.expires = *expires;
  // These are the bytes the signatures cover. meets_threshold verifies against them, not against
  // the received text.
  e.canonical = canonical_json(signed_part);
  // Only the form of each signature is checked here. Its length and whether its key id is known
  // are left to meets_threshold, so an unknown key id is no error at this point.
  for (const Json& s : sigs) {
    const std::string keyid = r.text(s, "keyid");
    auto sig = from_hex(r.text(s, "sig"));
    if (!sig) r.fail("a signature is not hexadecimal");
    e.signatures.push_back({keyid, std::move(*sig)});
  }
  return e;
}

// The checks every document shares, then `fill` for the fields of its kind.
template <class Doc, class Fill>
Doc parse_document(ByteView bytes, std::string_view what, std::string_view type, Fill fill) {
  const Reader r(what);
  const Json doc = parse_strict_json(bytes, what);
  Json s;
  Doc d;
  d.envelope = read_envelope(doc, r, type, s);
  fill(d, s, r);
  return d;
}

}  // namespace

// Accepts exactly 20 characters in the UTC form; offsets, fractions and lower-case separators give
// none.
std::optional<std::int64_t> parse_expiry(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':' || t[19] != 'Z') {
    return std::nullopt;
  }
  // Reads n decimal digits starting at `at`. Any non-digit gives -1, which the range checks below
  // then refuse.
  const auto number = [&](std::size_t at, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // A second of 60 is admitted for a leap second.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, so "2030-01-01T00:00:00Z" gives 1893456000.
  return static_cast<std::int64_t>(timegm(&tm));
}

// parse_root requires all four top-level roles, so this throws only for a role name outside them.
const RoleKeys& Root::role(std::string_view name) const {
  const auto it = roles.find(name);
  if (it == roles.end()) throw TufError("Root metadata has no role " + std::string(name) + ".");
  return it->second;
}

Root parse_root(ByteView bytes, std::string_view what) {
  return parse_document<Root>(bytes, what, ROLE_ROOT, [](Root& root, const Json& s, const Reader& r) {
    // Absent means true in the format's newer revisions; the field is always written here.
    const Json& consistent = r.field(s, "consistent_snapshot");
    if (!consistent.is_boolean()) r.fail("\"consistent_snapshot\" is not a boolean");
    root.consistent_snapshot = consistent.get<bool>();
    const Json& keys = r.object(s, "keys");
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      const Json& k = it.value();
      const std::string type = r.text(k, "keytype");
      const std::string scheme = r.text(k, "scheme");
      const std::string value = r.text(r.object(k, "keyval"), "public");
      Key key;
      // A key of any other type or scheme is still stored, with empty ed25519 bytes.
      // meets_threshold skips such keys, so they never count toward a threshold.
      if (type == "ed25519" && scheme == "ed25519") {
        auto raw = from_hex(value);
        // The public value must decode to exactly 32 bytes, which is 64 hexadecimal characters.
        if (!raw || raw->size() != 32) r.fail("key " + it.key() + " is not a 32-byte Ed25519 key");
        key.ed25519 = std::move(*raw);
      }
      root.keys.emplace(it.key(), std::move(key));
    }
    const Json& roles = r.object(s, "roles");
    // Only these four roles are read, and all four are required; any other entry under "roles" is
    // ignored.
    for (const std::string_view name : {ROLE_ROOT, ROLE_TIMESTAMP, ROLE_SNAPSHOT, ROLE_TARGETS}) {
      const std::string key(name);
      const Json& role = r.object(roles, key.c_str());
      RoleKeys rk;
      rk.threshold = r.count(role, "threshold", 1);
      const Json& ids = r.field(role, "keyids");
      if (!ids.is_array()) r.fail("the key ids of " + key + " are not a list");
      std::set<std::string> seen;
      for (const Json& id : ids) {
        if (!id.is_string()) r.fail("a key id of " + key + " is not a string");
        // A role that names the same key id twice is refused outright.
        if (!seen.insert(id.get<std::string>()).second) r.fail("role " + key + " lists a key twice");
        rk.keyids.push_back(id.get<std::string>());
      }
      root.roles.emplace(key, std::move(rk));
    }
  });
}

Timestamp parse_timestamp(ByteView bytes, std::string_view what) {
  return parse_document<Timestamp>(bytes, what, ROLE_TIMESTAMP, [](Timestamp& ts, const Json& s, const Reader& r) {
    const Json& meta = r.object(s, "meta");
    // There must be exactly one entry, and it must be "snapshot.json". A second described file
    // fails even when snapshot.json is present.
    if (meta.size() != 1) r.fail("\"meta\" must describe snapshot.json alone");
    ts.snapshot = r.meta_file(r.object(meta, "snapshot.json"));
  });
}

Snapshot parse_snapshot(ByteView bytes, std::string_view what) {
  return parse_document<Snapshot>(bytes, what, ROLE_SNAPSHOT, [](Snapshot& snap, const Json& s, const Reader& r) {
    const Json& meta = r.object(s, "meta");
    // Any number of entries is accepted, but targets.json must be among them.
    for (auto it = meta.begin(); it != meta.end(); ++it) {
      snap.meta.emplace(it.key(), r.meta_file(it.value()));
    }
    if (!snap.meta.contains("targets.json")) r.fail("\"meta\" does not describe targets.json");
  });
}

Targets parse_targets(ByteView bytes, std::string_view what) {
  return parse_document<Targets>(bytes, what, ROLE_TARGETS, [](Targets& t, const Json& s, const Reader& r) {
    // Delegations are not followed: a delegated target is simply unknown here.
    const Json& targets = r.object(s, "targets");
    for (auto it = targets.begin(); it != targets.end(); ++it) {
      TargetFile f;
      f.path = it.key();
      // Unlike a MetaFile, a target's length and hashes are both required.
      f.length = r.count(r.field(it.value(), "length"), "length");
      f.hashes = r.hashes(r.field(it.value(), "hashes"));
      bool supported = false;
      // One SHA-256 or SHA-512 digest suffices. Digests of other algorithms are kept alongside.
      for (const auto& [algorithm, digest] : f.hashes) supported = supported || is_supported_hash(algorithm);
      if (!supported) r.fail("target " + f.path + " has no SHA-256 or SHA-512 hash");
      t.targets.emplace(f.path, std::move(f));
    }
  });
}

// Each signature whose key id the role lists and whose key is Ed25519 is verified against the
// canonical bytes. counted holds key bytes, not ids. Example: threshold 2, with ids "a" and "b"
// naming the same key and both signing, gives one counted key and false.
bool meets_threshold(const Root& keys_from, std::string_view role, const Envelope& signed_doc) {
  const RoleKeys& rk = keys_from.role(role);
  // Distinct keys that signed; a role has few keys, so a list serves.
  std::vector<Bytes> counted;
  const ByteView message(reinterpret_cast<const std::uint8_t*>(signed_doc.canonical.data()),
                         signed_doc.canonical.size());
  for (const Signature& s : signed_doc.signatures) {
    // A signature by a key the role does not list is skipped, even when that key is valid for
    // another role.
    if (std::find(rk.keyids.begin(), rk.keyids.end(), s.keyid) == rk.keyids.end()) continue;
    const auto key = keys_from.keys.find(s.keyid);
    if (key == keys_from.keys.end() || key->second.ed25519.empty()) continue;
    // This is checked before verifying, so a repeated key costs no second verification.
    if (std::find(counted.begin(), counted.end(), key->second.ed25519) != counted.end()) continue;
    if (verify_ed25519(key->second.ed25519, s.sig, message)) counted.push_back(key->second.ed25519);
  }
  // With no valid signatures, counted is empty. parse_root keeps every threshold at least 1, so
  // the result is then false.
  return counted.size() >= rk.threshold;
}

}  // namespace revoziz::update::tuf
