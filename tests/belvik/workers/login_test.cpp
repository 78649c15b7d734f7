// The login worker in its work thread: guest sign-in, the saved user record in the settings
// store (sealed under a key of the secret store), its restoring and renewal at start-up, and a
// sign-in without an identity provider.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QSettings>

#include "belvik/gui/constants.hpp"
#include "login_fixture.hpp"
#include "revoziz/auth/json.hpp"

namespace belvik::workers {
namespace {

using gui::STATUS;
using revoziz::util::logging::DEBUG;
using revoziz::util::logging::ERROR;
using revoziz::util::logging::INFO;
using revoziz::util::logging::WARNING;
using testing::LoginWorkerTest;
namespace up = revoziz::user_platform;

// Tests the login worker in its work thread without a network. It covers guest sign-in, saving the
// signed-in user as a sealed record and loading it back, plain JSON records that are read and
// replaced, records that cannot be restored, and logout. It also covers an absent or failing
// secret store, a sign-in with no identity provider configured, and how the client id chooses the
// application. Each test starts a work thread through the fixture, calls the worker's slots in it,
// and then reads the emitted signals, the log, the status phrases and the settings store.
// save_state writes the record, while load_state reads it and then either keeps the user and saves
// again or signs out, which clears the user group.
TEST_F(LoginWorkerTest, GuestIsAnnouncedAndNeverSaved) {
  auto& work = start();
  QSignalSpy fields(&work.login(), &LoginWorker::user_fields_);
  QSignalSpy users(&work.login(), &LoginWorker::user_);
  QSignalSpy guest(&work.login(), &LoginWorker::guest_state_);
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  // Calling save_state right after the guest sign-in shows that a guest is never written.
  work.run([&work] {
    work.login().do_guest_login();
    work.login().save_state();
  });
  ASSERT_EQ(fields.count(), 1);
  EXPECT_EQ(fields.at(0).at(0).toString(), "Guest");
  EXPECT_EQ(fields.at(0).at(1).toString(), "guest");
  // A guest has -1 offline days, whereas the signed-out cases below expect 0.
  EXPECT_EQ(fields.at(0).at(2).toInt(), -1);
  ASSERT_EQ(users.count(), 1);
  EXPECT_TRUE(users.at(0).at(0).value<UserPtr>()->is_guest());
  EXPECT_EQ(guest.count(), 1);
  EXPECT_EQ(login.count(), 0);
  EXPECT_EQ(work.phrases(), std::vector<std::string>{"Login success"});
  // Neither saved nor locked as work.
  EXPECT_TRUE(store_keys().isEmpty());
  EXPECT_EQ(work.work_on.count(), 0);
}

TEST_F(LoginWorkerTest, SavedUserIsSealedRestoredAndAnnounced) {
  {
    auto& work = start();
    work.run([&work, this] {
      // The user is set directly on the worker, in its own thread, and then saved without any
      // sign-in.
      work.login().user = std::make_shared<up::UserInfo>(user(3));
      work.login().save_state();
    });
    EXPECT_TRUE(log_.has_prefix(DEBUG, "Saved worker state to "));
  }
  // Read through a new QSettings object, so this is what a later run would find.
  const std::string stored = store_value().toString().toStdString();
  // The prefix shows that the record was sealed; the next check finds no token and no claim text
  // in it.
  EXPECT_TRUE(stored.starts_with("sealed1:")) << stored;
  expect_no_secret({stored});

  // A new work thread, as at the next start of the program, loads the sealed record.
  auto& work = start();
  QSignalSpy fields(&work.login(), &LoginWorker::user_fields_);
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  QSignalSpy logout(&work.login(), &LoginWorker::logout_state_);
  work.run([&work] { work.login().load_state(); });
  EXPECT_TRUE(log_.has_prefix(DEBUG, "Loading worker state from "));
  ASSERT_EQ(login.count(), 1);
  EXPECT_EQ(logout.count(), 0);
  ASSERT_EQ(fields.count(), 1);
  EXPECT_EQ(fields.at(0).at(0).toString(), "Grace Hopper");
  EXPECT_EQ(fields.at(0).at(1).toString().toStdString(), up::UserInfo(user(3)).access_level_name());
  // The user was activated 3 days less an hour ago: 15 offline days minus that leaves 12 days and
  // an hour, which rounds down to 12.
  EXPECT_EQ(fields.at(0).at(2).toInt(), 12);
  EXPECT_EQ(work.phrases().back(), "Login success");
  expect_no_secret(log_.messages());
}

TEST_F(LoginWorkerTest, PlainRecordIsReadOnceAndReplacedBySealedOne) {
  // A plain JSON record as an older program wrote it, of a user activated two days ago.
  store_plain(up::serialize_save(user(2)).to_doc());
  auto& work = start();
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  work.run([&work] { work.login().load_state(); });
  // The plain record is accepted, and the load saves the user again, this time sealed.
  EXPECT_EQ(login.count(), 1);
  const std::string stored = store_value().toString().toStdString();
  EXPECT_TRUE(stored.starts_with("sealed1:")) << stored;
  expect_no_secret({stored});
}

TEST_F(LoginWorkerTest, RecordsThatCannotBeRestoredSignOut) {
  // The record's stored hash is overwritten, so it no longer matches the record and the check on
  // load fails.
  auto corrupt = up::serialize_save(user(2));
  corrupt.hash = std::string(64, '0');
  struct Case {
    std::string name;
    std::function<void()> store;
    std::string logged;
  };
  // Each case writes one kind of unusable record and names the INFO text expected. 20 days is past
  // the offline days, so that record needs renewal. Text that is no base64, a seal under an
  // unknown key and JSON that is no user record all fail as serialization errors. With nothing
  // saved there is no text to expect, yet the worker still signs out.
  const std::vector<Case> cases{
      {"corrupt digest", [&] { store_plain(corrupt.to_doc()); }, "Loaded user has corrupt SHA256."},
      {"offline days used up", [&] { store_plain(up::serialize_save(user(20)).to_doc()); }, "Loaded user needs renewal."},
      {"not a record", [&] { store_text("{\"id_token\": 1}"); }, "Error in user-data serialization. Logging out."},
      {"no JSON", [&] { store_text("sealed1:not base64!"); }, "Error in user-data serialization. Logging out."},
      {"sealed under another key", [&] { store_sealed_elsewhere(); }, "Error in user-data serialization. Logging out."},
      {"nothing saved", [] {}, ""},
  };
  for (const auto& c : cases) {
    // Every case begins with an emptied store, an emptied log and a new work thread, so no case
    // sees the previous one's record or messages.
    clear_store();
    c.store();
    log_.clear();
    auto& work = start();
    QSignalSpy fields(&work.login(), &LoginWorker::user_fields_);
    QSignalSpy login(&work.login(), &LoginWorker::login_state_);
    QSignalSpy logout(&work.login(), &LoginWorker::logout_state_);
    work.run([&work] { work.login().load_state(); });
    EXPECT_EQ(login.count(), 0) << c.name;
    // Every failure, and an empty store as well, ends in exactly one logout signal and no login.
    EXPECT_EQ(logout.count(), 1) << c.name;
    ASSERT_EQ(fields.count(), 1) << c.name;
    EXPECT_EQ(fields.at(0).at(0).toString(), "") << c.name;
    // Signed out means an empty name and 0 offline days.
    EXPECT_EQ(fields.at(0).at(2).toInt(), 0) << c.name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(log_.has(INFO, c.logged)) << c.name;
    }
    EXPECT_EQ(work.login().user, nullptr) << c.name;
    // Signing out removes the user group.
    EXPECT_TRUE(store_keys().isEmpty()) << c.name;
    expect_no_secret(log_.messages());
  }
}

TEST_F(LoginWorkerTest, LogoutRemovesTheSavedUserAndTheNextStartStaysSignedOut) {
  {
    auto& work = start();
    QSignalSpy logout(&work.login(), &LoginWorker::logout_state_);
    // A record is saved first, so that the logout has something to remove.
    work.run([&work, this] {
      work.login().user = std::make_shared<up::UserInfo>(user(1));
      work.login().save_state();
    });
    ASSERT_FALSE(store_keys().isEmpty());
    // do_logout runs in the same work thread that saved the record.
    work.run([&work] { work.login().do_logout(); });
    EXPECT_EQ(logout.count(), 1);
    EXPECT_TRUE(log_.has(DEBUG, "Deleting local record of user status."));
    EXPECT_TRUE(store_keys().isEmpty());
  }
  // A fresh start after the logout finds no record and so does not sign in.
  auto& work = start();
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  work.run([&work] { work.login().load_state(); });
  EXPECT_EQ(login.count(), 0);
}

TEST_F(LoginWorkerTest, WithoutASecretStoreTheUserIsNotSaved) {
  // Installs no secret store for this scope, so there is no key to seal a record under.
  revoziz::auth::ScopedSecretStore none(nullptr);
  auto& work = start();
  work.run([&work, this] {
    work.login().user = std::make_shared<up::UserInfo>(user(1));
    work.login().save_state();
  });
  // Nothing is written, not even a plain record.
  EXPECT_TRUE(store_keys().isEmpty());
  EXPECT_TRUE(log_.has(INFO, "No secret store: the signed-in user is not saved."));
}

// A plain record that an earlier version left holds a refresh token: without a secret store to
// seal it, the save removes it, and the user stays signed in for this run.
TEST_F(LoginWorkerTest, WithoutASecretStoreAPlainRecordIsRemovedAtTheSave) {
  revoziz::auth::ScopedSecretStore none(nullptr);
  store_plain(up::serialize_save(user(2)).to_doc());
  auto& work = start();
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  work.run([&work] { work.login().load_state(); });
  EXPECT_EQ(login.count(), 1);
  // The load saved the user again, and that save, having no secret store, removed the plain record
  // instead.
  EXPECT_TRUE(store_keys().isEmpty()) << store_value().toString().toStdString();
  EXPECT_TRUE(log_.has(INFO, "No secret store: the signed-in user is not saved."));
  expect_no_secret(log_.messages());

  // A sealed record is no credential in the clear: a save that cannot seal leaves it.
  store_text("sealed1:c2VhbGVk");
  // A save of a signed-in user, with no secret store, over a sealed record already in the store.
  work.run([&work, this] {
    work.login().user = std::make_shared<up::UserInfo>(user(1));
    work.login().save_state();
  });
  // The sealed text is left exactly as it was written.
  EXPECT_EQ(store_value().toString(), "sealed1:c2VhbGVk");
}

// A secret store that fails in a way its contract does not name.
class BrokenSecretStore final : public revoziz::auth::SecretStore {
 public:
  // Both members throw a runtime_error, a failure outside the worker's named rules, so it reaches
  // the guard.
  std::optional<revoziz::Bytes> lookup(const std::string&) override { throw std::runtime_error("The keyring vanished."); }
  void store(const std::string&, revoziz::ByteView) override { throw std::runtime_error("The keyring vanished."); }
};

// Failures of the renewal that no rule names still end signed out, with the window usable, and
// the guard reports them.
TEST_F(LoginWorkerTest, EveryOtherFailureToRestoreEndsSignedOut) {
  struct Case {
    std::string name;
    std::function<void(revoziz::auth::SignInSettings&)> deployment;
    std::shared_ptr<revoziz::auth::SecretStore> secrets;
  };
  // Each case either changes the sign-in settings or installs a failing secret store; in all of
  // them the renewal of a plain two-day-old record fails.
  const std::vector<Case> cases{
      {"no client id for the saved user's configuration",
       [](revoziz::auth::SignInSettings& s) { s.client_ids.clear(); }, nullptr},
      {"a client id that is no UUID",
       [](revoziz::auth::SignInSettings& s) { s.client_ids[revoziz::auth::Application::Belvik] = "not-a-uuid"; },
       nullptr},
      {"a sign-in cache whose key cannot be read", [](revoziz::auth::SignInSettings&) {},
       std::make_shared<BrokenSecretStore>()},
  };
  for (const auto& c : cases) {
    auto settings = dummy_sign_in(folder_.path() / "identity");
    // The case's change is applied to a fresh copy of the dummy settings, which is installed for
    // this iteration only.
    c.deployment(settings);
    revoziz::auth::ScopedSignInSettings deployment(settings);
    std::optional<revoziz::auth::ScopedSecretStore> secrets;
    if (c.secrets) {
      // The cache file exists, so its key is asked for.
      std::filesystem::create_directories(folder_.path() / "identity");
      // Writes a small cache file for the Belvik client, named after its client id, so that
      // reading the cache asks the broken store for its key.
      std::ofstream(folder_.path() / "identity" / (revoziz::auth::testing::BELVIK_CLIENT + ".json")) << "RVZTC1";
      // Installed only for this case; the store is removed when the optional goes out of scope at
      // the end of the iteration.
      secrets.emplace(c.secrets);
    }
    clear_store();
    store_plain(up::serialize_save(user(2)).to_doc());
    log_.clear();
    auto& work = start();
    QSignalSpy login(&work.login(), &LoginWorker::login_state_);
    QSignalSpy logout(&work.login(), &LoginWorker::logout_state_);
    QSignalSpy fields(&work.login(), &LoginWorker::user_fields_);
    work.run([&work] { work.login().load_state(); });
    EXPECT_EQ(login.count(), 0) << c.name;
    EXPECT_EQ(logout.count(), 1) << c.name;
    ASSERT_EQ(fields.count(), 1) << c.name;
    EXPECT_EQ(fields.at(0).at(0).toString(), "") << c.name;
    EXPECT_EQ(work.login().user, nullptr) << c.name;
    EXPECT_TRUE(store_keys().isEmpty()) << c.name;
    // The failure takes the guard's path, which shows the generic message and logs a record at
    // ERROR level.
    EXPECT_TRUE(work.shown("Unexpected error; see application log", STATUS::ERROR)) << c.name;
    EXPECT_TRUE(log_.has_prefix(ERROR, "Error in a worker task: ")) << c.name;
    // The GUI is unlocked.
    EXPECT_EQ(work.work_on.count(), 0) << c.name;
    expect_no_secret(log_.messages());
  }
}

TEST_F(LoginWorkerTest, SignInWithoutAnIdentityProviderFailsAndSaysWhatIsMissing) {
  // Empty sign-in settings: no client id and no authority.
  revoziz::auth::ScopedSignInSettings nothing(revoziz::auth::SignInSettings{});
  auto& work = start();
  QSignalSpy login(&work.login(), &LoginWorker::login_state_);
  work.run([&work] { work.login().do_login("ada@partner.test"); });
  // The attempt is announced first and then reported as not authorized.
  EXPECT_EQ(work.phrases(), (std::vector<std::string>{"Logging in", "User not authenticated or not authorized."}));
  EXPECT_TRUE(work.shown("User not authenticated or not authorized.", STATUS::FAIL));
  // A single WARNING names what is missing for Belvik.
  EXPECT_EQ(log_.messages(WARNING),
            std::vector<std::string>{"Sign-in is not configured: the deployment names no client id for Belvik."});
  // The interactive attempt is still logged although nothing is configured.
  EXPECT_TRUE(log_.has(INFO, "Authenticating interactively. Please check your web browser."));
  EXPECT_EQ(login.count(), 0);
  // One lock on and one lock off: the failed attempt still releases the GUI.
  EXPECT_EQ(work.work_on.count(), 1);
  EXPECT_EQ(work.work_off.count(), 1);
  // Guest sign-in still works.
  QSignalSpy guest(&work.login(), &LoginWorker::guest_state_);
  // Guest sign-in needs no sign-in settings.
  work.run([&work] { work.login().do_guest_login(); });
  EXPECT_EQ(guest.count(), 1);
}

TEST_F(LoginWorkerTest, ClientApplicationFollowsTheClientId) {
  struct Case {
    std::string id;
    revoziz::auth::Application app;
  };
  // In these cases SW0650-50 selects Belvik, while SW0650-45 and the unknown SW0999-01 both select
  // Tunebench.
  for (const auto& c : {Case{"SW0650-50", revoziz::auth::Application::Belvik},
                        Case{"SW0650-45", revoziz::auth::Application::Tunebench},
                        Case{"SW0999-01", revoziz::auth::Application::Tunebench}}) {
    MainWorkerOptions o;
    o.client_id = c.id;
    // Built without a work thread; only the login child's properties and links are read.
    MainWorker worker(o);
    EXPECT_EQ(worker.worker_login->client_application(), c.app) << c.id;
    EXPECT_EQ(worker.worker_login->client_id(), c.id);
    // is_main is true on the main worker and false on its login child.
    EXPECT_FALSE(worker.worker_login->property("is_main").toBool());
    EXPECT_TRUE(worker.property("is_main").toBool());
    // The login child refers back to the worker that created it.
    EXPECT_EQ(&worker.worker_login->main_worker(), &worker);
  }
}

}  // namespace
}  // namespace belvik::workers
