// The in-application update: after the first sign-in it checks the update repository in the
// background and, when a newer build is offered, shows the update bar above the window; a
// click downloads the build, asks whether to apply it, installs it and restarts into it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QObject>
#include <QString>

#include "belvik/gui/event_loop.hpp"
#include "belvik/update/update_bar.hpp"
#include "revoziz/update/update_engine.hpp"
#include "revoziz/ui/cli/parsers.hpp"

namespace belvik::app {
class Application;
}  // namespace belvik::app

namespace belvik::update {

using revoziz::update::UpdateClient;
using revoziz::update::UpdateEngine;
using revoziz::update::UserPtr;

// The question and message texts (a line end before the first line and after the last).
extern const QString APPLY_QUESTION;
extern const QString PERMISSION_MESSAGE;
extern const QString RETRY_QUESTION;

class UpdatePlugin : public QObject {
  Q_OBJECT

 public:
  // `window` owns the bar once the first user came; the plug-in belongs to `window` too.
  UpdatePlugin(QMainWindow& window, std::string running_version, std::shared_ptr<UpdateEngine> engine);

  // None until the first user started the check.
  UpdateBarWidget* bar() const noexcept { return bar_; }
  UpdateClient* client() const noexcept { return client_.get(); }
  // The check's outcome (not valid before it started).
  const gui::WorkResult<std::optional<std::string>>& check() const noexcept { return check_; }

 public Q_SLOTS:
  // The first user (guest or not) starts the check; later users change nothing.
  void on_user(UserPtr user);

 Q_SIGNALS:
  // The check has ended (found a version, found none, or failed).
  void check_done_();
  // A download, with its questions, has ended without a restart.
  void download_done_();

 private:
  void start_download();

  QMainWindow& window_;
  std::string running_version_;
  std::shared_ptr<UpdateEngine> engine_;
  std::unique_ptr<UpdateClient> client_;
  UpdateBarWidget* bar_ = nullptr;
  gui::WorkResult<std::optional<std::string>> check_;
  bool started_ = false;
};

// Runs the client's check in an executor thread and calls `found` in the GUI thread with the
// version it found; none found, or a failed check (logged), calls nothing.
gui::WorkResult<std::optional<std::string>> check_for_new_download(
    QObject* context, UpdateClient& client, std::function<void(const std::string&)> found,
    std::function<void()> done = {});

// Shows the bar with the client's latest found version.
void on_update_found(UpdateClient& client, UpdateBarWidget& bar);

// One download with the progress dialog, repeated while the user answers "Yes" to the retry
// question; whether it ended with the build downloaded.
bool start_download(QWidget* window, UpdateClient& client, UpdateBarWidget& bar);

// The apply question after a download; "Yes" installs the build and restarts into it, a
// permission error shows the permission message. Whether the program restarts.
bool finish_download(QWidget* window, UpdateClient& client);

// With `engine` none, the TUF engine for the software id ("SW0650-50"); without one (the
// repository folder cannot be prepared) the program goes on without updates and this gives
// none.
UpdatePlugin* install(QMainWindow& window, const std::string& running_version, const std::string& sw_id,
                      std::shared_ptr<UpdateEngine> engine = nullptr,
                      revoziz::update::EngineHooks hooks = {});

// Called by the entry point once the controller is built: with updates on the plug-in is
// installed and its check waits for the login worker's first user; with updates off the
// console confirmation runs first, and a refusal ends the program through
// revoziz::ui::cli::ExitRequest (1, or 130 for an interrupt).
// Built with the controller (belvik::app), which it needs.
void conditional_update(const revoziz::ui::cli::Arguments& arguments, app::Application& application);

}  // namespace belvik::update
