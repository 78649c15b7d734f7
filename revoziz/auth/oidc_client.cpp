/*
 * Runs the OpenID Connect authorization-code flow with PKCE for a public client. discover reads
 * and checks the provider's metadata, and new_authorization_request and authorization_url build
 * the browser request. exchange_code or refresh_grant post a form to the token endpoint through
 * token_answer, which keeps only known fields. token_answer hands any id token to verify_id_token,
 * which fetches the key set on each call and checks the signature, issuer, audience, times and
 * nonce. The ProviderMetadata from discover and the AuthorizationRequest made before the browser
 * step feed the later calls.
 */
#include "revoziz/auth/oidc_client.hpp"

#include <algorithm>
#include <utility>

#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/json.hpp"
#include "revoziz/auth/jwt.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::auth {

namespace {

auto& log = util::logging::module_logger("revoziz.net.auth.oidc");

std::string_view body_text(const net::HttpResponse& r) {
  return {reinterpret_cast<const char*>(r.body.data()), r.body.size()};
}

std::string without_trailing_slash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Whether both claim sets lack the claim or hold the same value for it.
bool same_claim(const util::doc::Value& a, const util::doc::Value& b, std::string_view key) {
  const util::doc::Value* x = a.as_map().find(key);
  const util::doc::Value* y = b.as_map().find(key);
  // Both absent counts as the same; one absent and one present does not.
  return x == nullptr ? y == nullptr : y != nullptr && *x == *y;
}

// OpenID Connect Core 12.2: a refreshed id token (`claims`) speaks of the same user to the same
// client as the one it renews (`renewed`), and a nonce it carries is the original's.
void check_renewal(const util::doc::Value& claims, const util::doc::Value& renewed) {
  // A refresh for a user with no stored claims cannot be checked, so it fails.
  if (!renewed.is_map()) throw AuthenticatorError("There is no id token to renew.");
  for (const auto key : {"iss", "sub", "aud"}) {
    if (!same_claim(claims, renewed, key)) {
      throw AuthenticatorError(std::string("The refreshed id token has another ") + key + " than the one it renews.");
    }
  }
  // The nonce is compared only when the refreshed token carries one; a refreshed token without a
  // nonce passes.
  if (claims.as_map().contains("nonce") && !same_claim(claims, renewed, "nonce")) {
    throw AuthenticatorError("The refreshed id token has another nonce than the one it renews.");
  }
}

bool unreachable(net::HttpOutcome outcome) { return outcome == net::HttpOutcome::connection || outcome == net::HttpOutcome::timeout; }

bool is_https(std::string_view url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

util::doc::Value get_json(const std::string& url, std::string_view what) {
  net::HttpResponse r;
  try {
    r = net::http_get(url, MAX_PROVIDER_ANSWER);
  } catch (const builtin::ValueError&) {
    throw AuthenticatorError(std::string(what) + " is not an HTTPS address.");
  }
  if (r.outcome != net::HttpOutcome::ok) {
    // The address and the status tell a wrong authority or tenant (a 404) from a provider that
    // cannot be reached; the address is the provider's own and holds no token.
    std::string failure = r.status != 0 ? "HTTP status " + std::to_string(r.status) : std::string();
    if (r.outcome != net::HttpOutcome::http_error) failure += (failure.empty() ? "" : ", ") + loggable(r.detail, 200);
    log.warning("{} at {} failed: {}.", what, loggable(url, 300), failure);
    const std::string message = std::string(what) + " cannot be fetched from the identity provider.";
    // Only a connection failure or a time-out becomes ProviderUnreachableError, which sets it
    // apart from a provider that answered wrongly.
    if (unreachable(r.outcome)) throw ProviderUnreachableError(message);
    throw AuthenticatorError(message);
  }
  try {
    return parse_json_object(body_text(r), what);
  } catch (const InvalidFormatError& e) {
    // The reader's message, such as "The provider's metadata is not a JSON object.", is kept.
    throw AuthenticatorError(e.message());
  }
}

// Unpadded base64url of n bytes has ceil(4n/3) characters: 32 bytes give 43 and 48 give 64.
std::string random_text(std::size_t bytes) { return base64url_encode(random_bytes(bytes)); }

// The PKCE S256 challenge: SHA-256 of the verifier's text, in unpadded base64url, so always 43
// characters.
std::string s256(std::string_view verifier) {
  return base64url_encode(sha256(ByteView(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size())));
}

std::optional<double> number_claim(const util::doc::Value& claims, std::string_view key) {
  const util::doc::Value* v = claims.as_map().find(key);
  if (v == nullptr) return std::nullopt;
  // Integers and reals both become seconds as a double. A missing time is left to the caller,
  // while a time of another type, such as a text, rejects the token.
  if (v->is_integer()) return v->is_large_unsigned() ? static_cast<double>(v->as_uint64()) : static_cast<double>(v->as_int64());
  if (v->is_real()) return v->as_real();
  throw AuthenticatorError("The id token has a time that is no number.");
}

bool audience_matches(const util::doc::Value& claims, const std::string& client_id) {
  const util::doc::Value* aud = claims.as_map().find("aud");
  if (aud == nullptr) return false;
  if (aud->is_text()) return aud->as_text() == client_id;
  // An array audience matches when any of its texts is the client id; any other type never
  // matches.
  if (!aud->is_array()) return false;
  return std::any_of(aud->as_array().begin(), aud->as_array().end(),
                     [&](const util::doc::Value& v) { return v.is_text() && v.as_text() == client_id; });
}

// The verified token map of a token endpoint answer; `renewed`, for a refresh grant, holds the
// claims of the id token it renews.
util::doc::Value token_answer(const ProviderMetadata& provider, const std::string& client_id, const net::FormFields& form,
                              const std::optional<std::string>& nonce, const util::doc::Value* renewed = nullptr) {
  net::HttpResponse r;
  try {
    r = net::http_post_form(provider.token_endpoint, form, {}, MAX_PROVIDER_ANSWER);
  } catch (const builtin::ValueError&) {
    throw AuthenticatorError("The token endpoint is not an HTTPS address.");
  }
  // An http_error outcome still goes on, because an RFC 6749 error answer is a 400 or 401 with a
  // JSON body.
  if (r.outcome != net::HttpOutcome::ok && r.outcome != net::HttpOutcome::http_error) {
    log.debug("Token request failed: {}", loggable(r.detail));
    if (unreachable(r.outcome)) throw ProviderUnreachableError("The identity provider cannot be reached.");
    throw AuthenticatorError("The identity provider cannot be reached.");
  }
  util::doc::Value answer;
  try {
    answer = parse_json_object(body_text(r), "The token answer");
  } catch (const InvalidFormatError&) {
    // Only its size and type: a form-encoded answer would show its tokens.
    log.debug("Token endpoint answered status {} with {} bytes that are no JSON object (content type {}).", r.status,
              r.body.size(), r.content_type.empty() ? "none" : loggable(r.content_type, 100));
    throw AuthenticatorError("The identity provider's token answer is not a JSON object.");
  }
  // An "error" key fails the answer even under a success status.
  if (r.outcome != net::HttpOutcome::ok || answer.as_map().contains("error")) {
    // RFC 6749 section 5.2: 400 (or 401) with an error code; the answer keeps only those.
    util::doc::Map error{{"error", text_field(answer, "error")}};
    // Without an error code, only the status is reported and the body is not echoed.
    if (std::as_const(error).find("error")->as_text().empty()) {
      throw AuthenticatorError("The identity provider failed with status " + std::to_string(r.status) + ".");
    }
    // The description passes through loggable, so a server's text cannot carry control characters
    // onward.
    error.push_back("error_description", loggable(text_field(answer, "error_description")));
    return util::doc::Value(std::move(error));
  }
  util::doc::Map token;
  // Only these texts are copied, so other fields of the answer never leave this function.
  for (const auto key : {"access_token", "refresh_token", "id_token", "token_type", "scope"}) {
    const std::string value = text_field(answer, key);
    if (!value.empty()) token.push_back(key, value);
  }
  // expires_in is kept only as an integer; a text or real value is dropped.
  if (const util::doc::Value* expires = std::as_const(answer).as_map().find("expires_in"); expires != nullptr && expires->is_integer()) {
    token.push_back("expires_in", *expires);
  }
  const std::string id_token = text_field(answer, "id_token");
  if (!id_token.empty()) {
    // For a code exchange the nonce is that of the request; for a refresh it is absent and the
    // renewal check takes its place.
    util::doc::Value claims = verify_id_token(provider, client_id, id_token, nonce);
    if (renewed != nullptr) check_renewal(claims, *renewed);
    token.push_back("id_token_claims", std::move(claims));
  } else if (nonce) {
    // A code exchange for the scope openid always yields an id token.
    throw AuthenticatorError("The identity provider sent no id token.");
  }
  return util::doc::Value(std::move(token));
}

}  // namespace

ProviderMetadata discover(const std::string& authority) {
  const std::string base = without_trailing_slash(authority);
  // The trailing slash is stripped only to build the metadata address.
  const util::doc::Value doc = get_json(base + "/.well-known/openid-configuration", "The provider's metadata");
  ProviderMetadata m{text_field(doc, "issuer"), text_field(doc, "authorization_endpoint"),
                     text_field(doc, "token_endpoint"), text_field(doc, "jwks_uri")};
  if (m.issuer != authority) {
    throw AuthenticatorError("The provider's metadata names another issuer.");
  }
  // Each of the three endpoints must be HTTPS; the issuer's own scheme is not tested.
  for (const auto* url : {&m.authorization_endpoint, &m.token_endpoint, &m.jwks_uri}) {
    if (!is_https(*url)) throw AuthenticatorError("The provider's metadata names an address that is not HTTPS.");
  }
  return m;
}

AuthorizationRequest new_authorization_request(std::string redirect_uri) {
  AuthorizationRequest r;
  // Each call draws fresh values; the same request must later reach exchange_code so its verifier
  // and nonce match the code.
  r.state = random_text(32);
  r.nonce = random_text(32);
  // 43 to 128 characters of the unreserved set (RFC 7636 section 4.1).
  r.code_verifier = random_text(48);
  r.redirect_uri = std::move(redirect_uri);
  return r;
}

std::string authorization_url(const ProviderMetadata& provider, const std::string& client_id,
                              const std::string& scope, const std::string& login_hint,
                              const AuthorizationRequest& request) {
  net::FormFields query{{"client_id", client_id},
                   {"response_type", "code"},
                   {"redirect_uri", request.redirect_uri},
                   {"response_mode", "query"},
                   {"scope", scope},
                   {"state", request.state},
                   {"nonce", request.nonce},
                   {"code_challenge", s256(request.code_verifier)},
                   {"code_challenge_method", "S256"},
                   {"login_hint", login_hint}};
  // An endpoint that already has a query gets the parameters after "&".
  const char join = provider.authorization_endpoint.find('?') == std::string::npos ? '?' : '&';
  return provider.authorization_endpoint + join + net::form_body(query);
}

util::doc::Value verify_id_token(const ProviderMetadata& provider, const std::string& client_id,
                                 const std::string& id_token, const std::optional<std::string>& nonce) {
  Jwt jwt;
  try {
    jwt = decode_jwt(id_token);
  } catch (const InvalidFormatError&) {
    throw AuthenticatorError("The id token cannot be decoded.");
  }
  // Any algorithm but RS256, including "none" or an HMAC one, is refused before a key is fetched.
  if (text_field(jwt.header, "alg") != "RS256") throw AuthenticatorError("The id token is not signed with RS256.");
  const std::string kid = text_field(jwt.header, "kid");
  // The key set is fetched for every token, so rotated keys are seen at once, at the cost of one
  // request per verification.
  const util::doc::Value jwks = get_json(provider.jwks_uri, "The provider's signing keys");
  const util::doc::Value* keys = jwks.as_map().find("keys");
  if (keys == nullptr || !keys->is_array()) throw AuthenticatorError("The provider's signing keys are no key list.");
  bool verified = false;
  bool found = false;
  for (const auto& key : keys->as_array()) {
    // Keys are filtered by type RSA, by kid when the token names one, and by an alg that is absent
    // or RS256; without a kid, every RSA key is tried in turn.
    if (text_field(key, "kty") != "RSA" || (!kid.empty() && text_field(key, "kid") != kid)) continue;
    const std::string alg = text_field(key, "alg");
    if (!alg.empty() && alg != "RS256") continue;
    found = true;
    try {
      verified = verify_rs256(text_field(key, "n"), text_field(key, "e"), jwt.signing_input, jwt.signature);
    } catch (const InvalidFormatError& e) {
      throw AuthenticatorError(e.message());
    }
    if (verified) break;
  }
  // found and verified tell "no usable key" apart from "a key was tried and the signature failed".
  if (!found) throw AuthenticatorError("No signing key of the provider matches the id token.");
  if (!verified) throw AuthenticatorError("The id token's signature is not valid.");
  const util::doc::Value& claims = jwt.claims;
  if (text_field(claims, "iss") != provider.issuer) {
    throw AuthenticatorError("The id token comes from another issuer.");
  }
  if (!audience_matches(claims, client_id)) throw AuthenticatorError("The id token is meant for another client.");
  // Seconds since the epoch, as a double, to compare with the numeric claims.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double skew = static_cast<double>(CLOCK_SKEW.count());
  const auto exp = number_claim(claims, "exp");
  // A token with no exp counts as expired. An exp up to CLOCK_SKEW seconds in the past is still
  // accepted, and nbf gets the same slack.
  if (!exp || now > *exp + skew) throw AuthenticatorError("The id token has expired.");
  if (const auto nbf = number_claim(claims, "nbf"); nbf && now + skew < *nbf) {
    throw AuthenticatorError("The id token is not valid yet.");
  }
  // Checked only when the caller passes a nonce; refresh_grant passes none.
  if (nonce && text_field(claims, "nonce") != *nonce) {
    throw AuthenticatorError("The id token answers another sign-in.");
  }
  return claims;
}

util::doc::Value exchange_code(const ProviderMetadata& provider, const std::string& client_id,
                               const std::string& code, const AuthorizationRequest& request) {
  // The client id goes in the form and no secret is sent; the code verifier ties the code to the
  // request that asked for it.
  return token_answer(provider, client_id,
                      {{"grant_type", "authorization_code"},
                       {"client_id", client_id},
                       {"code", code},
                       {"redirect_uri", request.redirect_uri},
                       {"code_verifier", request.code_verifier}},
                      request.nonce);
}

util::doc::Value refresh_grant(const ProviderMetadata& provider, const std::string& client_id,
                               const std::string& refresh_token, const std::string& scope,
                               const util::doc::Value& renewed_claims) {
  // The claims being renewed go along, so an id token in the answer must name the same issuer,
  // subject and audience.
  return token_answer(provider, client_id,
                      {{"grant_type", "refresh_token"},
                       {"client_id", client_id},
                       {"refresh_token", refresh_token},
                       {"scope", scope}},
                      std::nullopt, &renewed_claims);
}

}  // namespace revoziz::auth
