// The sign-in cache of one client id: the accounts that signed in, each with its id-token
// claims and refresh token. Kept sealed with AES-256-GCM under a key from the platform's secret
// store, in "<client id>.json" of the cache folder, replaced atomically with mode 0600 under the
// folder's lock file (both applications share it). Without a secret store, or with one that
// fails, it lives in memory for the life of the process. A cache that cannot be read or opened counts as empty, so the
// next interactive sign-in replaces it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "revoziz/util/doc/value.hpp"

namespace revoziz::auth {

struct CachedAccount {
  std::string username;          // preferred_username of the id token
  std::string home_account_id;   // subject
  std::string environment;       // the authority that signed it in
  util::doc::Value id_token_claims;
  std::string refresh_token;

  // The account map that predicates see: username, home_account_id, environment.
  util::doc::Value account_map() const;
};

class TokenCache {
 public:
  // builtin::ValueError when `client_id` is no UUID (it names the file).
  TokenCache(std::filesystem::path folder, const std::string& client_id);

  // Reads the stored cache; a missing one is empty, a damaged or unopenable one too (logged).
  void load();
  // Logs "Saving authentication state." and stores the cache. builtin::OSError when the folder
  // or file cannot be written.
  void save() const;

  // Reads the stored cache afresh, applies `change` and stores the result, all under the
  // folder's lock, so that two programs signing in at once both keep their accounts.
  void modify(const std::function<void(TokenCache&)>& change);

  std::vector<CachedAccount>& accounts() noexcept { return accounts_; }
  const std::vector<CachedAccount>& accounts() const noexcept { return accounts_; }
  // Replaces the account with the same home_account_id and environment, else adds it.
  void put(CachedAccount account);

  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  // Creates the folder; the lock file is in it.
  std::filesystem::path lock_file() const;
  void store() const;

  std::filesystem::path folder_;
  std::string client_id_;
  std::filesystem::path file_;
  std::vector<CachedAccount> accounts_;
};

// Forgets every cache kept in memory (tests).
void clear_memory_caches();

}  // namespace revoziz::auth
