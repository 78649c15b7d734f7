// Signing users in through the organisation's identity provider: interactively in the system
// web browser, or silently for an account of the local sign-in cache; and the test that tells
// external users from members of the organisation.
//
// Every deployment value (client ids, the two tenant authorities, the e-mail domains) is a
// setting; a configuration file may move sign-in only to an HTTPS authority that the settings
// name, since the tokens of whatever server it names would be believed. No token, code,
// verifier or token content is written to a log or put into a message.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/auth/loopback.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/process_setting.hpp"

namespace revoziz::auth {

enum class Application { Belvik = 1, Tunebench = 2 };

// The client id of each application for external users.
using ApplicationClientIDs = std::map<Application, std::string>;

struct SignInSettings {
  ApplicationClientIDs client_ids;
  // The one client id for internal users.
  std::string internal_client_id;
  // HTTPS addresses of the tenants; the provider's metadata is found below each
  // ("<authority>/.well-known/openid-configuration"), so an Entra ID authority ends in "/v2.0".
  std::string external_authority;
  std::string internal_authority;
  // Further authorities a configuration file may name.
  std::vector<std::string> allowed_authorities;
  // The organisation's e-mail domains, in any letter case.
  std::vector<std::string> email_domains;
  // Empty: "identity" below the current cache root.
  std::filesystem::path cache_folder;
  // How long the interactive sign-in waits for the browser's answer.
  double interactive_timeout_seconds = 300;
};

void configure_sign_in(const SignInSettings& settings);
SignInSettings configured_sign_in();

class ScopedSignInSettings {
 public:
  explicit ScopedSignInSettings(const SignInSettings& settings);

 private:
  util::ScopedSetting<SignInSettings> scope_;
};

// A client configuration.
struct Config {
  std::string client_id;
  std::string authority;
  std::vector<std::string> scope;
};

// The configuration for external or internal users, its authority and scope replaced by the
// keys "authority" and "scope" of the JSON object in `config_path` when that is a file.
// builtin::ValueError when the file names an authority that the settings do not.
Config client_config(bool external, Application application = Application::Tunebench,
                     const std::filesystem::path& config_path = ".");

// The scopes asked for: the configuration's and "openid profile offline_access", without which
// there is no id token and no refresh token.
std::string requested_scope(const Config& config);

// Keys of a token map.
inline constexpr std::string_view KEY_TOKEN = "access_token";
inline constexpr std::string_view KEY_ERROR = "error";
inline constexpr std::string_view KEY_ACCOUNT_EMAIL = "email";
using KeyPath = std::array<std::string_view, 2>;
inline constexpr KeyPath KEYS_TOKEN_ACCOUNTNAME{"id_token_claims", "preferred_username"};
inline constexpr KeyPath KEYS_TOKEN_EMAIL{"id_token_claims", "email"};
inline constexpr KeyPath KEYS_TOKEN_REALNAME{"id_token_claims", "name"};
inline constexpr KeyPath KEYS_TOKEN_ROLES{"id_token_claims", "roles"};
inline constexpr KeyPath KEYS_TOKEN_OID{"id_token_claims", "oid"};
inline constexpr KeyPath KEYS_TOKEN_AUD{"id_token_claims", "aud"};

// The value at the key path, or none.
const util::doc::Value* token_value(const util::doc::Value& token, KeyPath path);

using AccountPredicate = std::function<bool(const util::doc::Value& account)>;

// Interactive sign-in in the system web browser; the token, or none on any failure (logged).
// Blocks until the browser's answer, the time-out or `cancel`. Never raises.
std::optional<util::doc::Value> sign_in_online(bool external, const std::string& account_name,
                                               Application application = Application::Tunebench,
                                               CancelFlag* cancel = nullptr);

// The one cached account that satisfies the predicate, or none.
std::optional<util::doc::Value> identify_account_offline(bool external, const AccountPredicate& predicate,
                                                         const std::filesystem::path& config_path = ".",
                                                         Application application = Application::Tunebench);

// A token for a cached account through the refresh grant, or none. The cache is saved with the
// refresh token the provider sends back (a provider that rotates them voids the old one).
// AuthenticatorError and file-system errors pass to the caller.
std::optional<util::doc::Value> sign_in_offline(bool external, const util::doc::Value& account,
                                                const std::filesystem::path& config_path = ".",
                                                Application application = Application::Tunebench);

// Whether the (trimmed) address's domain, in lower case, is none of the organisation's.
bool is_user_external(std::string_view email);

// Whether the token holds an access token.
bool is_signed_in(const util::doc::Value& token);

// Removes the first cached account that satisfies the predicate and saves the cache.
bool sign_out(bool external, const AccountPredicate& predicate, const std::filesystem::path& config_path = ".",
              Application application = Application::Tunebench);

}  // namespace revoziz::auth
