// The login worker against local peers: interactive sign-in at the identity provider of
// tests/peers/oidc (a test function as the browser), the silent renewal of that user from the
// token cache at the next start, cancelling a sign-in that waits for the browser, and the
// renewal outcomes of a legacy user against a scripted stand-in of the old server.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/qt_environment.hpp"
#include "login_fixture.hpp"
#include "revoziz/auth/browser.hpp"
#include "revoziz/auth/legacy_sso.hpp"
#include "revoziz/auth/token_cache.hpp"
#include "revoziz/net/http.hpp"
#include "support/subprocess.hpp"

#include <QDeadlineTimer>

namespace belvik::workers {
namespace {

using gui::STATUS;
using revoziz::util::logging::DEBUG;
using revoziz::util::logging::ERROR;
using revoziz::util::logging::INFO;
using testing::LoginWorkerTest;
namespace auth = revoziz::auth;
namespace up = revoziz::user_platform;

// Runs the login worker against local network peers. A local identity provider with a test browser
// covers interactive sign-in, refusal and cancellation, and a closed port covers an unreachable
// provider during silent renewal. A Python script answers as the older sign-on server in several
// modes. LoginWorkerProvider wires the provider's HTTP settings, sign-in settings and browser into
// the fixture, while LoginWorkerLegacy starts the script and reads its two ports. Each test starts
// a fresh work thread with start(), then reads the worker's signals through QSignalSpy, its log
// through log_ and the saved record through the settings store.
const std::string EMAIL = "ada.lovelace@partner.test";

// Members are initialised in declaration order, and the peer comes first because the HTTP
// settings, sign-in settings and browser all take its files or configuration.
class LoginWorkerProvider : public LoginWorkerTest {
 protected:
  auth::testing::OidcPeer peer_{folder_.path()};
  revoziz::net::ScopedHttpSettings http_{peer_.http()};
  auth::ScopedSignInSettings provider_{peer_.sign_in()};
  // Given the peer's CA file so that the test browser can reach the provider.
  auth::testing::TestBrowser browser_{peer_.ca_file(), nullptr};
};

TEST_F(LoginWorkerProvider, InteractiveSignInAnnouncesSavesAndRenewsSilentlyAtTheNextStart) {
  {
    // For this scope, browser opening goes to the test browser with a default script, and with
    // that script the sign-in succeeds.
    auth::ScopedBrowser opener(browser_.opener({}));
    auto& work = start();
    QSignalSpy fields(&work.login(), &LoginWorker::user_fields_);
    QSignalSpy users(&work.login(), &LoginWorker::user_);
    QSignalSpy login(&work.login(), &LoginWorker::login_state_);
    work.run([&work] { work.login().do_login(QString::fromStdString(EMAIL)); });
    // Joining the browser before the checks makes sure its side of the sign-in has finished.
    browser_.join();
    EXPECT_EQ(work.phrases(), (std::vector<std::string>{"Logging in", "Login success"}));
    EXPECT_TRUE(log_.has(INFO, "Authenticating interactively. Please check your web browser."));
    EXPECT_TRUE(log_.has(INFO, "Authenticated interactively."));
    ASSERT_EQ(login.count(), 1);
    ASSERT_EQ(fields.count(), 1);
    // The first argument of user_fields_ is the display name taken from the provider's claims.
    EXPECT_EQ(fields.at(0).at(0).toString(), "Ada Tester");
    // Activated just now: 15 offline days less a moment, rounded down.
    EXPECT_EQ(fields.at(0).at(2).toInt(), 14);
    ASSERT_EQ(users.count(), 1);
    const auto user = users.at(0).at(0).value<UserPtr>();
    EXPECT_EQ(user->username(), EMAIL);
    EXPECT_TRUE(user->is_azure_user());
    EXPECT_TRUE(user->access_belvik());
    EXPECT_TRUE(user->access_tunebench());
    // The second argument is the access level name, checked against the user object rather than
    // against a fixed text.
    EXPECT_EQ(fields.at(0).at(1).toString().toStdString(), user->access_level_name());
    // The work lock is taken and given back once.
    EXPECT_EQ(work.work_on.count(), 1);
    EXPECT_EQ(work.work_off.count(), 1);

    // Saved sealed; no token or address in it or in the program's log.
    const std::string stored = store_value().toString().toStdString();
    // The sealed1: prefix marks a sealed record; a plain JSON record starts otherwise.
    EXPECT_TRUE(stored.starts_with("sealed1:"));
    // Every log message of the run is checked for both the address and the access token.
    for (const auto& text : log_.messages()) {
      EXPECT_EQ(text.find(EMAIL), std::string::npos) << text;
      EXPECT_EQ(text.find(user->access_token()), std::string::npos) << text;
    }
    EXPECT_EQ(stored.find(EMAIL), std::string::npos);
  }

  // The next start: the external user is renewed from the external configuration's cache.
  log_.clear();
  // A fresh work thread in the same fixture; the settings store and the token cache written in the
  // first block are still there.
  auto& work = start();
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  QSignalSpy users(&work.login(), &LoginWorker::user_);
  work.run([&work] { work.login().load_state(); });
  // The token is obtained without the browser, from the cached account.
  EXPECT_TRUE(log_.has(DEBUG, "Got token offline using latest account name."));
  ASSERT_EQ(login.count(), 1);
  ASSERT_EQ(users.count(), 1);
  EXPECT_FALSE(users.at(0).at(0).value<UserPtr>()->access_token().empty());
  // The interactive sign-in made the only authorize request, so this start's renewal needed no
  // browser.
  EXPECT_EQ(peer_.stats(), R"({"authorize":1,"token":2})");
}

TEST_F(LoginWorkerProvider, RefusedSignInShowsNotAuthorized) {
  // The peer refuses the authorisation.
  peer_.set_mode("deny");
  auth::ScopedBrowser opener(browser_.opener({}));
  auto& work = start();
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  work.run([&work] { work.login().do_login(QString::fromStdString(EMAIL)); });
  browser_.join();
  EXPECT_TRUE(work.shown("User not authenticated or not authorized.", STATUS::FAIL));
  EXPECT_EQ(login.count(), 0);
  // The lock taken for the attempt is given back even though the attempt fails.
  EXPECT_EQ(work.work_off.count(), 1);
  // A refused sign-in writes nothing to the settings store.
  EXPECT_TRUE(store_keys().isEmpty());
}

TEST_F(LoginWorkerProvider, CancellingASignInThatWaitsForTheBrowserEndsTheThreadAtOnce) {
  auth::testing::BrowserScript silent;
  // With a silent script the browser reaches the provider but never completes the sign-in, so the
  // worker keeps waiting.
  silent.silent = true;
  auth::ScopedBrowser opener(browser_.opener(silent));
  auto& work = start();
  // Posted rather than run, so that the test thread stays free to watch the peer while the sign-in
  // waits.
  work.post([&work] { work.login().do_login(QString::fromStdString(EMAIL)); });
  // The browser has been sent to the provider: the sign-in now waits for its answer.
  ASSERT_TRUE(belvik::testing::process_events_until(
      [this] { return peer_.stats().find("\"authorize\":1") != std::string::npos; }, 60));

  // What the shut-down does.
  const auto start_time = std::chrono::steady_clock::now();
  // Called from the test thread while the work thread is blocked in the sign-in. It has to come
  // before quit, because quit only takes effect once the thread is back in its event loop.
  work.login().cancel_sign_in();
  work.thread().quit();
  EXPECT_TRUE(work.thread().wait(QDeadlineTimer(1000)));
  // The whole shut-down must take under a second, so cancelling has to end the wait promptly.
  EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(1));
  // Delivers the failure message that the work thread queued to this thread before it ended.
  QCoreApplication::processEvents();
  EXPECT_TRUE(work.shown("User not authenticated or not authorized.", STATUS::FAIL));
  // Every lock taken was given back, even on the cancelled path.
  EXPECT_EQ(work.work_on.count(), work.work_off.count());
  // The browser is joined last, after the worker has given up the sign-in.
  browser_.join();
}

// An identity provider that cannot be reached during the silent renewal is a cause that may
// pass: the saved user stays signed in.
TEST_F(LoginWorkerTest, UnreachableProviderDuringTheSilentRenewalKeepsTheUser) {
  auto settings = dummy_sign_in(folder_.path() / "identity");
  // The external authority points at a closed port, so every connection during the renewal fails.
  settings.external_authority = "https://127.0.0.1:" + std::to_string(auth::testing::closed_port());
  auth::ScopedSignInSettings deployment(settings);
  auth::TokenCache cache(settings.cache_folder, auth::testing::BELVIK_CLIENT);
  // Caches an account with the refresh token under that authority, so the start-up has a silent
  // renewal to attempt.
  cache.modify([&](auth::TokenCache& c) {
    c.put({"grace@partner.test", "grace-subject", settings.external_authority,
           revoziz::util::doc::Value(revoziz::util::doc::Map{{"sub", "grace-subject"}}), testing::REFRESH_TOKEN});
  });
  // The saved record is plain, of a user activated two days ago.
  store_plain(up::serialize_save(user(2)).to_doc());
  auto& work = start();
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  QSignalSpy logout(&work.login(), &LoginWorker::logout_state_);
  work.run([&work] { work.login().load_state(); });
  // The failed connection is logged at INFO, and the next check requires that nothing was logged
  // at ERROR.
  EXPECT_TRUE(log_.has(INFO, "Could not authenticate to server(s).")) << ::testing::PrintToString(log_.messages());
  EXPECT_TRUE(log_.messages(ERROR).empty()) << ::testing::PrintToString(log_.messages(ERROR));
  EXPECT_EQ(login.count(), 1);
  EXPECT_EQ(logout.count(), 0);
  ASSERT_NE(work.login().user, nullptr);
  // The kept user is the saved one, recognised by its saved user name.
  EXPECT_EQ(work.login().user->username(), "grace@partner.test");
  expect_no_secret(log_.messages());
}

class LoginWorkerLegacy : public LoginWorkerTest {
 protected:
  LoginWorkerLegacy() {
    // The script's first output line holds two numbers, read in order into the serving port and
    // the closed port.
    std::istringstream ports(peer_.first_line());
    ports >> port_ >> closed_port_;
  }
  // Trusts the certificate in the test's folder. The idle and total timeouts of 1 and 4 seconds
  // bound how long any one mode can hold a case.
  static revoziz::net::HttpSettings http(const std::filesystem::path& folder) {
    revoziz::net::HttpSettings s;
    s.ca_file = (folder / "cert.pem").string();
    s.connect_timeout = std::chrono::seconds(20);
    s.idle_timeout = std::chrono::seconds(1);
    s.total_timeout = std::chrono::seconds(4);
    return s;
  }

  // Starts the script with the test's folder, the same folder from which the HTTP settings read
  // cert.pem; REVOZIZ_SOURCE_DIR locates the script in the source tree.
  revoziz::testing::BackgroundProcess peer_{
      {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/auth/legacy_sso_peer.py", folder_.path().string()}};
  revoziz::net::ScopedHttpSettings http_{http(folder_.path())};
  // Both stay 0 if the first line cannot be read, and the test asserts a positive port before
  // running its cases.
  int port_ = 0;
  int closed_port_ = 0;
};

TEST_F(LoginWorkerLegacy, OutcomesKeepTheUserUnlessTheAuthorisationExpired) {
  ASSERT_GT(port_, 0);
  struct Case {
    std::string mode;
    bool closed;
    bool kept;
    int level;
    std::string logged;
  };
  // Each case gives the server mode, whether the closed port is used, whether the user stays
  // signed in, and the log level and text expected. Only grant401 signs out; a server error or an
  // unreachable server keeps the saved user.
  const Case cases[] = {
      {"ok2", false, true, 0, ""},
      {"grant401", false, false, INFO, "Stored refresh token timed out, logging out."},
      {"json500", false, true, ERROR, "Unable to authorize with refresh token."},
      {"ok2", true, true, INFO, "Could not authenticate to server(s)."},
  };
  for (const auto& c : cases) {
    const std::string mode = c.mode + (c.closed ? " (no connection)" : "");
    auth::legacy::ScopedLegacySsoSettings sso(
        {"https://127.0.0.1:" + std::to_string(c.closed ? closed_port_ : port_) + "/" + c.mode, "belvik", "secret"});
    // Each case starts from an emptied store holding a plain record of a legacy user, made by
    // user(2, false).
    clear_store();
    store_plain(up::serialize_save(user(2, false)).to_doc());
    log_.clear();
    // start() replaces the previous case's work thread, so each case starts fresh.
    auto& work = start();
    QSignalSpy login(&work.login(), &LoginWorker::login_state_);
    QSignalSpy logout(&work.login(), &LoginWorker::logout_state_);
    QSignalSpy users(&work.login(), &LoginWorker::user_);
    work.run([&work] { work.login().load_state(); });
    EXPECT_EQ(login.count(), c.kept ? 1 : 0) << mode;
    EXPECT_EQ(logout.count(), c.kept ? 0 : 1) << mode;
    if (!c.logged.empty()) {
      EXPECT_TRUE(log_.has(c.level, c.logged)) << mode << ::testing::PrintToString(log_.messages());
    }
    if (c.kept) {
      ASSERT_EQ(users.count(), 1) << mode;
      // A renewed user is the server's; a kept one the saved one, saved again.
      const auto u = users.at(0).at(0).value<UserPtr>();
      // Only a successful renewal replaces the user with the name the server returns; in every
      // other kept case the user remains the saved one.
      EXPECT_EQ(u->username(), c.mode == "ok2" && !c.closed ? "grace" : "grace@partner.test") << mode;
      EXPECT_TRUE(store_value().toString().startsWith("sealed1:")) << mode;
    } else {
      // A sign-out removes the whole user group from the store.
      EXPECT_TRUE(store_keys().isEmpty()) << mode;
    }
    expect_no_secret(log_.messages());
  }
}

}  // namespace
}  // namespace belvik::workers
