// Signs the user in as guest or through the identity provider, restores and renews the saved
// user at start-up, saves and deletes the record in the settings store, and announces the user.
// Lives in the work thread as a child of the main worker.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QString>

#include "belvik/workers/base_worker.hpp"
#include "revoziz/auth/loopback.hpp"
#include "revoziz/auth/sign_in.hpp"

namespace belvik::workers {

class LoginWorker : public BaseCommonWorker {
  Q_OBJECT

 public:
  LoginWorker(BaseMainWorker& main, std::string client_id);

  // "SW0650-50" gives Belvik; every other id gives Tunebench.
  revoziz::auth::Application client_application() const;
  const std::string& client_id() const { return client_id_; }

  // For shutting down, from any thread: an interactive sign-in that waits for the browser ends
  // at once as failed, and so does every later one.
  void cancel_sign_in();

  // The signed-in user, or null.
  UserPtr user;

 public Q_SLOTS:
  void do_guest_login();
  void do_login(const QString& email);
  void do_logout();
  void save_state();
  void load_state();

 Q_SIGNALS:
  void login_state_();
  void guest_state_();
  void logout_state_();
  void user_(const belvik::workers::UserPtr& user);
  // Display name, access level name, days left.
  void user_fields_(const QString& name, const QString& level_name, int days_left);

 private:
  void login(const QString& email);
  void restore();
  void announce(UserPtr user);
  void delete_saved_user();
  // The identity provider's token for the account, or none (a failure is logged).
  std::optional<revoziz::util::doc::Value> sign_in_interactively(const std::string& account);

  std::string client_id_;
  std::mutex cancel_mutex_;
  bool cancelled_ = false;
  std::shared_ptr<revoziz::auth::CancelFlag> cancel_;
};

}  // namespace belvik::workers
