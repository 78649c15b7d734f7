// The sign-in cache under the desktop's secret store: libsecret against gnome-keyring in a
// private D-Bus session (run through with_keyring.sh), and a whole sign-in through it.
#include <gtest/gtest.h>

#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/oidc_peer.hpp"
#include "revoziz/auth/token_cache.hpp"
#include "revoziz/util/text.hpp"
#include "support/log_capture.hpp"

namespace revoziz::auth {
namespace {

using namespace testing;

TEST(SecretStore, KeepsTheCacheKeyForASignInAndItsSilentRenewal) {
  const std::shared_ptr<SecretStore> store = libsecret_store();
  // libsecret_store gives no store when no secret service answers, and without one the rest of the
  // test has nothing to run against.
  ASSERT_TRUE(store) << "no secret service: run this test through with_keyring.sh";
  revoziz::testing::LogCapture log("revoziz");

  const Bytes secret = random_bytes(32);
  // A name that was never stored yields an empty result, not an error.
  EXPECT_FALSE(store->lookup("revoziz-test-absent"));
  store->store("revoziz-test", secret);
  EXPECT_EQ(store->lookup("revoziz-test"), secret);

  revoziz::testing::TempFolder folder;
  OidcPeer peer(folder.path());
  net::ScopedHttpSettings http(peer.http());
  ScopedSignInSettings settings(peer.sign_in());
  // Installs the keyring-backed store for the sign-in calls below, so the cache key goes to
  // gnome-keyring instead of memory.
  ScopedSecretStore in_use(store);
  CancelFlag cancel;
  TestBrowser browser(peer.ca_file(), &cancel);
  // Declared outside the block so the token outlives the opener, which is removed only after the
  // browser has been joined.
  std::optional<util::doc::Value> token;
  {
    ScopedBrowser opener(browser.opener({}));
    token = sign_in_online(false, "", Application::Belvik, &cancel);
    browser.join();
  }
  ASSERT_TRUE(token);
  // The interactive sign-in left a cache key under this name, sized for AES.
  const auto key = store->lookup("token-cache-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), AES_KEY_SIZE);
  const std::string username = token_value(*token, KEYS_TOKEN_ACCOUNTNAME)->as_text();
  const auto account = identify_account_offline(
      false, [&](const util::doc::Value& a) { return a.as_map().find("username")->as_text() == username; }, ".",
      Application::Belvik);
  ASSERT_TRUE(account);
  // The silent renewal has to unseal the cache with the key just read back from the keyring.
  const std::optional<util::doc::Value> renewed = sign_in_offline(false, *account, ".", Application::Belvik);
  ASSERT_TRUE(renewed);

  // Each captured log line is checked for every token of both sign-ins, and for the cache key and
  // the test secret in base64.
  const std::string key_text = util::to_base64(*key);
  for (const auto& line : log.messages()) {
    for (const util::doc::Value* t : std::initializer_list<const util::doc::Value*>{&*token, &*renewed}) {
      for (const auto name : {"access_token", "refresh_token", "id_token"}) {
        EXPECT_EQ(line.find(t->as_map().find(name)->as_text()), std::string::npos) << line;
      }
    }
    EXPECT_EQ(line.find(key_text), std::string::npos) << line;
    EXPECT_EQ(line.find(util::to_base64(secret)), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace revoziz::auth
