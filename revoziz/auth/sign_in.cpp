/*
 * Resolves a client configuration from the process settings and an optional JSON file, and loads
 * that client's token cache. On that basis it renews a cached account with the refresh grant, runs
 * the browser flow behind a loopback listener and caches the account it yields, or removes a
 * cached account. Every entry point builds a fresh Prepared through prepare, so the settings in
 * force at call time decide the client id, authority and cache folder. Cache changes go through
 * TokenCache::modify. The online flow logs its failures and returns none instead of throwing.
 */
#include "revoziz/auth/sign_in.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "revoziz/exceptions.hpp"
#include "revoziz/auth/browser.hpp"
#include "revoziz/auth/json.hpp"
#include "revoziz/auth/oidc_client.hpp"
#include "revoziz/auth/token_cache.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::auth {

namespace {

auto& log = util::logging::module_logger("revoziz.net.auth.sign_in");

constexpr std::uint64_t MAX_CONFIG_FILE = 64 * 1024;

util::ProcessSetting<SignInSettings>& setting() {
  static util::ProcessSetting<SignInSettings> s;
  return s;
}

std::string normalized(std::string authority) {
  while (!authority.empty() && authority.back() == '/') authority.pop_back();
  return authority;
}

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::filesystem::path cache_folder(const SignInSettings& s) {
  // An empty cache_folder setting means the "identity" folder under the platform cache folder.
  return s.cache_folder.empty() ? user_platform::hestrel_cache_folder() / "identity" : s.cache_folder;
}

struct Prepared {
  Config config;
  TokenCache cache;
};

// The cache is keyed by the client id and loaded before any of its accounts is read.
Prepared prepare(bool external, Application application, const std::filesystem::path& config_path) {
  Config config = client_config(external, application, config_path);
  TokenCache cache(cache_folder(setting().get()), config.client_id);
  cache.load();
  return {std::move(config), std::move(cache)};
}

// An account matches only when both home_account_id and environment are equal. The pointer points
// into the cache and is valid only until the cache changes.
const CachedAccount* find_account(const TokenCache& cache, const util::doc::Value& account) {
  const std::string home = text_field(account, "home_account_id");
  const std::string environment = text_field(account, "environment");
  for (const auto& a : cache.accounts()) {
    if (a.home_account_id == home && a.environment == environment) return &a;
  }
  return nullptr;
}

// The home id is the "oid" claim, or "sub" when oid is empty. The environment is the normalized
// authority, which is the form sign_in_offline compares against.
CachedAccount account_of(const util::doc::Value& token, const Config& config) {
  const util::doc::Value* found = token.as_map().find("id_token_claims");
  if (found == nullptr || !found->is_map()) throw builtin::KeyError("The token holds no id-token claims.");
  const util::doc::Value& claims = *found;
  std::string home = text_field(claims, "oid");
  if (home.empty()) home = text_field(claims, "sub");
  return {text_field(claims, "preferred_username"), home, normalized(config.authority), claims,
          text_field(token, "refresh_token")};
}

// The interactive flow up to the provider's token map; none when no answer came in time.
// AuthenticatorError for a failure of the protocol.
std::optional<util::doc::Value> interactive(const Config& config, const std::string& login_hint, double timeout,
                                            CancelFlag* cancel) {
  const ProviderMetadata provider = discover(config.authority);
  // The request starts with an empty redirect. The listener, bound to the request's state,
  // supplies the real one, which must be set before authorization_url and exchange_code read it.
  AuthorizationRequest request = new_authorization_request("");
  LoopbackListener listener(request.state);
  request.redirect_uri = listener.redirect_uri();
  log.debug("Waiting for Azure AD to authenticate user.");
  open_in_browser(authorization_url(provider, config.client_id, requested_scope(config), login_hint, request));
  const std::optional<LoopbackAnswer> answer = listener.wait(timeout, cancel);
  // wait gives none both on time-out and on cancel; the cancel flag tells the two apart in the
  // log.
  if (!answer) {
    if (cancel != nullptr && cancel->cancelled()) {
      log.info("The sign-in was cancelled.");
    } else {
      log.info("No answer of the browser sign-in within {:.0f} s.", timeout);
    }
    return std::nullopt;
  }
  if (!answer->error.empty()) {
    // Only the error code: its description is the provider's text, markup and all.
    return util::doc::Value(util::doc::Map{{"error", loggable(answer->error, 64)}});
  }
  // The same request is passed on, so the code verifier and nonce match those sent to the browser.
  return exchange_code(provider, config.client_id, answer->code, request);
}

// The identity client's error number: the text before the first full stop of its message.
void log_error_code(const std::string& message) {
  // Takes the whole message when it has no full stop. Example: "50126. Bad password" gives head
  // "50126", and 50126 is logged. A head such as "AADSTS50126" fails to parse, and a code of 0 is
  // not logged.
  const std::string head = message.substr(0, message.find('.'));
  int code = 0;
  const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), code);
  if (ec != std::errc() || end != head.data() + head.size()) {
    log.debug("The identity client's error carries no error code.");
  } else if (code != 0) {
    log.info("Identity client error code: {}", code);
  }
}

}  // namespace

void configure_sign_in(const SignInSettings& settings) { setting().set(settings); }
SignInSettings configured_sign_in() { return setting().get(); }
ScopedSignInSettings::ScopedSignInSettings(const SignInSettings& settings) : scope_(setting(), settings) {}

Config client_config(bool external, Application application, const std::filesystem::path& config_path) {
  const SignInSettings s = setting().get();
  Config c;
  if (external) {
    const auto it = s.client_ids.find(application);
    if (it == s.client_ids.end() || it->second.empty()) {
      throw builtin::ValueError("No client id is configured for this application.");
    }
    // External clients use the per-application id and ".default"; internal ones use the internal
    // id and "User.ReadBasic.All".
    c = {it->second, s.external_authority, {".default"}};
  } else {
    c = {s.internal_client_id, s.internal_authority, {"User.ReadBasic.All"}};
  }
  std::error_code failed;
  // With the error_code overload, a missing or unreadable path skips the overrides instead of
  // throwing; the file itself is read up to 64 KiB.
  if (std::filesystem::is_regular_file(config_path, failed)) {
    const Bytes raw = util::read_file(config_path, MAX_CONFIG_FILE);
    const util::doc::Value doc =
        parse_json_object(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), "The sign-in configuration");
    // An overriding authority must equal, after normalization, a non-empty allowed, external or
    // internal authority.
    if (const util::doc::Value* authority = doc.as_map().find("authority")) {
      if (!authority->is_text()) throw builtin::ValueError("The sign-in authority is no text.");
      c.authority = authority->as_text();
      std::vector<std::string> allowed = s.allowed_authorities;
      allowed.push_back(s.external_authority);
      allowed.push_back(s.internal_authority);
      const bool named = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) {
        return !a.empty() && normalized(a) == normalized(c.authority);
      });
      if (!named) throw builtin::ValueError("The sign-in authority is not one that the deployment names.");
    }
    if (const util::doc::Value* scope = doc.as_map().find("scope")) {
      // A scope in the file replaces the default entirely; a text value becomes one entry and is
      // not split on spaces.
      c.scope.clear();
      if (scope->is_text()) {
        c.scope.push_back(scope->as_text());
      } else if (scope->is_array()) {
        for (const auto& item : scope->as_array()) {
          if (!item.is_text()) throw builtin::ValueError("A sign-in scope is no text.");
          c.scope.push_back(item.as_text());
        }
      } else {
        throw builtin::ValueError("The sign-in scope is no text and no list.");
      }
    }
  }
  if (c.client_id.empty()) throw builtin::ValueError("No client id is configured for sign-in.");
  if (c.authority.rfind("https://", 0) != 0) throw builtin::ValueError("The sign-in authority is not an HTTPS address.");
  return c;
}

// Adds openid, profile and offline_access when they are absent and joins with spaces. Example:
// {".default"} gives ".default openid profile offline_access".
std::string requested_scope(const Config& config) {
  std::vector<std::string> scopes = config.scope;
  for (const char* s : {"openid", "profile", "offline_access"}) {
    if (std::find(scopes.begin(), scopes.end(), s) == scopes.end()) scopes.emplace_back(s);
  }
  std::string out;
  for (const auto& s : scopes) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A two-level lookup by the first two keys of path; null when the token or the outer value is no
// map, or when a key is missing.
const util::doc::Value* token_value(const util::doc::Value& token, KeyPath path) {
  if (!token.is_map()) return nullptr;
  const util::doc::Value* outer = token.as_map().find(path[0]);
  if (outer == nullptr || !outer->is_map()) return nullptr;
  return outer->as_map().find(path[1]);
}

// Looks only for KEY_TOKEN; callers check KEY_ERROR separately.
bool is_signed_in(const util::doc::Value& token) { return token.is_map() && token.as_map().contains(KEY_TOKEN); }

bool is_user_external(std::string_view email) {
  const std::string address = trimmed(email);
  const std::size_t at = address.find('@');
  const std::string domain = util::to_lower(at == std::string::npos ? address : address.substr(at + 1));
  const auto domains = setting().get().email_domains;
  return std::none_of(domains.begin(), domains.end(),
                      [&](const std::string& d) { return util::to_lower(trimmed(d)) == domain; });
}

std::optional<util::doc::Value> identify_account_offline(bool external, const AccountPredicate& predicate,
                                                         const std::filesystem::path& config_path,
                                                         Application application) {
  const Prepared p = prepare(external, application, config_path);
  std::vector<util::doc::Value> found;
  for (const auto& a : p.cache.accounts()) {
    util::doc::Value account = a.account_map();
    if (predicate(account)) found.push_back(std::move(account));
  }
  // Only a single match is returned, so a predicate that fits zero or several accounts yields
  // none.
  if (found.size() == 1) return found.front();
  log.debug("{} accounts identifiers cached.", found.size());
  return std::nullopt;
}

std::optional<util::doc::Value> sign_in_offline(bool external, const util::doc::Value& account,
                                                const std::filesystem::path& config_path, Application application) {
  Prepared p = prepare(external, application, config_path);
  const CachedAccount* cached = find_account(p.cache, account);
  std::optional<util::doc::Value> token;
  // A refresh token goes only to the authority that issued it.
  if (cached != nullptr && cached->environment == normalized(p.config.authority) && !cached->refresh_token.empty()) {
    const ProviderMetadata provider = discover(p.config.authority);
    // A refreshed id token for anyone else is an AuthenticatorError, and the cache keeps its entry.
    util::doc::Value answer = refresh_grant(provider, p.config.client_id, cached->refresh_token,
                                            requested_scope(p.config), cached->id_token_claims);
    if (is_signed_in(answer) && !answer.as_map().contains(KEY_ERROR)) {
      // Without a new id token, the cached claims are carried into the answer, so the caller and
      // the cache both keep them.
      if (!answer.as_map().contains("id_token_claims")) answer.as_map().push_back("id_token_claims", cached->id_token_claims);
      CachedAccount renewed = *cached;
      renewed.id_token_claims = *std::as_const(answer).as_map().find("id_token_claims");
      const std::string rotated = text_field(answer, "refresh_token");
      // A rotated refresh token replaces the old one; when none comes back, the old one is kept.
      if (!rotated.empty()) renewed.refresh_token = rotated;
      p.cache.modify([&](TokenCache& cache) { cache.put(std::move(renewed)); });
      token = std::move(answer);
    } else {
      log.debug("The provider refused the silent sign-in: {}", loggable(text_field(answer, "error"), 64));
    }
  }
  if (!token) {
    log.debug("Cached account found, but no token was acquired from it.");
    log.debug("No suitable token from Azure AD exists in cache.");
  }
  return token;
}

std::optional<util::doc::Value> sign_in_online(bool external, const std::string& account_name,
                                               Application application, CancelFlag* cancel) {
  try {
    const std::string hint = trimmed(account_name);
    if (hint.empty()) log.debug("No account name provided for interactive authentication.");
    // "." is a folder, so is_regular_file fails and no file overrides apply to the interactive
    // flow.
    Prepared p = prepare(external, application, ".");
    const auto clock = util::clock();
    const double started = clock->now();
    std::optional<util::doc::Value> token;
    try {
      token = interactive(p.config, hint, setting().get().interactive_timeout_seconds, cancel);
    } catch (const AuthenticatorError& e) {
      log.info("Interactive token acquisition failed after {:.1f} s.", clock->now() - started);
      log_error_code(e.message());
      log.debug("{}", e.message());
      // Protocol failures become InvalidCredentialsError, which the outer handler logs before
      // returning none.
      throw InvalidCredentialsError("The user authenticator reported a runtime error.");
    }
    if (!token) return std::nullopt;
    if (token->as_map().contains(KEY_ERROR)) {
      log.debug("{}", text_field(*token, std::string(KEY_ERROR)));
      throw InvalidCredentialsError("The user authenticator reported an error.");
    }
    if (!is_signed_in(*token)) throw InvalidCredentialsError("The user authenticator reported no error and no sign-in.");
    // Only a token with neither an error nor a missing access token reaches the cache.
    p.cache.modify([&](TokenCache& cache) { cache.put(account_of(*token, p.config)); });
    return token;
  } catch (const InvalidCredentialsError& e) {
    log.error("{}", e.message());
  } catch (const std::exception& e) {
    log.error("Failed to authenticate.");
    // The cause is what the user can mend (no browser launcher, no connection), so it is shown.
    log.warning("{}", e.what());
  }
  return std::nullopt;
}

bool sign_out(bool external, const AccountPredicate& predicate, const std::filesystem::path& config_path,
              Application application) {
  Prepared p = prepare(external, application, config_path);
  bool removed = false;
  // Removes only the first account the predicate accepts; the result reports whether one was
  // removed.
  p.cache.modify([&](TokenCache& cache) {
    auto& accounts = cache.accounts();
    const auto it = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const CachedAccount& a) { return predicate(a.account_map()); });
    if (it == accounts.end()) return;
    accounts.erase(it);
    removed = true;
  });
  return removed;
}

}  // namespace revoziz::auth
