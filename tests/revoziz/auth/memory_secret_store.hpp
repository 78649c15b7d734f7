// A secret store in memory, in place of the desktop's Secret Service.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "revoziz/auth/secret_store.hpp"

namespace revoziz::auth::testing {

// Keeps secrets in a map keyed by name, guarded by one mutex shared by both methods. store
// replaces an existing entry, and lookup returns a copy or nullopt.
class MemorySecretStore final : public SecretStore {
 public:
  std::optional<Bytes> lookup(const std::string& name) override {
    std::lock_guard lock(mutex_);
    const auto it = secrets_.find(name);
    return it == secrets_.end() ? std::nullopt : std::optional<Bytes>(it->second);
  }
  void store(const std::string& name, ByteView secret) override {
    std::lock_guard lock(mutex_);
    secrets_[name] = Bytes(secret.begin(), secret.end());
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Bytes> secrets_;
};

}  // namespace revoziz::auth::testing
