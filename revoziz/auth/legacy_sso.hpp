// Renewal of users saved in the era of the organisation's own OAuth 2.0 single-sign-on server:
// the refresh-token grant at its token endpoint yields a new id token and so a new user.
//
// Follows RFC 6749 where the old client did not: only a 2xx answer is a token (a redirect is
// not parsed), `invalid_grant` at 400 or 401 means the session expired, an answer without a new
// refresh token keeps the old one, and the form and the basic-authentication pair are
// percent-encoded. The client secret is a deployment setting of a public client; it and every
// token stay out of logs and messages.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "revoziz/user_platform/userinfo.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/process_setting.hpp"

namespace revoziz::auth::legacy {

// Deployment settings of the legacy server; none is built in.
struct LegacySsoSettings {
  // "https://host[:port]" without a trailing slash.
  std::string base_address;
  std::string client_id;
  std::string client_secret;
};

void configure_legacy_sso(const LegacySsoSettings& settings);
LegacySsoSettings configured_legacy_sso();

class ScopedLegacySsoSettings {
 public:
  explicit ScopedLegacySsoSettings(const LegacySsoSettings& settings);

 private:
  util::ScopedSetting<LegacySsoSettings> scope_;
};

inline constexpr std::string_view TOKEN_PATH = "/oxauth/restv1/token";
inline constexpr std::string_view INTROSPECTION_PATH = "/oxauth/restv1/introspection";
inline constexpr std::string_view PASSWORD_REMINDER_PATH = "/identity/person/passwordReminder.htm";

// The scopes of the password grant.
inline constexpr std::array<std::string_view, 4> SCOPES{"openid", "email", "profile",
                                                        "permission.tunebench"};

// Renews a legacy user with the refresh-token grant.
// builtin::ConnectionError "Failed login into server": no answer (no connection, a time-out).
// UnauthorizedError "Session expired": 400 or 401 with error "invalid_grant".
// NetworkError "Unknown network error": any other status, or a body that is no JSON object.
// InvalidFormatError: a 2xx answer whose id token does not decode.
user_platform::UserInfo refresh_token(const user_platform::AbstractUserInfo& user);

// The resource-owner password grant (not used by the program).
// InvalidCredentialsError: no session, no token or an invalid grant.
// builtin::ConnectionError "Failed log in to server": no answer.
// NetworkError: the server's invalid-client error and every other failure status.
user_platform::UserInfo request_user_oauth2(std::string_view username, std::string_view password);

// Opens the password-reminder page in the system web browser (not used by the program).
void browse_pwd_reset();

// The user of a token response: the id token's claims, its access token, its refresh token or
// else `previous_refresh_token`, activated now. InvalidFormatError when the response has no id
// token or it does not decode.
user_platform::UserInfo user_from_token_response(const util::doc::Value& response,
                                                 std::string_view previous_refresh_token);

}  // namespace revoziz::auth::legacy
