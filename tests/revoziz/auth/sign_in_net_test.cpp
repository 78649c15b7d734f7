// Interactive and silent sign-in against a local OpenID Connect provider (oauth2-mock-server
// over HTTPS behind a strict wrapper), with a test function as the browser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "revoziz/auth/oidc_peer.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/oidc_client.hpp"
#include "revoziz/auth/token_cache.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/doc/read.hpp"
#include "support/log_capture.hpp"

namespace revoziz::auth {
namespace {

using namespace testing;
using util::logging::DEBUG;
using util::logging::ERROR;
using util::logging::INFO;
using util::logging::WARNING;

// Sent as the login hint and expected back as the account name; it is also something no cache file
// may show.
const std::string HINT = "ada.lovelace@partner.test";

// Gives an empty string for a missing or non-text entry, so comparisons stay defined when a token
// lacks the key.
std::string text_of(const util::doc::Value& map, const char* key) {
  const util::doc::Value* v = map.as_map().find(key);
  return v != nullptr && v->is_text() ? v->as_text() : std::string();
}

class SignIn : public ::testing::Test {
 protected:
  // The initialisers follow the declaration order, which the language uses anyway: the peer needs
  // the folder, the HTTP and sign-in settings come from the peer, the scoped store takes the
  // memory store, and the browser takes the cancel flag.
  SignIn()
      : peer_(folder_.path()),
        http_(peer_.http()),
        settings_(peer_.sign_in()),
        store_(std::make_shared<MemorySecretStore>()),
        secrets_(store_),
        browser_(peer_.ca_file(), &cancel_) {}

  // Installs the test browser as opener, runs an interactive sign-in with HINT and joins the
  // browser while the opener is still installed, so the browser has finished before it is removed.
  std::optional<util::doc::Value> interactive(const BrowserScript& script = {}) {
    ScopedBrowser opener(browser_.opener(script));
    auto token = sign_in_online(true, HINT, Application::Belvik, &cancel_);
    browser_.join();
    return token;
  }

  // An account without a username never matches.
  static AccountPredicate by_username(const std::string& name) {
    return [name](const util::doc::Value& account) {
      const util::doc::Value* u = account.as_map().find("username");
      return u != nullptr && u->as_text() == name;
    };
  }

  // The cache file is named after the client id, in an identity folder under the test folder.
  std::filesystem::path cache_file() const {
    return folder_.path() / "identity" / (BELVIK_CLIENT + ".json");
  }

  // Every text that the provider and the flow handed around and no log may show.
  std::vector<std::string> secrets(const std::vector<util::doc::Value>& tokens) const {
    std::vector<std::string> out;
    // Each line of the provider's grants log is read as a JSON form; every code, code verifier and
    // refresh token sent to the provider counts as a secret.
    std::istringstream grants(peer_.file("grants.log"));
    for (std::string line; std::getline(grants, line);) {
      const util::doc::Value form = util::doc::from_json(line);
      for (const auto key : {"code", "code_verifier", "refresh_token"}) {
        if (const auto* v = form.as_map().find(key)) out.push_back(v->as_text());
      }
    }
    for (const auto& t : tokens) {
      for (const auto key : {"access_token", "refresh_token", "id_token"}) {
        if (const auto* v = t.as_map().find(key)) out.push_back(v->as_text());
      }
    }
    for (const auto& url : browser_.visited) {
      const std::size_t at = url.find("code_challenge=");
      // 15 is the length of "code_challenge=" and 43 the length of an unpadded base64url S256
      // challenge.
      if (at != std::string::npos) out.push_back(url.substr(at + 15, 43));
    }
    // The location of the authorization answer counts as a secret too.
    if (!browser_.authorization.location.empty()) out.push_back(browser_.authorization.location);
    return out;
  }

  static void expect_absent(const std::vector<std::string>& logged, const std::vector<std::string>& secrets) {
    for (const auto& line : logged) {
      for (const auto& s : secrets) {
        // Short strings are skipped: an empty value would be found at position 0 of every line,
        // and a few characters could turn up by chance.
        if (s.size() >= 8) {
          EXPECT_EQ(line.find(s), std::string::npos) << "a secret in: " << line;
        }
      }
    }
  }

  revoziz::testing::TempFolder folder_;
  OidcPeer peer_;
  net::ScopedHttpSettings http_;
  ScopedSignInSettings settings_;
  // Kept as a typed pointer so tests can overwrite the cache key in the store directly.
  std::shared_ptr<MemorySecretStore> store_;
  ScopedSecretStore secrets_;
  CancelFlag cancel_;
  TestBrowser browser_;
};

TEST_F(SignIn, InteractiveSignInChecksTheTokenAndCachesItSealed) {
  revoziz::testing::LogCapture log("revoziz");
  // Nothing is cached before the first interactive sign-in.
  EXPECT_FALSE(identify_account_offline(true, by_username(HINT), ".", Application::Belvik));
  const auto token = interactive();
  ASSERT_TRUE(token);
  EXPECT_TRUE(is_signed_in(*token));
  EXPECT_EQ(token_value(*token, KEYS_TOKEN_ACCOUNTNAME)->as_text(), HINT);
  EXPECT_EQ(token_value(*token, KEYS_TOKEN_AUD)->as_text(), BELVIK_CLIENT);
  // The test account is expected to carry two roles.
  EXPECT_EQ(token_value(*token, KEYS_TOKEN_ROLES)->as_array().size(), 2u);
  // One authorize request and one token request for the whole flow.
  EXPECT_EQ(peer_.stats(), R"({"authorize":1,"token":1})");
  EXPECT_TRUE(log.has(DEBUG, "Waiting for Azure AD to authenticate user."));
  EXPECT_TRUE(log.has(DEBUG, "Saving authentication state."));
  // The address asked for everything the flow relies on, the hint percent-encoded.
  const std::string& url = browser_.visited.at(0);
  // The '@' of the hint appears as %40, and the redirect goes to a listener on the loopback
  // address at some port.
  EXPECT_NE(url.find("login_hint=ada.lovelace%40partner.test"), std::string::npos) << url;
  EXPECT_NE(url.find("scope=.default%20openid%20profile%20offline_access"), std::string::npos) << url;
  EXPECT_NE(url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << url;
  EXPECT_EQ(browser_.callbacks.at(0).status, 200);
  EXPECT_EQ(browser_.callbacks.at(0).body, "Sign-in finished. You can close this tab.\n");

  // The cache file exists for the user alone and shows no token.
  struct stat st {};
  // stat returns 0 on success; only the permission bits are compared, read and write for the owner
  // alone.
  ASSERT_EQ(::stat(cache_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string sealed = peer_.file("identity/" + BELVIK_CLIENT + ".json");
  // The sealed file is checked against every secret of the flow and against the account name, so
  // it hides who signed in as well.
  std::vector<std::string> hidden = secrets({*token});
  hidden.push_back(HINT);
  expect_absent({sealed}, hidden);

  // The same sealed file gives the account back after the sign-in.
  const auto account = identify_account_offline(true, by_username(HINT), ".", Application::Belvik);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->as_map().find("username")->as_text(), HINT);
  expect_absent(log.messages(), secrets({*token}));
}

TEST_F(SignIn, TwoSilentSignInsFollowARotatingRefreshToken) {
  revoziz::testing::LogCapture log("revoziz");
  const auto first = interactive();
  ASSERT_TRUE(first);
  // Starts the chain with the interactive token; each silent token must carry a refresh token
  // other than the one before it.
  std::vector<util::doc::Value> tokens{*first};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto account = identify_account_offline(true, by_username(HINT), ".", Application::Belvik);
    ASSERT_TRUE(account);
    const auto token = sign_in_offline(true, *account, ".", Application::Belvik);
    ASSERT_TRUE(token);
    EXPECT_EQ(token_value(*token, KEYS_TOKEN_ACCOUNTNAME)->as_text(), HINT);
    EXPECT_NE(text_of(*token, "refresh_token"), text_of(tokens.back(), "refresh_token"));
    tokens.push_back(*token);
  }
  // Each refresh token served once: the cache kept the rotated one every time.
  EXPECT_EQ(peer_.stats(), R"({"authorize":1,"token":3})");
  expect_absent(log.messages(), secrets(tokens));
}

TEST_F(SignIn, DamagedCacheCountsAsEmptyUntilTheNextInteractiveSignIn) {
  // Both damages run in turn, and each iteration starts with an interactive sign-in, so the cache
  // is sound just before it is damaged.
  for (const bool truncated : {true, false}) {
    SCOPED_TRACE(truncated ? "truncated" : "undecryptable");
    ASSERT_TRUE(interactive());
    if (truncated) {
      // A truncated file and a file sealed under another key are the two damages tried.
      std::filesystem::resize_file(cache_file(), 20);
    } else {
      // The file stays intact, but the key now in the store is not the one it was sealed with.
      store_->store("token-cache-key", random_bytes(AES_KEY_SIZE));
    }
    revoziz::testing::LogCapture log("revoziz");
    EXPECT_FALSE(identify_account_offline(true, by_username(HINT), ".", Application::Belvik));
    // Only the start of the warning is fixed; it names the file that was refused.
    EXPECT_TRUE(log.has_prefix(WARNING, "The sign-in cache " + cache_file().string() + " cannot be used"));
    // The next interactive sign-in writes a sound cache again, and the account is found at once.
    const auto token = interactive();
    ASSERT_TRUE(token);
    EXPECT_TRUE(identify_account_offline(true, by_username(HINT), ".", Application::Belvik));
    expect_absent(log.messages(), secrets({*token}));
  }
}

TEST_F(SignIn, AccountsAreFoundOnlyWhenOneMatchesAndSignOutRemovesThem) {
  // The second sign-in uses another hint, so two accounts end up in the same cache file.
  ASSERT_TRUE(interactive());
  ScopedBrowser opener(browser_.opener({}));
  ASSERT_TRUE(sign_in_online(true, "grace@partner.test", Application::Belvik, &cancel_));
  browser_.join();
  revoziz::testing::LogCapture log("revoziz");
  const auto anyone = [](const util::doc::Value&) { return true; };
  // A predicate that matches both accounts finds none: more than one match counts as no match, and
  // the debug line gives the count.
  EXPECT_FALSE(identify_account_offline(true, anyone, ".", Application::Belvik));
  EXPECT_TRUE(log.has(DEBUG, "2 accounts identifiers cached."));
  EXPECT_TRUE(sign_out(true, by_username(HINT), ".", Application::Belvik));
  // A second removal returns false because the account is already gone.
  EXPECT_FALSE(sign_out(true, by_username(HINT), ".", Application::Belvik));
  // With one account left, the catch-all predicate now finds exactly that one.
  const auto left = identify_account_offline(true, anyone, ".", Application::Belvik);
  ASSERT_TRUE(left);
  EXPECT_EQ(text_of(*left, "username"), "grace@partner.test");
  // Another application's cache is another file.
  EXPECT_FALSE(identify_account_offline(true, anyone, ".", Application::Tunebench));
}

// A store whose service refuses every write (a keyring the user keeps locked).
class FailingSecretStore final : public SecretStore {
 public:
  // Lookups find nothing and every write throws, so no cache key can ever be kept.
  std::optional<Bytes> lookup(const std::string&) override { return std::nullopt; }
  void store(const std::string&, ByteView) override { throw builtin::OSError("The secret store failed: locked"); }
};

TEST_F(SignIn, WithoutWorkingSecretStoreTheCacheStaysInMemory) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing store" : "no store");
    // A null store is the second way of having no secret store.
    ScopedSecretStore store(failing ? std::make_shared<FailingSecretStore>() : nullptr);
    // Cleared before and after each iteration, so an account held in memory by the previous run
    // cannot satisfy the checks.
    clear_memory_caches();
    revoziz::testing::LogCapture log("revoziz");
    ASSERT_TRUE(interactive());
    EXPECT_TRUE(log.has(INFO, "No secret store is available: the sign-in cache is kept in memory until the program ends."));
    // No file is written: the cache lives only in the process.
    EXPECT_FALSE(std::filesystem::exists(cache_file()));
    const auto account = identify_account_offline(true, by_username(HINT), ".", Application::Belvik);
    ASSERT_TRUE(account);
    // The in-memory cache serves a silent sign-in as well.
    EXPECT_TRUE(sign_in_offline(true, *account, ".", Application::Belvik));
    clear_memory_caches();
  }
}

TEST_F(SignIn, CallbacksThatAreNotTheAnswerLeaveTheWaitRunning) {
  struct Case {
    const char* name;
    BrowserScript script;
    bool signed_in;
    std::vector<long> statuses;
  };
  // Favicon and POST requests get 404 and 405 while the wait goes on; a second callback after the
  // answer records status 0; a forged or empty state gets 400 and the sign-in ends as cancelled.
  const std::vector<Case> cases = {
      {"favicon and POST first", {.favicon_first = true, .post_first = true}, true, {404, 405, 200}},
      {"second callback", {.second_callback = true}, true, {200, 0}},
      {"wrong state", {.state = std::string("forged")}, false, {400}},
      {"missing state", {.state = std::string()}, false, {400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    revoziz::testing::LogCapture log("revoziz");
    CancelFlag cancel;
    // Each case has its own browser and cancel flag, so callbacks of one case never show up in the
    // next.
    TestBrowser browser(peer_.ca_file(), &cancel);
    std::optional<util::doc::Value> token;
    {
      ScopedBrowser opener(browser.opener(c.script));
      token = sign_in_online(true, HINT, Application::Belvik, &cancel);
      browser.join();
    }
    EXPECT_EQ(token.has_value(), c.signed_in);
    std::vector<long> statuses;
    for (const auto& f : browser.callbacks) {
      statuses.push_back(f.status);
      if (f.connected) {
        // An answer page sent to a connected callback never repeats the state.
        EXPECT_EQ(f.body.find("state"), std::string::npos);
      }
    }
    EXPECT_EQ(statuses, c.statuses);
    if (!c.signed_in) {
      EXPECT_TRUE(log.has(INFO, "The sign-in was cancelled."));
    }
    // The browser here is the case's own, not browser_, so its authorization location is added by
    // hand.
    std::vector<std::string> hidden = secrets(token ? std::vector<util::doc::Value>{*token} : std::vector<util::doc::Value>{});
    hidden.push_back(browser.authorization.location);
    expect_absent(log.messages(), hidden);
  }
  // The forged and missing states never reached the token endpoint.
  EXPECT_EQ(peer_.stats(), R"({"authorize":4,"token":2})");
}

TEST_F(SignIn, NoCallbackWithinTheTimeOutCostsNoRealTime) {
  // A copy of the peer's settings with the timeout raised to 300 seconds.
  SignInSettings s = peer_.sign_in();
  s.interactive_timeout_seconds = 300;
  ScopedSignInSettings scoped(s);
  // Under the manual clock the 300 s wait elapses without real waiting; the real-time check below
  // allows up to 60 s.
  util::ScopedClock clock(std::make_shared<util::ManualClock>());
  revoziz::testing::LogCapture log("revoziz");
  const auto started = std::chrono::steady_clock::now();
  // The silent script never sends a callback, so only the timeout ends the wait.
  EXPECT_FALSE(interactive({.silent = true}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_TRUE(log.has(INFO, "No answer of the browser sign-in within 300 s."));
  // A timeout is logged at INFO, never as an error.
  EXPECT_TRUE(log.messages(ERROR).empty());
}

TEST_F(SignIn, ABrowserThatCannotStartIsNamedAtWarning) {
  // No opener of the test's own: the flow looks for xdg-open on a PATH that has none.
  ScopedBrowser opener(nullptr);
  const revoziz::testing::TempFolder empty;
  // PATH points at an empty folder, so no program can be found on it.
  const revoziz::testing::ScopedEnv path("PATH", empty.path().c_str());
  revoziz::testing::LogCapture log("revoziz");
  EXPECT_FALSE(sign_in_online(true, HINT, Application::Belvik, &cancel_));
  // Exactly one error and one warning, the warning naming the missing program.
  EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{"Failed to authenticate."});
  EXPECT_EQ(log.messages(WARNING), std::vector<std::string>{"Program not found: xdg-open"});
  EXPECT_EQ(peer_.stats(), R"({"authorize":0,"token":0})");
}

// An authority that the provider does not serve, or one that nothing answers at: the log names
// the address that was asked and what came back, so that a wrong tenant path shows as such.
TEST_F(SignIn, AFailedDiscoveryNamesItsAddressAndStatus) {
  struct Case {
    const char* name;
    std::string authority;
    std::string failure;  // what follows the address in the warning
    bool prefix;
  };
  // A port on which nothing answers, as closed_port gives it.
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port());
  const std::vector<Case> cases = {
      {"unknown tenant", peer_.authority() + "/unknown-tenant", " failed: HTTP status 404.", false},
      {"no connection", closed, " failed: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignInSettings s = peer_.sign_in();
    // Only the authority changes; the rest of the peer's settings stay.
    s.external_authority = c.authority;
    ScopedSignInSettings scoped(s);
    revoziz::testing::LogCapture log("revoziz");
    EXPECT_FALSE(interactive());
    EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{"The user authenticator reported a runtime error."});
    // The discovery address is the authority with /.well-known/openid-configuration appended.
    const std::string expected = "The provider's metadata at " + c.authority + "/.well-known/openid-configuration" + c.failure;
    const auto warnings = log.messages(WARNING);
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    // Without a connection there is no HTTP status, and the text after "failed: " comes from the
    // transport, so only the prefix is fixed.
    if (c.prefix) {
      EXPECT_TRUE(warnings[0].starts_with(expected)) << warnings[0];
      EXPECT_EQ(warnings[0].find("HTTP status"), std::string::npos) << warnings[0];
    } else {
      EXPECT_EQ(warnings[0], expected);
    }
    // With no tokens, only the grants log and the browser's records supply the secrets.
    expect_absent(log.messages(), secrets({}));
  }
  // The browser was never sent anywhere.
  EXPECT_TRUE(browser_.visited.empty());
  EXPECT_EQ(peer_.stats(), R"({"authorize":0,"token":0})");
}

TEST_F(SignIn, RefusedTokensAndProviderErrorsGiveNoToken) {
  struct Case {
    const char* mode;
    const char* logged;
  };
  const std::string runtime = "The user authenticator reported a runtime error.";
  // The first eight modes serve a bad token or answer and fail at runtime, deny and token_error
  // are errors reported by the provider, and no_access_token reports neither an error nor a
  // sign-in.
  for (const Case& c : {Case{"wrong_aud", runtime.c_str()}, Case{"wrong_iss", runtime.c_str()},
                        Case{"wrong_nonce", runtime.c_str()}, Case{"expired", runtime.c_str()},
                        Case{"alg_none", runtime.c_str()},
                        // Issuers are compared exactly: a trailing "/" names another one.
                        Case{"iss_slash", runtime.c_str()}, Case{"issuer_slash", runtime.c_str()},
                        Case{"token_form", runtime.c_str()},
                        Case{"deny", "The user authenticator reported an error."},
                        Case{"token_error", "The user authenticator reported an error."},
                        Case{"no_access_token", "The user authenticator reported no error and no sign-in."}}) {
    SCOPED_TRACE(c.mode);
    // set_mode changes how the peer answers the sign-ins that follow.
    peer_.set_mode(c.mode);
    revoziz::testing::LogCapture log("revoziz");
    EXPECT_FALSE(interactive());
    EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{c.logged});
    // A refused token never reaches the cache file.
    EXPECT_FALSE(std::filesystem::exists(cache_file()));
    if (std::string(c.mode) == "deny") {
      EXPECT_TRUE(log.has(DEBUG, "access_denied"));
      ASSERT_FALSE(browser_.callbacks.empty());
      // After a denial the user still gets the finished page.
      EXPECT_EQ(browser_.callbacks.back().body, "Sign-in finished. You can close this tab.\n");
    }
    // Comparing a const char* with a std::string compares their contents.
    if (c.logged == runtime) {
      EXPECT_TRUE(log.has_prefix(INFO, "Interactive token acquisition failed after "));
    }
    if (std::string(c.mode) == "token_form") {
      // A form-encoded answer holds its tokens in the clear: only its size and type are told.
      const auto debug = log.messages(DEBUG);
      EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& line) {
        return line.starts_with("Token endpoint answered status 200 with ") &&
               line.ends_with(" bytes that are no JSON object (content type application/x-www-form-urlencoded).");
      }));
      for (const auto& line : log.messages()) {
        EXPECT_EQ(line.find("access_token"), std::string::npos) << line;
        EXPECT_EQ(line.find("eyJ"), std::string::npos) << line;
      }
    }
    // Every mode's log is checked for '<' as well as for the secrets.
    for (const auto& line : log.messages()) {
      EXPECT_EQ(line.find('<'), std::string::npos) << line;
    }
    expect_absent(log.messages(), secrets({}));
  }
}

TEST_F(SignIn, ProviderAnswersAreReadUpToOneMebibyte) {
  struct Case {
    const char* mode;
    std::size_t bytes;
    bool signed_in;
  };
  // 1 MiB is 1048576 bytes: an answer padded to exactly that size is read, one byte more fails the
  // sign-in.
  const std::size_t cap = std::size_t{1} << 20;
  for (const Case& c : {Case{"pad_discovery", cap, true}, Case{"pad_discovery", cap + 1, false},
                        Case{"pad_jwks", cap + 1, false}, Case{"pad_token", cap, true},
                        Case{"pad_token", cap + 1, false}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.bytes));
    // The pad size goes into the mode string as a second parameter.
    peer_.set_mode(std::string(c.mode) + "&pad=" + std::to_string(c.bytes));
    revoziz::testing::LogCapture log("revoziz");
    EXPECT_EQ(interactive().has_value(), c.signed_in);
    if (!c.signed_in) {
      EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{"The user authenticator reported a runtime error."});
    }
  }
}

TEST_F(SignIn, RefreshedIdTokenMustRenewTheSameSignIn) {
  struct Case {
    const char* mode;
    bool renewed;
  };
  // Normal: the refreshed id token carries no nonce, which is allowed.
  for (const Case& c : {Case{"normal", true}, Case{"refresh_same_nonce", true}, Case{"refresh_sub", false},
                        Case{"refresh_aud", false}, Case{"refresh_nonce", false}, Case{"iss_slash", false}}) {
    // Each case starts with a normal interactive sign-in, so every refresh has a fresh cached
    // account; only the refresh runs under the case's mode.
    SCOPED_TRACE(c.mode);
    peer_.set_mode("normal");
    const auto first = interactive();
    ASSERT_TRUE(first);
    const auto account = identify_account_offline(true, by_username(HINT), ".", Application::Belvik);
    ASSERT_TRUE(account);
    // The sealed file is kept to compare with after the refresh.
    const std::string sealed = peer_.file("identity/" + BELVIK_CLIENT + ".json");
    peer_.set_mode(c.mode);
    if (c.renewed) {
      const auto token = sign_in_offline(true, *account, ".", Application::Belvik);
      ASSERT_TRUE(token);
      // The refreshed id token names the same subject as the first sign-in.
      EXPECT_EQ(*token_value(*token, {"id_token_claims", "sub"}), *token_value(*first, {"id_token_claims", "sub"}));
      // A successful refresh rewrites the cache file.
      EXPECT_NE(peer_.file("identity/" + BELVIK_CLIENT + ".json"), sealed);
    } else {
      EXPECT_THROW((void)sign_in_offline(true, *account, ".", Application::Belvik), AuthenticatorError);
      // The old entry stays: the file was not written, and no other user came into it.
      EXPECT_EQ(peer_.file("identity/" + BELVIK_CLIENT + ".json"), sealed);
      // Back to normal so the cache checks below run under the usual mode.
      peer_.set_mode("normal");
      EXPECT_TRUE(identify_account_offline(true, by_username(HINT), ".", Application::Belvik));
      // The refused refresh added no account of another user.
      EXPECT_FALSE(identify_account_offline(true, by_username("mallory@example.test"), ".", Application::Belvik));
    }
  }
}

TEST_F(SignIn, ConfigurationFileMovesSignInOnlyToANamedAuthority) {
  const auto config = folder_.path() / "sign-in.json";
  // std::ofstream truncates the file each time it opens, so the second write replaces this
  // configuration.
  std::ofstream(config) << R"({"authority": "https://evil.test/tenant", "scope": ["a"]})";
  // A configuration naming an authority other than the peer's makes the lookup throw.
  EXPECT_THROW((void)identify_account_offline(true, by_username(HINT), config, Application::Belvik),
               builtin::ValueError);
  // The peer's own authority with a trailing slash is accepted, and a scope given as a single
  // string becomes a one-element list.
  std::ofstream(config) << R"({"authority": ")" << peer_.authority() << R"(/", "scope": "User.Read"})";
  const Config c = client_config(true, Application::Belvik, config);
  EXPECT_EQ(c.client_id, BELVIK_CLIENT);
  EXPECT_EQ(c.scope, std::vector<std::string>{"User.Read"});
  // The requested scope is the configured one followed by openid, profile and offline_access,
  // separated by spaces.
  EXPECT_EQ(requested_scope(c), "User.Read openid profile offline_access");
}

}  // namespace
}  // namespace revoziz::auth
