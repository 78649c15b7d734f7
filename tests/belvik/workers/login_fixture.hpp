// The login worker's surroundings: a secret store in memory, sign-in settings with dummy client
// ids and a cache folder of the test's own, the settings store emptied for each test, and a
// saved user whose texts no log or stored form may show.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QSettings>

#include "belvik/gui/constants.hpp"
#include "revoziz/auth/crypto.hpp"
#include "revoziz/auth/json.hpp"
#include "revoziz/auth/oidc_peer.hpp"
#include "revoziz/auth/secret_store.hpp"
#include "revoziz/auth/sign_in.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/user_platform/userinfo.hpp"
#include "support/log_capture.hpp"
#include "work_thread.hpp"

namespace belvik::workers::testing {

namespace up = revoziz::user_platform;
namespace doc = revoziz::util::doc;

inline const std::string ACCESS_TOKEN = "saved-access-token-5d1e";
inline const std::string REFRESH_TOKEN = "saved-refresh-token-08b7";

class LoginWorkerTest : public ::testing::Test {
 protected:
  LoginWorkerTest() { clear_store(); }
  ~LoginWorkerTest() override {
    work_.reset();
    clear_store();
  }

  WorkThread& start() {
    work_.reset();
    work_ = std::make_unique<WorkThread>();
    return *work_;
  }

  // A signed-in user of the identity provider, activated `days_ago` days (less an hour) ago.
  static up::UserInfo user(int days_ago, bool azure = true) {
    doc::Map claims{{"user_name", "grace@partner.test"},
                    {"name", "Grace Hopper"},
                    {"family_name", "Hopper"},
                    {"email", "grace@partner.test"},
                    {"roles", doc::Array{"application.belvik:user", "application.belvik.level:30",
                                         "application.tunebench:user", "application.tunebench.level:30"}}};
    if (azure) claims.push_back("azure", true);
    return up::UserInfo(doc::Value(std::move(claims)), ACCESS_TOKEN, REFRESH_TOKEN,
                        revoziz::util::local_now() - std::chrono::days(days_ago) + std::chrono::hours(1));
  }

  static std::unique_ptr<QSettings> store() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromUtf8(gui::FILENAME_SETTINGS.data()));
  }
  static QString group() { return QString::fromUtf8(up::STORE_LOCAL_KEY.data()); }
  static void clear_store() {
    auto s = store();
    s->clear();
    s->sync();
  }
  static QStringList store_keys() {
    auto s = store();
    s->beginGroup(group());
    return s->allKeys();
  }
  static QVariant store_value() { return store()->value(group() + "/user"); }
  static void store_text(const std::string& text) {
    auto s = store();
    s->setValue(group() + "/user", QString::fromStdString(text));
    s->sync();
  }
  // The record as an older program kept it: plain JSON.
  static void store_plain(const doc::Value& record) { store_text(revoziz::auth::to_json_text(record)); }
  // A record sealed under a key that the secret store does not hold.
  static void store_sealed_elsewhere() {
    const std::string json = revoziz::auth::to_json_text(up::serialize_save(user(1)).to_doc());
    const revoziz::Bytes key = revoziz::auth::random_bytes(revoziz::auth::AES_KEY_SIZE);
    const std::string_view associated = "belvik saved user record USER_3";
    store_text("sealed1:" + revoziz::auth::base64url_encode(revoziz::auth::seal(
                                key, {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()},
                                {reinterpret_cast<const std::uint8_t*>(associated.data()), associated.size()})));
  }

  // No token and no claim text of the saved user in any of the texts.
  static void expect_no_secret(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
      for (const auto& secret : {ACCESS_TOKEN, REFRESH_TOKEN, std::string("Grace Hopper"), std::string("grace@partner.test")}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in: " << text;
      }
    }
  }

  static revoziz::auth::SignInSettings dummy_sign_in(const std::filesystem::path& cache) {
    revoziz::auth::SignInSettings s;
    s.client_ids = {{revoziz::auth::Application::Belvik, revoziz::auth::testing::BELVIK_CLIENT},
                    {revoziz::auth::Application::Tunebench, revoziz::auth::testing::TUNEBENCH_CLIENT}};
    s.internal_client_id = revoziz::auth::testing::INTERNAL_CLIENT;
    s.external_authority = "https://127.0.0.1:9/";
    s.internal_authority = "https://127.0.0.1:9/internal";
    s.email_domains = {"example.test"};
    s.cache_folder = cache;
    return s;
  }

  revoziz::testing::TempFolder folder_;
  std::shared_ptr<revoziz::auth::testing::MemorySecretStore> secrets_ =
      std::make_shared<revoziz::auth::testing::MemorySecretStore>();
  revoziz::auth::ScopedSecretStore scoped_secrets_{secrets_};
  revoziz::auth::ScopedSignInSettings sign_in_{dummy_sign_in(folder_.path() / "identity")};
  revoziz::testing::LogCapture log_{"belvik", revoziz::util::logging::DEBUG};
  std::unique_ptr<WorkThread> work_;
};

}  // namespace belvik::workers::testing
