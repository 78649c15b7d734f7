/*
 * Provides the libsecret-backed SecretStore and chooses, for the whole process, which store is in
 * use. Each secret is saved as base64 text in the default collection, under a schema with one
 * string attribute, "name", and lookup decodes that text again. secret_store prefers a store
 * installed through ScopedSecretStore, including an installed null, which means no store.
 * Otherwise it probes libsecret once per process and keeps that result, so a null from the probe
 * is returned on every later call too.
 */
#include "revoziz/auth/secret_store.hpp"

#include <libsecret/secret.h>

#include <mutex>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::auth {

namespace {

auto& log = util::logging::module_logger("revoziz.net.auth.secrets");

util::ProcessSetting<std::optional<std::shared_ptr<SecretStore>>>& setting() {
  static util::ProcessSetting<std::optional<std::shared_ptr<SecretStore>>> s;
  return s;
}

// Static, so the schema pointer passed to every libsecret call stays valid for the life of the
// process.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.revoziz.SignIn", SECRET_SCHEMA_NONE, {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};

std::string describe(GError* e) { return e != nullptr && e->message != nullptr ? e->message : "unknown"; }

// Secrets are kept as base64 text: the Secret Service's password calls take text.
class LibsecretStore final : public SecretStore {
 public:
  std::optional<Bytes> lookup(const std::string& name) override {
    GError* raw = nullptr;
    gchar* text = secret_password_lookup_sync(schema(), nullptr, &raw, "name", name.c_str(), nullptr);
    // The GError is owned at once, so it is freed on every path, the throw included.
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error) throw builtin::OSError("The secret store failed: " + describe(error.get()));
    // A null result with no error means nothing is stored under this name, which is not a failure.
    if (text == nullptr) return std::nullopt;
    std::optional<Bytes> secret = util::from_base64(text);
    // The text is released with libsecret's own free function once it has been decoded.
    secret_password_free(text);
    return secret;
  }

  void store(const std::string& name, ByteView secret) override {
    const std::string text = util::to_base64(secret);
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Revoziz sign-in cache key",
                                                   text.c_str(), nullptr, &raw, "name", name.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> error(raw);
    // A false return or a set error both count as failure; describe gives "unknown" when no GError
    // was set.
    if (!ok || error) throw builtin::OSError("The secret store failed: " + describe(error.get()));
  }
};

}  // namespace

std::shared_ptr<SecretStore> libsecret_store() {
  auto store = std::make_shared<LibsecretStore>();
  // An absent "probe" secret is fine, since only an OSError shows that no service answers.
  try {
    (void)store->lookup("probe");
  } catch (const builtin::OSError& e) {
    log.debug("No secret service: {}", e.message());
    return nullptr;
  }
  return store;
}

std::shared_ptr<SecretStore> secret_store() {
  if (auto installed = setting().get()) return *installed;
  static std::once_flag once;
  static std::shared_ptr<SecretStore> platform;
  // The probe runs once per process, even when several threads ask first.
  std::call_once(once, [] { platform = libsecret_store(); });
  return platform;
}

ScopedSecretStore::ScopedSecretStore(std::shared_ptr<SecretStore> store)
    : scope_(setting(), std::optional<std::shared_ptr<SecretStore>>(std::move(store))) {}

}  // namespace revoziz::auth
