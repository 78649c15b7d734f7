// An OpenID Connect client for a desktop program (a public client): discovery, the
// authorization request with PKCE (S256), `state` and `nonce`, the code exchange, the refresh
// grant, and the id token checked before any of its claims is believed: RS256 only, signed by a
// key of the provider's published set, issuer, audience, time window and nonce.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::auth {

// A run-time failure of the identity client: the provider cannot be reached, answers what the
// protocol does not allow, or hands out a token that fails its checks. Its message names the
// failure, never a token or a code.
class AuthenticatorError : public RevozizException {
 public:
  explicit AuthenticatorError(std::string message) : RevozizException(std::move(message)) {}
};

// The identity provider cannot be reached (no connection, a time-out): a cause that may pass,
// which a caller tells from a refusal as the connection error it also is.
class ProviderUnreachableError : public AuthenticatorError, public builtin::ConnectionError {
 public:
  explicit ProviderUnreachableError(std::string message)
      : AuthenticatorError(message), builtin::ConnectionError(message) {}
};

// The largest answer read from the provider's discovery, key-set and token endpoints: each is
// a small JSON document.
inline constexpr std::uint64_t MAX_PROVIDER_ANSWER = std::uint64_t{1} << 20;

struct ProviderMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
};

// The provider's metadata from "<authority>/.well-known/openid-configuration"; every address
// in it must be HTTPS and the issuer must be the authority exactly (a trailing "/" makes
// another issuer).
ProviderMetadata discover(const std::string& authority);

struct AuthorizationRequest {
  std::string state;
  std::string nonce;
  std::string code_verifier;
  std::string redirect_uri;
};

// A fresh state, nonce and verifier for one sign-in.
AuthorizationRequest new_authorization_request(std::string redirect_uri);

// The address that starts the flow, every parameter percent-encoded (the login hint included).
std::string authorization_url(const ProviderMetadata& provider, const std::string& client_id,
                              const std::string& scope, const std::string& login_hint,
                              const AuthorizationRequest& request);

// How far clocks of the provider and of this computer may disagree.
inline constexpr std::chrono::seconds CLOCK_SKEW{60};

// The claims of a checked id token; AuthenticatorError when a check fails. `nonce`: the value
// the id token must carry; none for a refreshed id token, which need not carry one.
util::doc::Value verify_id_token(const ProviderMetadata& provider, const std::string& client_id,
                                 const std::string& id_token, const std::optional<std::string>& nonce);

// The token endpoint's answer as a token map: access_token, refresh_token, id_token,
// id_token_claims (checked), token_type, expires_in, scope; or, for an error the provider
// reports (RFC 6749 section 5.2), a map with `error` (and `error_description`).
util::doc::Value exchange_code(const ProviderMetadata& provider, const std::string& client_id,
                               const std::string& code, const AuthorizationRequest& request);
// The refresh grant; a refreshed id token is checked like the first, and must also renew
// `renewed_claims` (the claims of the id token it replaces): the same `iss`, `sub` and `aud`,
// and a `nonce`, when it carries one, equal to the original's. Without a new id token the
// answer has no id_token_claims.
util::doc::Value refresh_grant(const ProviderMetadata& provider, const std::string& client_id,
                               const std::string& refresh_token, const std::string& scope,
                               const util::doc::Value& renewed_claims);

}  // namespace revoziz::auth
