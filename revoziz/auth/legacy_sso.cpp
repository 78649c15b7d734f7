/*
 * Talks to the legacy OAuth 2.0 token endpoint. post_token sends a grant with HTTP Basic client
 * credentials and sorts out the transport outcome. refresh_token and request_user_oauth2 then map
 * the status and the body's error code to the program's exceptions, and build a UserInfo from a
 * good answer. The server's settings live in one process-wide setting read at each call, so
 * configure_legacy_sso or a ScopedLegacySsoSettings must come first. The id token's claims are
 * used as decoded, without a signature check.
 */
#include "revoziz/auth/legacy_sso.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/auth/browser.hpp"
#include "revoziz/auth/json.hpp"
#include "revoziz/auth/jwt.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::auth::legacy {

namespace {

auto& log = util::logging::module_logger("revoziz.net.auth.legacy");

// A function-local static is built on first use, so the setting exists before any other
// initialiser can ask for it.
util::ProcessSetting<LegacySsoSettings>& setting() {
  static util::ProcessSetting<LegacySsoSettings> s;
  return s;
}

// RFC 6749 section 2.3.1: the pair is form-encoded before it is joined and base64-encoded.
std::string basic_authorization(const LegacySsoSettings& s) {
  const std::string pair = net::percent_encode(s.client_id) + ":" + net::percent_encode(s.client_secret);
  return "Basic " +
         util::to_base64(ByteView(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

std::string_view body_text(const net::HttpResponse& r) {
  return {reinterpret_cast<const char*>(r.body.data()), r.body.size()};
}

// A copy of an error document fit for a log line: token fields blanked, the text capped.
std::string loggable_json(util::doc::Value body) {
  // The body arrives by value, so blanking every key that contains "token", such as access_token
  // or refresh_token, leaves the caller's value intact.
  for (auto& e : body.as_map()) {
    if (e.key.is_text() && e.key.as_text().find("token") != std::string::npos) e.value = "<removed>";
  }
  return loggable(util::doc::repr(body, 500));
}

struct Answer {
  net::HttpResponse response;
  // The body as a JSON object, or null when it is not one.
  util::doc::Value json;
};

Answer post_token(const LegacySsoSettings& s, const net::FormFields& fields, std::string_view no_answer) {
  Answer a;
  a.response = net::http_post_form(s.base_address + std::string(TOKEN_PATH), fields, {{"Authorization", basic_authorization(s)}});
  const net::HttpOutcome o = a.response.outcome;
  // No answer at all becomes a ConnectionError with the caller's wording; the transport detail
  // goes only to the debug log.
  if (o == net::HttpOutcome::connection || o == net::HttpOutcome::timeout) {
    log.debug("Token request failed: {}", loggable(a.response.detail));
    throw builtin::ConnectionError(std::string(no_answer));
  }
  if (o == net::HttpOutcome::too_large) throw NetworkError("Unknown network error");
  // The body is parsed whatever the status, since error answers carry a JSON error code; a null
  // value marks a body that is no object.
  try {
    a.json = parse_json_object(body_text(a.response), "The token response");
  } catch (const InvalidFormatError&) {
    a.json = util::doc::Value();
  }
  return a;
}

// Only the error code counts, and only at 400 or 401; a 500 carrying invalid_grant is not taken
// for an expired session.
bool expired_grant(const Answer& a) {
  return (a.response.status == 400 || a.response.status == 401) && !a.json.is_null() &&
         text_field(a.json, "error") == "invalid_grant";
}

}  // namespace

void configure_legacy_sso(const LegacySsoSettings& settings) { setting().set(settings); }
LegacySsoSettings configured_legacy_sso() { return setting().get(); }
ScopedLegacySsoSettings::ScopedLegacySsoSettings(const LegacySsoSettings& settings)
    : scope_(setting(), settings) {}

user_platform::UserInfo user_from_token_response(const util::doc::Value& response,
                                                 std::string_view previous_refresh_token) {
  const std::string id_token = text_field(response, "id_token");
  if (id_token.empty()) throw InvalidFormatError("The token response holds no id token.");
  std::string refresh = text_field(response, "refresh_token");
  // An answer without a new refresh token keeps the old one, so the user can be renewed again
  // later.
  if (refresh.empty()) refresh = std::string(previous_refresh_token);
  // jwt_claims only decodes the payload: an id token that does not decode throws
  // InvalidFormatError, and its signature is not checked.
  return user_platform::UserInfo(jwt_claims(id_token), text_field(response, "access_token"),
                                 std::move(refresh));
}

user_platform::UserInfo refresh_token(const user_platform::AbstractUserInfo& user) {
  const LegacySsoSettings s = setting().get();
  // A user with no refresh token sends an empty one, which leaves the answer to the server.
  const std::string previous = user.refresh_token().value_or("");
  const Answer a = post_token(s, {{"grant_type", "refresh_token"}, {"refresh_token", previous}},
                              "Failed login into server");
  if (a.response.outcome == net::HttpOutcome::ok) {
    if (a.json.is_null()) throw InvalidFormatError("The token response is not a JSON object.");
    return user_from_token_response(a.json, previous);
  }
  // Failures are sorted in order. A failure body that is no JSON is logged, capped, and ends as
  // NetworkError. Next, invalid_grant at 400 or 401 ends as UnauthorizedError. Any other error
  // document is logged with its token fields blanked.
  if (a.json.is_null()) {
    log.error("Unable to parse the following response from refresh grant (Expecting json format): {}",
              loggable(body_text(a.response)));
    throw NetworkError("Unknown network error");
  }
  if (expired_grant(a)) throw UnauthorizedError("Session expired");
  log.error("Refresh token error. Unknwon response: {}.", loggable_json(a.json));
  throw NetworkError("Unknown network error");
}

user_platform::UserInfo request_user_oauth2(std::string_view username, std::string_view password) {
  const LegacySsoSettings s = setting().get();
  std::string scope;
  // The scopes are joined with single spaces: "openid email profile permission.tunebench".
  for (const auto sc : SCOPES) {
    if (!scope.empty()) scope += ' ';
    scope += sc;
  }
  const Answer a = post_token(s,
                              {{"grant_type", "password"},
                               {"username", std::string(username)},
                               {"password", std::string(password)},
                               {"scope", scope}},
                              "Failed log in to server");
  if (a.response.outcome == net::HttpOutcome::ok) {
    // A success answer without an access token counts as bad credentials, not as a network fault.
    if (a.json.is_null() || text_field(a.json, "access_token").empty()) {
      throw InvalidCredentialsError("The server granted no session.");
    }
    return user_from_token_response(a.json, "");
  }
  // text_field yields an empty text for a null body, so a non-JSON failure falls through to
  // NetworkError; invalid_grant or invalid_client in a JSON body both become wrong credentials.
  if (expired_grant(a) || text_field(a.json, "error") == "invalid_client") {
    throw InvalidCredentialsError("Invalid user name or password.");
  }
  if (!a.json.is_null()) log.error("Password grant error: {}.", loggable_json(a.json));
  throw NetworkError("Unknown network error");
}

void browse_pwd_reset() {
  // Reads the process setting at call time, so it opens the page of whichever server is configured
  // then.
  open_in_browser(setting().get().base_address + std::string(PASSWORD_REMINDER_PATH));
}

}  // namespace revoziz::auth::legacy
