/*
 * Keeps one client id's accounts as a JSON document, sealed under a key from the secret store and
 * written behind a fixed magic prefix, or as plain bytes in a process-wide map when no usable key
 * can be had. load() prefers the in-memory copy, then the sealed file, and turns any unreadable or
 * unopenable state into an empty list. store() tries the sealed file first and falls back to
 * memory, erasing the memory copy once the file is written so later loads see the file. save() and
 * modify() take the folder's lock file only when a secret store exists, and modify() reloads
 * before applying its change.
 */
#include "revoziz/auth/token_cache.hpp"

#include <map>
#include <mutex>
#include <optional>

#include "revoziz/exceptions.hpp"
#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/json.hpp"
#include "revoziz/auth/secret_store.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/uuid.hpp"

namespace revoziz::auth {

namespace {

auto& log = util::logging::module_logger("revoziz.net.auth.cache");

// Fixed prefix of every sealed file; load rejects a file that does not start with it, and it is
// also part of the associated data.
constexpr std::string_view MAGIC = "RVZTC1";
// 4 << 20 = 4,194,304 bytes (4 MiB), the most read_file is asked to read from a cache file.
constexpr std::uint64_t MAX_CACHE_SIZE = std::uint64_t{4} << 20;
// Name of the single key entry in the secret store, shared by the caches of every client id.
const std::string KEY_NAME = "token-cache-key";

// Guards the in-memory fallback map; function-local statics do not depend on the initialisation
// order of other translation units.
std::mutex& memory_mutex() {
  static std::mutex m;
  return m;
}
// Plain, unsealed cache text per cache file path, used when no key can be had; it outlives every
// TokenCache object until clear_memory_caches.
std::map<std::string, Bytes>& memory() {
  static std::map<std::string, Bytes> m;
  return m;
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Magic plus client id is authenticated with the sealed bytes, so a file sealed for one client id
// does not open under another's name.
Bytes associated_data(const std::string& client_id) { return to_bytes(std::string(MAGIC) + client_id); }

// The key, made and stored when there is none yet; the caller holds the folder's lock.
Bytes cache_key(SecretStore& store, bool create) {
  // A stored key of the wrong length counts as absent: load then reports the key gone, while store
  // replaces it with a fresh one, after which earlier sealed files no longer open and count as
  // empty.
  std::optional<Bytes> key = store.lookup(KEY_NAME);
  if (key && key->size() == AES_KEY_SIZE) return *key;
  if (!create) return {};
  Bytes fresh = random_bytes(AES_KEY_SIZE);
  store.store(KEY_NAME, fresh);
  return fresh;
}

// Serialises every account including its refresh token; store seals this text or keeps it in
// memory, and never writes it to the file unsealed.
util::doc::Value to_document(const std::vector<CachedAccount>& accounts) {
  util::doc::Array list;
  for (const auto& a : accounts) {
    list.push_back(util::doc::Map{{"username", a.username},
                                  {"home_account_id", a.home_account_id},
                                  {"environment", a.environment},
                                  {"id_token_claims", a.id_token_claims},
                                  {"refresh_token", a.refresh_token}});
  }
  return util::doc::Map{{"version", 1}, {"accounts", std::move(list)}};
}

// The whole cache is rejected when the list is missing or any entry lacks a claims map, so one
// damaged account makes load drop all of them.
std::vector<CachedAccount> from_document(const util::doc::Value& doc) {
  const util::doc::Value* list = doc.as_map().find("accounts");
  if (list == nullptr || !list->is_array()) throw InvalidFormatError("The sign-in cache has no account list.");
  std::vector<CachedAccount> out;
  for (const auto& item : list->as_array()) {
    const util::doc::Value* claims = item.is_map() ? item.as_map().find("id_token_claims") : nullptr;
    if (claims == nullptr || !claims->is_map()) throw InvalidFormatError("A cached account is damaged.");
    out.push_back({text_field(item, "username"), text_field(item, "home_account_id"),
                   text_field(item, "environment"), *claims, text_field(item, "refresh_token")});
  }
  return out;
}

}  // namespace

// Leaves out the claims and the refresh token, so predicates see only the identifying fields.
util::doc::Value CachedAccount::account_map() const {
  return util::doc::Map{{"username", username}, {"home_account_id", home_account_id}, {"environment", environment}};
}

// The file name is built from the parsed UUID's own text, not from the caller's string.
TokenCache::TokenCache(std::filesystem::path folder, const std::string& client_id) : folder_(std::move(folder)) {
  const auto uuid = util::Uuid::parse(client_id);
  if (!uuid) throw builtin::ValueError("A client id is a UUID.");
  client_id_ = uuid->str();
  file_ = folder_ / (client_id_ + ".json");
}

// Accounts match on home_account_id and environment together: the same subject signed in through
// another authority is kept as a second entry.
void TokenCache::put(CachedAccount account) {
  for (auto& a : accounts_) {
    if (a.home_account_id == account.home_account_id && a.environment == account.environment) {
      a = std::move(account);
      return;
    }
  }
  accounts_.push_back(std::move(account));
}

void TokenCache::load() {
  // Cleared first so every early return (no store, no file) leaves an empty list rather than stale
  // accounts.
  accounts_.clear();
  Bytes plain;
  const std::shared_ptr<SecretStore> store = secret_store();
  try {
    std::optional<Bytes> kept;
    {
      // The lock covers only the map lookup; the bytes are copied out so they can be parsed
      // without holding it.
      std::lock_guard lock(memory_mutex());
      const auto it = memory().find(file_.string());
      if (it != memory().end()) kept = it->second;
    }
    // A memory copy wins over the file; store keeps one only when it had no key to seal with.
    if (kept) {
      plain = std::move(*kept);
    } else if (!store) {
      return;
    } else {
      Bytes sealed;
      try {
        // A missing file means an empty cache, returned without any warning.
        sealed = util::read_file(file_, MAX_CACHE_SIZE);
      } catch (const builtin::FileNotFoundError&) {
        return;
      }
      // create is false: reading never makes a key, so a file whose key has vanished is reported
      // and treated as empty.
      const Bytes key = cache_key(*store, false);
      if (key.empty()) throw InvalidFormatError("The key of the sign-in cache is gone.");
      if (sealed.size() < MAGIC.size() || !std::equal(MAGIC.begin(), MAGIC.end(), sealed.begin())) {
        throw InvalidFormatError("The sign-in cache has no known form.");
      }
      // The magic is checked, then stripped; the rest is opened with the same associated data used
      // when sealing.
      plain = open_sealed(key, ByteView(sealed).subspan(MAGIC.size()), associated_data(client_id_));
    }
    accounts_ = from_document(
        parse_json_object(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), "The sign-in cache"));
  } catch (const InvalidFormatError& e) {
    log.warning("The sign-in cache {} cannot be used and counts as empty: {}", file_.string(), e.message());
    accounts_.clear();
  } catch (const builtin::OSError& e) {
    log.warning("The sign-in cache {} cannot be read and counts as empty: {}", file_.string(), e.message());
    accounts_.clear();
  }
}

std::filesystem::path TokenCache::lock_file() const {
  std::error_code failed;
  // create_directories succeeds when the folder already exists; a real failure becomes
  // builtin::OSError.
  std::filesystem::create_directories(folder_, failed);
  if (failed) throw builtin::OSError("The sign-in cache folder cannot be made: " + failed.message());
  return folder_ / ".lock";
}

void TokenCache::save() const {
  // Without a secret store the cache only goes to memory, so no file lock is taken; otherwise the
  // lock is held for the write.
  if (!secret_store()) return store();
  util::FileLock lock(lock_file());
  store();
}

void TokenCache::modify(const std::function<void(TokenCache&)>& change) {
  std::optional<util::FileLock> lock;
  // The fresh load inside the lock discards this object's unsaved accounts, so edits must be made
  // inside change, not before the call.
  if (secret_store()) lock.emplace(lock_file());
  load();
  change(*this);
  store();
}

void TokenCache::store() const {
  log.debug("Saving authentication state.");
  // The whole list is rewritten on each store; there is no partial update.
  const std::string text = to_json_text(to_document(accounts_));
  const Bytes plain = to_bytes(text);
  const std::shared_ptr<SecretStore> secrets = secret_store();
  Bytes key;
  // Any OSError while fetching or creating the key leaves key empty and sends the cache to memory.
  if (secrets) {
    try {
      key = cache_key(*secrets, true);
    } catch (const builtin::OSError& e) {
      // A store that fails (locked, its service gone) is no store: the sign-in still counts.
      log.debug("{}", e.message());
    }
  }
  // An empty key covers both cases: no secret store, and one that failed.
  if (key.empty()) {
    log.info("No secret store is available: the sign-in cache is kept in memory until the program ends.");
    std::lock_guard lock(memory_mutex());
    memory()[file_.string()] = plain;
    return;
  }
  // File layout: the magic, then the sealed bytes.
  Bytes out = to_bytes(MAGIC);
  const Bytes sealed = seal(key, plain, associated_data(client_id_));
  out.insert(out.end(), sealed.begin(), sealed.end());
  util::replace_file(file_, out, {}, 0600);
  // The memory copy is dropped only after the file is written, so a failed write keeps any earlier
  // copy that load would still prefer.
  std::lock_guard lock(memory_mutex());
  memory().erase(file_.string());
}

// Takes the same lock as load and store, so it can run while other threads use caches.
void clear_memory_caches() {
  std::lock_guard lock(memory_mutex());
  memory().clear();
}

}  // namespace revoziz::auth
