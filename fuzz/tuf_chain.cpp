// Fuzz target: the update client's chain of trust, past the parsers. The input does not carry
// metadata itself but the choices of a repository: root rotations (each role's keys and
// threshold, who signs, the version stated, expiry, consistent snapshots), then two rounds of
// timestamp, snapshot and targets (versions, expiry, signers, the length and hashes that each
// document gives of the next, a target's path and content). The metadata is made and signed
// here with four Ed25519 keys (and a second key id for the first key) and served over HTTPS by
// a local peer; the client refreshes, looks up the target and downloads it, once per round,
// keeping what it verified between the rounds. Refusals must be the client's own errors.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/https_peer.hpp"
#include "fuzz/input_cursor.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/update/tuf/canonical_json.hpp"
#include "revoziz/update/tuf/client.hpp"
#include "revoziz/update/tuf/error.hpp"
#include "tests/revoziz/update/tuf/test_key.hpp"
#include "tests/revoziz/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace tuf = revoziz::update::tuf;
using nlohmann::json;
using revoziz::Bytes;
using revoziz::fuzz::HttpsPeer;

constexpr int KEYS = 4;
constexpr std::int64_t NOW = 1'800'000'000;  // 2027-01-15

std::string hex(const Bytes& b) { return tuf::testing::hex(b.data(), b.size()); }

Bytes sha256(const std::string& data) {
  Bytes out(32);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1) std::abort();
  return out;
}

// The repository's keys, the same in every run.
const tuf::testing::TestKey& key(int i) {
  static const tuf::testing::TestKey keys[KEYS] = {tuf::testing::TestKey(0x40), tuf::testing::TestKey(0x41),
                                                   tuf::testing::TestKey(0x42), tuf::testing::TestKey(0x43)};
  return keys[i];
}

// The repository's choices, read from the input; 0 once it runs out.
struct Choices {
  revoziz::fuzz::InputCursor in;
  std::uint8_t next() { return in.byte().value_or(0); }
  // Mostly the expected value, sometimes one off or far off.
  std::uint64_t version(std::uint64_t expected) {
    switch (next() % 8) {
      case 0: return expected + 1;
      case 1: return expected > 0 ? expected - 1 : 0;
      case 2: return std::uint64_t{1} << 63;
      default: return expected;
    }
  }
  std::string expires() {
    switch (next() % 8) {
      case 0: return "2020-01-01T00:00:00Z";
      case 1: return "2027-01-15T08:00:00Z";  // the very second of NOW
      case 2: return "2030-01-01T00:00:00";   // no zone
      default: return "2030-01-01T00:00:00Z";
    }
  }
  // Key ids from a mask of the four keys; bit 4 adds the first key's second id.
  std::vector<std::string> keyids() {
    const std::uint8_t mask = next();
    std::vector<std::string> out;
    for (int i = 0; i < KEYS; ++i) {
      if ((mask & (1u << i)) != 0) out.push_back("k" + std::to_string(i));
    }
    if ((mask & 0x10) != 0) out.push_back("k0b");
    if (out.empty()) out.push_back("k0");
    return out;
  }
};

std::string envelope(const json& signed_part, const std::vector<std::string>& signers) {
  const std::string canonical = tuf::canonical_json(signed_part);
  json sigs = json::array();
  for (const auto& id : signers) {
    const int i = id == "k0b" ? 0 : id[1] - '0';
    sigs.push_back({{"keyid", id}, {"sig", key(i).sign(canonical)}});
  }
  return json{{"signatures", sigs}, {"signed", signed_part}}.dump();
}

json role(Choices& c) {
  return {{"keyids", c.keyids()}, {"threshold", 1 + c.next() % 3}};
}

std::string root(Choices& c, std::uint64_t version, bool consistent, bool first) {
  json key_map = json::object();
  for (int i = 0; i < KEYS; ++i) {
    key_map["k" + std::to_string(i)] = key(i).json();
  }
  key_map["k0b"] = key_map["k0"];
  json roles = json::object();
  for (const char* name : {"root", "timestamp", "snapshot", "targets"}) {
    roles[name] = first ? json{{"keyids", {"k0"}}, {"threshold", 1}} : role(c);
  }
  const json signed_part{{"_type", "root"},
                         {"spec_version", "1.0.0"},
                         {"version", first ? version : c.version(version)},
                         {"expires", first ? std::string("2030-01-01T00:00:00Z") : c.expires()},
                         {"consistent_snapshot", consistent},
                         {"keys", key_map},
                         {"roles", roles}};
  return envelope(signed_part, first ? std::vector<std::string>{"k0"} : c.keyids());
}

// What one document says of the next: its version, and its length and hashes or not.
json described(Choices& c, std::uint64_t version, const std::string& bytes) {
  json m{{"version", version}};
  const std::uint8_t mode = c.next();
  if (mode % 4 != 3) m["length"] = mode % 4 == 2 ? bytes.size() + 1 : bytes.size();
  if (mode % 4 != 3) {
    Bytes digest = sha256(bytes);
    if (mode % 4 == 1) digest[0] ^= 1;
    m["hashes"] = {{"sha256", hex(digest)}};
  }
  if (mode & 0x80) m["hashes"]["md5"] = "00";
  return m;
}

// The files of one round below the metadata and targets addresses.
std::map<std::string, std::string> round(Choices& c) {
  std::map<std::string, std::string> files;
  static const char* paths[] = {"tools/linux/belvik", "ok.bin", "../escape", "a//b", "/abs"};
  const std::string target_path = paths[c.next() % 5];
  const Bytes content_bytes = c.in.take(c.next() % 64);
  const std::string content(content_bytes.begin(), content_bytes.end());

  const std::uint64_t targets_version = 1 + c.next() % 4;
  json target = json::object();
  {
    const json d = described(c, 0, content);
    target["length"] = d.value("length", content.size());
    target["hashes"] = d.value("hashes", json{{"sha512", "00"}});
  }
  // One choice after the other, in this order: the input means the same to every compiler.
  json signed_targets{{"_type", "targets"},
                      {"spec_version", "1.0.0"},
                      {"version", targets_version},
                      {"expires", c.expires()},
                      {"targets", {{target_path, target}}}};
  const std::string targets = envelope(signed_targets, c.keyids());
  const std::uint64_t snapshot_version = 1 + c.next() % 4;
  json signed_snapshot{{"_type", "snapshot"}, {"spec_version", "1.0.0"}, {"version", snapshot_version}};
  signed_snapshot["expires"] = c.expires();
  const std::uint64_t targets_stated = c.version(targets_version);
  signed_snapshot["meta"] = {{"targets.json", described(c, targets_stated, targets)}};
  const std::string snapshot = envelope(signed_snapshot, c.keyids());
  json signed_timestamp{{"_type", "timestamp"}, {"spec_version", "1.0.0"}, {"version", 1 + c.next() % 4}};
  signed_timestamp["expires"] = c.expires();
  const std::uint64_t snapshot_stated = c.version(snapshot_version);
  signed_timestamp["meta"] = {{"snapshot.json", described(c, snapshot_stated, snapshot)}};
  const std::string timestamp = envelope(signed_timestamp, c.keyids());
  files["/metadata/timestamp.json"] = timestamp;
  // Under both names: a rotated root may switch consistent snapshots on or off.
  for (const auto& name : {std::string("snapshot.json"), std::to_string(snapshot_version) + ".snapshot.json"}) {
    files["/metadata/" + name] = snapshot;
  }
  for (const auto& name : {std::string("targets.json"), std::to_string(targets_version) + ".targets.json"}) {
    files["/metadata/" + name] = targets;
  }
  files["target"] = target_path;
  files["content"] = content;
  return files;
}

void serve(const std::map<std::string, std::string>& roots, const std::map<std::string, std::string>& files) {
  HttpsPeer::instance().set_handler([=](const std::string&, const std::string& target, const std::string&) {
    if (const auto it = roots.find(target); it != roots.end()) return HttpsPeer::Answer{200, it->second};
    if (target != "target" && target != "content") {
      if (const auto it = files.find(target); it != files.end()) return HttpsPeer::Answer{200, it->second};
    }
    // A target under its own name, or under its digest when snapshots are consistent.
    const std::string& path = files.at("target");
    const std::string name = path.substr(path.rfind('/') + 1);
    if (target.rfind("/targets/", 0) == 0 && target.size() >= name.size() &&
        target.compare(target.size() - name.size(), name.size(), name) == 0) {
      return HttpsPeer::Answer{200, files.at("content"), "application/octet-stream"};
    }
    return HttpsPeer::Answer{404, "", "text/plain"};
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static revoziz::net::ScopedHttpSettings http(HttpsPeer::instance().http_settings());
  static const revoziz::testing::TempFolder scratch;
  const fs::path& folder = scratch.path();
  if (size > 4096) return 0;
  Choices c;
  c.in.reset(data, size);
  fs::remove_all(folder);
  for (const char* sub : {"metadata", "previous", "targets"}) fs::create_directories(folder / sub);

  const bool consistent = (c.next() & 1) != 0;
  std::ofstream(folder / "metadata" / "root.json") << root(c, 1, consistent, true);
  std::map<std::string, std::string> roots;
  const int rotations = c.next() % 4;
  for (int i = 0; i < rotations; ++i) {
    const std::uint64_t n = 2 + static_cast<std::uint64_t>(i);
    roots["/metadata/" + std::to_string(n) + ".root.json"] = root(c, n, (c.next() & 1) != 0, false);
  }

  tuf::ClientSettings settings;
  settings.metadata_dir = folder / "metadata";
  settings.previous_dir = folder / "previous";
  settings.targets_dir = folder / "targets";
  settings.lock_file = folder / "lock";
  settings.metadata_url = HttpsPeer::instance().base() + "/metadata";
  settings.targets_url = HttpsPeer::instance().base() + "/targets";
  settings.now = [] { return NOW; };
  for (int r = 0; r < 2; ++r) {
    const auto files = round(c);
    serve(roots, files);
    try {
      tuf::Client client(settings);
      client.refresh();
      const tuf::TargetFile info = client.target_info(files.at("target"));
      const fs::path local = client.download_target(info);
      // A download that passed is what the trusted metadata describes (the round's content, or
      // an earlier round's when the targets did not move on), below the targets folder.
      if (!tuf::file_matches(local, info.length, info.hashes) ||
          local.string().rfind(settings.targets_dir.string(), 0) != 0) {
        std::abort();
      }
    } catch (const tuf::TufError&) {
    } catch (const revoziz::Error&) {
    }
  }
  return 0;
}
