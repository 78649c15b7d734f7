// Where the key of the sign-in cache lives: the platform's store of secrets for the current
// user, behind a small interface so that each platform brings its own (libsecret's Secret
// Service on Linux).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/process_setting.hpp"

namespace revoziz::auth {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `name`, or none. builtin::OSError when the store fails.
  virtual std::optional<Bytes> lookup(const std::string& name) = 0;
  // Stores or replaces it. builtin::OSError when the store fails.
  virtual void store(const std::string& name, ByteView secret) = 0;
};

// The Secret Service of the desktop session through libsecret; none when no service answers.
std::shared_ptr<SecretStore> libsecret_store();

// The store in use: the one installed, else the platform's, looked up once; none when the
// platform has none.
std::shared_ptr<SecretStore> secret_store();

// Installs a store (none: no store at all) for one scope.
class ScopedSecretStore {
 public:
  explicit ScopedSecretStore(std::shared_ptr<SecretStore> store);

 private:
  util::ScopedSetting<std::optional<std::shared_ptr<SecretStore>>> scope_;
};

}  // namespace revoziz::auth
