/*
 * Signs the user in, keeps a signed-in user's record across runs and restores it on start.
 * do_login runs an interactive sign-in and builds a UserInfo from the token's roles and claims.
 * announce then emits that user, saves it sealed and unlocks the GUI. do_guest_login sets a guest
 * that is never saved. load_state reads the store entry and opens the sealed or plain record. It
 * then renews the token offline or through the legacy refresh, and either announces the user or
 * signs out. A mutex guards cancelled_ and cancel_, so that cancel_sign_in can reach a sign-in in
 * progress.
 */
#include "belvik/workers/login_worker.hpp"

#include <exception>
#include <sstream>
#include <utility>
#include <vector>

#include <QJsonDocument>
#include <QSettings>
#include <QVariant>

#include "belvik/gui/constants.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/json.hpp"
#include "revoziz/auth/legacy_sso.hpp"
#include "revoziz/auth/oidc_client.hpp"
#include "revoziz/auth/secret_store.hpp"
#include "revoziz/net/user/access_level.hpp"
#include "revoziz/user_platform/userinfo.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace belvik::workers {

namespace {

namespace auth = revoziz::auth;
namespace up = revoziz::user_platform;
namespace doc = revoziz::util::doc;

revoziz::util::logging::Logger& log() {
  static auto& logger = revoziz::util::logging::module_logger("belvik.workers.login");
  return logger;
}

constexpr const char* NOT_AUTHORIZED = "User not authenticated or not authorized.";
constexpr const char* DEFAULT_ROLE = "App.Generic.Access.Level_1";
constexpr const char* USER_KEY = "user";

// The protected form of the record in the settings store: this prefix, then the base64url
// AES-256-GCM seal of the record's JSON under a key kept in the secret store.
constexpr std::string_view SEALED_PREFIX = "sealed1:";
const std::string RECORD_KEY_NAME = "user-record-key";
// Bound into each seal as associated data, so a record opens only with this same text; changing it
// makes existing sealed records fail to open.
constexpr std::string_view RECORD_ASSOCIATED = "belvik saved user record USER_3";

revoziz::ByteView bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::unique_ptr<QSettings> open_store() {
  // Native format at user scope under the settings file name; each call opens a new store object,
  // and writers call sync themselves.
  auto store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QString::fromUtf8(gui::FILENAME_SETTINGS.data(),
                                                             gui::FILENAME_SETTINGS.size()));
  return store;
}

// The record key from the secret store, made on first use; none without a working store.
std::optional<revoziz::Bytes> record_key(bool create) {
  const auto store = auth::secret_store();
  if (!store) return std::nullopt;
  try {
    // A stored key of the wrong size counts as absent; with create it is replaced by a fresh
    // random key, after which records sealed under the old key cannot be opened.
    if (auto key = store->lookup(RECORD_KEY_NAME); key && key->size() == auth::AES_KEY_SIZE) return key;
    if (!create) return std::nullopt;
    revoziz::Bytes fresh = auth::random_bytes(auth::AES_KEY_SIZE);
    store->store(RECORD_KEY_NAME, fresh);
    return fresh;
  } catch (const revoziz::builtin::OSError& e) {
    log().info("The secret store failed: {}", e.message());
    return std::nullopt;
  }
}

// Logs a record that could not be read: the message at INFO, the causes at DEBUG, one entry per
// line. The messages name kinds and keys, never the record's texts.
void note_serialisation_error(const std::exception& e) {
  log().info("Error in user-data serialization. Logging out.");
  // describe_error gives the kind and the chain of messages one per line; each line becomes its
  // own DEBUG entry.
  std::istringstream lines(describe_error(e));
  for (std::string line; std::getline(lines, line);) log().debug("{}", line);
}

std::string token_text(const doc::Value& token, std::string_view key) {
  return token.is_map() ? auth::text_field(token, key) : std::string();
}

std::string claim_text(const doc::Value& token, auth::KeyPath path) {
  const doc::Value* v = auth::token_value(token, path);
  return v != nullptr && v->is_text() ? v->as_text() : std::string();
}

std::vector<std::string> token_roles(const doc::Value& token) {
  std::vector<std::string> roles;
  // A token without a roles array gets DEFAULT_ROLE alone; an array keeps only its text entries
  // and may end up empty.
  if (const doc::Value* v = auth::token_value(token, auth::KEYS_TOKEN_ROLES); v != nullptr && v->is_array()) {
    for (const auto& role : v->as_array()) {
      if (role.is_text()) roles.push_back(role.as_text());
    }
  } else {
    roles.emplace_back(DEFAULT_ROLE);
  }
  return roles;
}

// What the deployment lacks for signing in with that configuration; empty when nothing.
std::string missing_sign_in(const auth::SignInSettings& s, bool external, auth::Application app) {
  // Checked in order, so only the first gap is named: an external sign-in with a client id but no
  // external authority gives "external authority".
  if (external) {
    const auto it = s.client_ids.find(app);
    if (it == s.client_ids.end() || it->second.empty()) {
      return app == auth::Application::Belvik ? "client id for Belvik" : "client id for Tunebench";
    }
    if (s.external_authority.empty()) return "external authority";
    return {};
  }
  if (s.internal_client_id.empty()) return "internal client id";
  if (s.internal_authority.empty()) return "internal authority";
  return {};
}

QString user_group() { return QString::fromUtf8(up::STORE_LOCAL_KEY.data(), up::STORE_LOCAL_KEY.size()); }

// Removes a record kept in the clear (it holds a refresh token); a sealed one stays.
void remove_plain_record(QSettings& store) {
  const QString key = user_group() + "/" + USER_KEY;
  const QVariant value = store.value(key);
  if (!value.isValid() || value.isNull()) return;
  // Only a non-map value whose text starts with the sealed prefix is kept; a map or any other text
  // is removed, and an absent value leaves the store untouched.
  if (value.typeId() != QMetaType::QVariantMap && value.toString().startsWith(QLatin1String(SEALED_PREFIX.data(), static_cast<qsizetype>(SEALED_PREFIX.size())))) return;
  store.remove(key);
  store.sync();
  log().info("The saved user record in plain form is removed.");
}

// The record read from the store's value: the sealed form, or a plain one (a map, or its JSON).
up::UserRecord read_record(const QVariant& value) {
  std::string json;
  // A map value is turned into compact JSON so that every form reaches the same parse_json_object
  // call.
  if (value.typeId() == QMetaType::QVariantMap) {
    json = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact).toStdString();
  } else {
    const std::string stored = value.toString().toStdString();
    if (stored.starts_with(SEALED_PREFIX)) {
      const auto key = record_key(false);
      // record_key(false) never makes a key here: a missing key makes the read throw instead of
      // opening with a new key.
      if (!key) throw revoziz::InvalidFormatError("The record's key is not in the secret store.");
      const revoziz::Bytes sealed = auth::base64url_decode(std::string_view(stored).substr(SEALED_PREFIX.size()));
      const revoziz::Bytes plain = auth::open_sealed(*key, sealed, bytes_of(RECORD_ASSOCIATED));
      json.assign(plain.begin(), plain.end());
    } else {
      json = stored;
    }
  }
  return up::UserRecord::from_doc(auth::parse_json_object(json, "The saved user record"));
}

}  // namespace

LoginWorker::LoginWorker(BaseMainWorker& main_worker, std::string client_id)
    : BaseCommonWorker(main_worker), client_id_(std::move(client_id)) {}

auth::Application LoginWorker::client_application() const {
  // Any other client id, including an empty one, selects Tunebench.
  return client_id_ == "SW0650-50" ? auth::Application::Belvik : auth::Application::Tunebench;
}

void LoginWorker::cancel_sign_in() {
  std::lock_guard lock(cancel_mutex_);
  cancelled_ = true;
  // A sign-in that has not published its flag yet sees cancelled_ and returns no token; one
  // already running is told through its flag.
  if (cancel_) cancel_->cancel();
}

void LoginWorker::do_guest_login() {
  guarded(log(), [this] {
    // A guest does not pass through announce, so it is never saved and the work lock is not
    // touched.
    user = std::make_shared<up::GuestUserInfo>();
    Q_EMIT user_fields_(to_qstring(user->get_display_name()), to_qstring(user->access_level_name()), user->days_left());
    Q_EMIT user_(user);
    main.emit_feedback("Login success");
    Q_EMIT guest_state_();
  });
}

void LoginWorker::do_login(const QString& email) {
  // login emits state_work_on_ itself; if it throws after that, guarded unlocks the GUI.
  guarded(log(), [this, &email] { login(email); });
}

std::optional<doc::Value> LoginWorker::sign_in_interactively(const std::string& account) {
  const bool external = auth::is_user_external(account);
  const std::string missing = missing_sign_in(auth::configured_sign_in(), external, client_application());
  // An incomplete deployment counts as a failed sign-in: login reports NOT_AUTHORIZED and unlocks.
  if (!missing.empty()) {
    log().warning("Sign-in is not configured: the deployment names no {}.", missing);
    return std::nullopt;
  }
  std::shared_ptr<auth::CancelFlag> flag;
  {
    std::lock_guard lock(cancel_mutex_);
    if (cancelled_) return std::nullopt;
    // The flag is published under the lock before the blocking call, so cancel_sign_in can reach
    // it while sign_in_online runs.
    cancel_ = flag = std::make_shared<auth::CancelFlag>();
  }
  auto token = auth::sign_in_online(external, account, client_application(), flag.get());
  // The flag is dropped under the lock once the call returns, so a later cancel does not touch a
  // finished sign-in.
  std::lock_guard lock(cancel_mutex_);
  cancel_.reset();
  return token;
}

void LoginWorker::login(const QString& email) {
  Q_EMIT main.state_work_on_();
  main.emit_feedback("Logging in");
  log().info("Authenticating interactively. Please check your web browser.");

  // A user already held in memory signs in again under their own username; otherwise the typed
  // e-mail is used, trimmed.
  const std::string account = user ? user->username() : email.trimmed().toStdString();
  const auto token = sign_in_interactively(account);
  // Getting no token and getting a token that is not signed in are reported the same way.
  if (!token || !auth::is_signed_in(*token)) {
    main.emit_feedback(NOT_AUTHORIZED, gui::STATUS::FAIL);
    Q_EMIT main.state_work_off_();
    return;
  }
  log().info("Authenticated interactively.");

  const std::vector<std::string> roles = token_roles(*token);
  // The levels become role claims of the form "application.belvik.level:N"; level 2 becomes
  // "application.belvik.level:2".
  const int belvik_level = revoziz::net::user::highest_belvik_access_level(roles);
  const int tn_level = revoziz::net::user::highest_tn_access_level(roles);
  doc::Map claims;
  claims.push_back("roles", doc::Array{
                                "application.belvik:user",
                                "application.belvik.level:" + std::to_string(belvik_level),
                                "application.tunebench:user",
                                "application.tunebench.level:" + std::to_string(tn_level),
                            });
  claims.push_back("name", claim_text(*token, auth::KEYS_TOKEN_REALNAME));
  claims.push_back("user_name", claim_text(*token, auth::KEYS_TOKEN_ACCOUNTNAME));
  claims.push_back("family_name", claim_text(*token, {"id_token_claims", "family_name"}));
  claims.push_back("email", claim_text(*token, auth::KEYS_TOKEN_EMAIL));
  claims.push_back("azure", true);
  announce(std::make_shared<up::UserInfo>(doc::Value(std::move(claims)), token_text(*token, auth::KEY_TOKEN),
                                          token_text(*token, "refresh_token")));
}

void LoginWorker::announce(UserPtr signed_in) {
  user = std::move(signed_in);
  Q_EMIT user_(user);
  Q_EMIT user_fields_(to_qstring(user->get_display_name()), to_qstring(user->access_level_name()), user->days_left());
  main.emit_feedback("Login success");
  // A failed save goes through save_state's own guard, so the user stays signed in for this run
  // and the signals below still follow.
  save_state();
  Q_EMIT main.state_work_off_();
  Q_EMIT login_state_();
}

void LoginWorker::do_logout() {
  guarded(log(), [this] {
    user.reset();
    // The whole store group is removed, sealed or plain; the record key in the secret store is
    // kept.
    delete_saved_user();
    Q_EMIT logout_state_();
    Q_EMIT user_fields_("", "", 0);
  });
}

void LoginWorker::delete_saved_user() {
  log().debug("Deleting local record of user status.");
  auto store = open_store();
  store->remove(user_group());
  store->sync();
}

void LoginWorker::save_state() {
  guarded(log(), [this] {
    const auto* signed_in = dynamic_cast<const up::UserInfo*>(user.get());
    if (signed_in == nullptr || signed_in->is_guest()) return;
    const std::string json = auth::to_json_text(up::serialize_save(*signed_in).to_doc());
    auto store = open_store();
    const auto key = record_key(true);
    if (!key) {
      // Never in the clear: without a secret store the user stays signed in for this run only,
      // and a plain record that an earlier version left goes.
      log().info("No secret store: the signed-in user is not saved.");
      remove_plain_record(*store);
      return;
    }
    const std::string sealed =
        std::string(SEALED_PREFIX) + auth::base64url_encode(auth::seal(*key, bytes_of(json), bytes_of(RECORD_ASSOCIATED)));
    store->beginGroup(user_group());
    store->setValue(USER_KEY, QString::fromStdString(sealed));
    store->endGroup();
    store->sync();
    log().debug("Saved worker state to {}.", store->fileName().toStdString());
  });
}

void LoginWorker::load_state() {
  guarded(log(), [this] { restore(); });
}

void LoginWorker::restore() {
  auto sign_out = [this] {
    user.reset();
    delete_saved_user();
    Q_EMIT logout_state_();
    Q_EMIT user_fields_("", "", 0);
  };

  auto store = open_store();
  log().debug("Loading worker state from {}.", store->fileName().toStdString());
  const QVariant value = store->value(user_group() + "/" + USER_KEY);
  // Even without a saved record the sign-out runs, so a start with no user still gets
  // logout_state_ and empty user fields.
  if (!value.isValid() || value.isNull()) return sign_out();

  std::shared_ptr<up::UserInfo> loaded;
  try {
    loaded = std::make_shared<up::UserInfo>(up::serialize_load(read_record(value)));
  } catch (const revoziz::CorruptUserHashError&) {
    log().info("Loaded user has corrupt SHA256.");
  } catch (const revoziz::RenewalIsNeededError&) {
    log().info("Loaded user needs renewal.");
  } catch (const std::exception& e) {
    note_serialisation_error(e);
  }
  if (!loaded) return sign_out();

  // renewed starts as the loaded user. When no cached account matches, or when a connection,
  // network or authenticator error is caught, the loaded record is announced as it was.
  UserPtr renewed = loaded;
  try {
    // is_azure_user chooses between the legacy refresh and an offline sign-in with a cached
    // account.
    if (!loaded->is_azure_user()) {
      renewed = std::make_shared<up::UserInfo>(auth::legacy::refresh_token(*loaded));
    } else {
      const std::string name = loaded->username();
      const bool external = auth::is_user_external(name);
      // Searches the offline accounts for one whose username field equals the saved username.
      const auto account = auth::identify_account_offline(
          external,
          [&name](const doc::Value& a) { return a.is_map() && auth::text_field(a, "username") == name; }, ".",
          client_application());
      if (account) {
        const auto token = auth::sign_in_offline(external, *account, ".", client_application());
        // A missing token becomes UnauthorizedError, so it takes the sign-out path below.
        if (!token || !auth::is_signed_in(*token)) throw revoziz::UnauthorizedError("No token for the account.");
        log().debug("Got token offline using latest account name.");
        // The id token and the refresh token come from the saved record; only the token under
        // KEY_TOKEN is new.
        renewed = std::make_shared<up::UserInfo>(loaded->id_token(), token_text(*token, auth::KEY_TOKEN),
                                                 loaded->refresh_token().value_or(""));
      }
    }
  } catch (const revoziz::builtin::ConnectionError&) {
    log().info("Could not authenticate to server(s).");
  } catch (const revoziz::UnauthorizedError&) {
    log().info("Stored refresh token timed out, logging out.");
    // Only an unauthorized renewal signs the user out; the other caught errors keep the loaded
    // user.
    renewed.reset();
  } catch (const revoziz::NetworkError&) {
    log().error("Unable to authorize with refresh token.");
  } catch (const auth::AuthenticatorError& e) {
    log().error("Unable to authorize with refresh token.");
    log().debug("{}", e.message());
  } catch (...) {
    // Anything else (a deployment without this user's configuration, a sign-in cache that
    // cannot be used): signed out, so that the window is usable; the guard reports the error.
    sign_out();
    // Rethrown after the sign-out so that guarded logs it and shows the unexpected-error phrase.
    throw;
  }
  if (!renewed) return sign_out();
  announce(std::move(renewed));
}

}  // namespace belvik::workers
