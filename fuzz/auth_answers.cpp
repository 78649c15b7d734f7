// Fuzz target: what the identity providers and the sign-in cache hand to the sign-in code. The
// first byte chooses the input:
//   0  the OpenID discovery document;
//   1  an id token (its length in the next two bytes) and the provider's key set (the rest);
//   2  the claims of an id token (JSON), signed here with the key the provider publishes, so
//      that the checks after the signature are reached;
//   3  a token endpoint's answer to a code exchange or a refresh (a byte for the status and the
//      grant, then the body);
//   4  the sign-in cache file: the rest sealed as the cache seals it, or as it stands;
//   5  the legacy server's answer to a refresh (a byte for the status, then the body).
// In texts "{issuer}", "{now}" and "{nonce}" stand for the local provider's address, the time
// and the sign-in's nonce; "{id_token}" in a token answer for a good id token. Every request goes
// over HTTPS to a local peer that answers from the input. Refusals must be the library's errors.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/https_peer.hpp"
#include "fuzz/quiet_logs.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/json.hpp"
#include "revoziz/auth/legacy_sso.hpp"
#include "revoziz/auth/oidc_client.hpp"
#include "revoziz/auth/secret_store.hpp"
#include "revoziz/auth/token_cache.hpp"
#include "revoziz/user_platform/userinfo.hpp"
#include "tests/revoziz/auth/memory_secret_store.hpp"
#include "tests/revoziz/temp_folder.hpp"

namespace {

namespace auth = revoziz::auth;
using revoziz::Bytes;
using revoziz::ByteView;
using revoziz::fuzz::HttpsPeer;

constexpr const char* CLIENT = "belvik-fuzz-client";
constexpr const char* CACHE_CLIENT = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr const char* NONCE = "n0";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string filled(std::string text, const std::string& nonce = NONCE) {
  replace_all(text, "{issuer}", HttpsPeer::instance().base());
  replace_all(text, "{now}", std::to_string(now()));
  replace_all(text, "{nonce}", nonce);
  return text;
}

// The provider's one RSA key: it signs tokens here and is published in its key set.
class Signer {
 public:
  Signer() : key_(EVP_RSA_gen(2048), EVP_PKEY_free) {
    if (!key_) std::abort();
  }
  std::string jwks() const {
    return "{\"keys\":[{\"kty\":\"RSA\",\"kid\":\"k1\",\"alg\":\"RS256\",\"use\":\"sig\",\"n\":\"" + param("n") +
           "\",\"e\":\"" + param("e") + "\"}]}";
  }
  std::string token(const std::string& claims) const {
    const std::string input = auth::base64url_encode(bytes_of("{\"alg\":\"RS256\",\"kid\":\"k1\",\"typ\":\"JWT\"}")) +
                              "." + auth::base64url_encode(bytes_of(claims));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
      std::abort();
    }
    Bytes sig(size);
    if (EVP_DigestSign(ctx.get(), sig.data(), &size, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) != 1) {
      std::abort();
    }
    sig.resize(size);
    return input + "." + auth::base64url_encode(sig);
  }

 private:
  std::string param(const char* name) const {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), name, &bn) != 1) std::abort();
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return auth::base64url_encode(out);
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

const Signer& signer() {
  static const Signer s;
  return s;
}

auth::ProviderMetadata provider() {
  const std::string base = HttpsPeer::instance().base();
  return {base, base + "/authorize", base + "/token", base + "/jwks"};
}

std::string good_claims(const std::string& nonce) {
  return filled("{\"iss\":\"{issuer}\",\"aud\":\"" + std::string(CLIENT) +
                    "\",\"sub\":\"user\",\"preferred_username\":\"user\",\"iat\":{now},\"exp\":" +
                    std::to_string(now() + 3600) + ",\"nonce\":\"{nonce}\"}",
                nonce);
}

int status_of(std::uint8_t b) {
  constexpr int statuses[] = {200, 400, 401, 403, 500, 302};
  return statuses[b % 6];
}

// The answers of the provider: `body` at `path`, the key set at /jwks.
void serve(std::string path, int status, std::string body, std::string jwks) {
  HttpsPeer::instance().set_handler([=](const std::string&, const std::string& target, const std::string&) {
    if (target == path) return HttpsPeer::Answer{status, body};
    if (target == "/jwks") return HttpsPeer::Answer{200, jwks};
    return HttpsPeer::Answer{404, "", "text/plain"};
  });
}

void cache_file(std::uint8_t how, ByteView content) {
  static const revoziz::testing::TempFolder folder;
  static auth::ScopedSecretStore store([] {
    auto secrets = std::make_shared<auth::testing::MemorySecretStore>();
    secrets->store("token-cache-key", Bytes(32, 0x5A));
    return secrets;
  }());
  auth::clear_memory_caches();
  auth::TokenCache cache(folder.path(), CACHE_CLIENT);
  // The cache's own form: a magic text, then AES-GCM over the text with the magic and the
  // client id as associated data.
  Bytes file = bytes_of("RVZTC1");
  if (how % 2 == 0) {
    const Bytes sealed = auth::seal(Bytes(32, 0x5A), content, bytes_of(std::string("RVZTC1") + cache.file().stem().string()));
    file.insert(file.end(), sealed.begin(), sealed.end());
  } else {
    file.assign(content.begin(), content.end());
  }
  std::ofstream(cache.file(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  cache.load();
  const std::size_t count = cache.accounts().size();
  for (const auto& a : cache.accounts()) (void)a.account_map();
  cache.save();
  cache.load();
  // What was read is stored and read back alike.
  if (cache.accounts().size() != count) std::abort();
}

void legacy(std::uint8_t how, ByteView body) {
  static auth::legacy::ScopedLegacySsoSettings settings({HttpsPeer::instance().base(), "legacy-client", "dummy"});
  serve(std::string(auth::legacy::TOKEN_PATH), status_of(how), text_of(body), "");
  const revoziz::user_platform::GuestUserInfo guest;
  (void)auth::legacy::refresh_token(guest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  revoziz::fuzz::quiet_logs();
  static revoziz::net::ScopedHttpSettings http(HttpsPeer::instance().http_settings());
  if (size < 2 || size > 64 * 1024) return 0;
  const ByteView rest(data + 2, size - 2);
  try {
    switch (data[0] % 6) {
      case 0: {
        serve("/.well-known/openid-configuration", 200, filled(text_of(ByteView(data + 1, size - 1))), "");
        (void)auth::discover(HttpsPeer::instance().base());
        break;
      }
      case 1: {
        if (size < 3) return 0;
        const ByteView body(data + 3, size - 3);
        const std::size_t k = std::min<std::size_t>(body.size(), (std::size_t{data[1]} << 8) | data[2]);
        serve("", 200, "", text_of(body.subspan(k)));
        (void)auth::verify_id_token(provider(), CLIENT, text_of(body.first(k)),
                                    data[0] / 6 % 2 ? std::optional<std::string>(NONCE) : std::nullopt);
        break;
      }
      case 2: {
        serve("", 200, "", signer().jwks());
        const std::string token = signer().token(filled(text_of(ByteView(data + 1, size - 1))));
        (void)auth::verify_id_token(provider(), CLIENT, token, std::optional<std::string>(NONCE));
        break;
      }
      case 3: {
        const auto request = auth::new_authorization_request("http://127.0.0.1:1/");
        std::string body = filled(text_of(rest), request.nonce);
        replace_all(body, "{id_token}", signer().token(good_claims(request.nonce)));
        serve("/token", status_of(data[1] & 0x7F), body, signer().jwks());
        if (data[1] & 0x80) {
          // The token it renews is the one "{id_token}" stands for.
          (void)auth::refresh_grant(provider(), CLIENT, "dummy-refresh", "openid",
                                    auth::parse_json_object(good_claims(request.nonce), "claims"));
        } else {
          (void)auth::exchange_code(provider(), CLIENT, "dummy-code", request);
        }
        break;
      }
      case 4: cache_file(data[1], rest); break;
      default: legacy(data[1], rest); break;
    }
  } catch (const revoziz::Error&) {
  }
  return 0;
}
