/*
 * Drives the in-application update from the first signed-in user to a restart. on_user builds the
 * bar under the window's menu, creates the client and runs the check in an executor; a found
 * version shows the bar. A click posts start_download, which repeats a download with a progress
 * dialog while the user asks for a retry. finish_download then asks, applies and restarts; each
 * failure is logged and ends in download_done_.
 */
#include "belvik/update/update_plugin.hpp"

#include <QFrame>
#include <QPointer>
#include <QVBoxLayout>

#include "belvik/gui/widgets/generic_text_dialog.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace belvik::update {

namespace {

auto& log = revoziz::util::logging::module_logger("belvik.update");

using revoziz::update::UpdateProgress;
using revoziz::update::UpdateStatus;

// The index of the button pressed, -1 when the dialog was closed otherwise.
int ask(QWidget* parent, const QString& text, const QStringList& buttons, const QString& title) {
  gui::widgets::GenericTextDialog dialog(text, buttons, title, parent);
  return dialog.exec_();
}

const QStringList NO_YES{QStringLiteral("No"), QStringLiteral("Yes")};
constexpr int YES = 1;

// One download: the progress dialog until a SUCCESS or FAIL snapshot, or the end of the work.
bool download_once(QWidget* window, UpdateClient& client) {
  ProgressDialog dialog(window);
  // QPointer becomes null once the dialog is destroyed, so snapshots posted after download_once
  // returned do nothing instead of touching a dead widget.
  QPointer<ProgressDialog> target(&dialog);
  const auto show = [target](const UpdateProgress& p) {
    if (!target) return;
    if (p.status == UpdateStatus::SUCCESS || p.status == UpdateStatus::FAIL) {
      target->accept();
      return;
    }
    // The maximum is set before the value so the new value lies inside the new range.
    target->bar()->setMaximum(static_cast<int>(p.total));
    target->bar()->setValue(static_cast<int>(p.downloaded));
  };
  const gui::WorkResult<bool> result = gui::run_in_executor(
      &dialog,
      [&client, target, show] {
        return client.download_latest_version([target, show](const UpdateProgress& p) {
          // The dialog is asked about in the GUI thread only.
          gui::post_to(qApp, [show, p] { show(p); });
        });
      },
      // A download that ends without a last snapshot must not leave the dialog open.
      [target] {
        if (target) target->accept();
      });
  // When the result is already ready, exec is skipped: the accepting callbacks may have run before
  // the dialog was shown, and nothing would close it.
  if (!result.ready()) dialog.exec();
  try {
    // A failure raised through wait_for is logged and counted as false, which start_download
    // answers with the retry question.
    return gui::wait_for(result);
  } catch (const std::exception& e) {
    log.warning("The update download failed: {}", e.what());
    return false;
  }
}

}  // namespace

const QString APPLY_QUESTION = QStringLiteral(
    "\nSoftware update has been successfully downloaded.\n"
    "Are sure you want to apply the update?\n"
    "\n"
    "This will restart your client.\n");
const QString PERMISSION_MESSAGE = QStringLiteral(
    "\nSoftware update was successfully downloaded\n"
    "but could not be applied due to insufficient\n"
    "permissions to create the software binary.\n"
    "\n"
    "Please try to run this software again\n"
    "with administrator access and retry the software\n"
    "update.\n");
const QString RETRY_QUESTION = QStringLiteral(
    "\nSoftware update failed to download.\n"
    "Do you want to try again?\n");

gui::WorkResult<std::optional<std::string>> check_for_new_download(
    QObject* context, UpdateClient& client, std::function<void(const std::string&)> found,
    std::function<void()> done) {
  // Held in a shared_ptr so the completion callback reads the same WorkResult that run_in_executor
  // returned.
  auto result = std::make_shared<gui::WorkResult<std::optional<std::string>>>();
  *result = gui::run_in_executor(
      context, [&client] { return client.check_update_available(); },
      [result, found = std::move(found), done = std::move(done)] {
        try {
          // get() throws when the check failed; the catch logs it and done still runs, so
          // check_done_ fires for a found version, no version and a failure alike.
          if (const auto& version = result->get(); version && found) found(*version);
        } catch (const std::exception& e) {
          log.warning("The update check failed: {}", e.what());
        }
        if (done) done();
      });
  return *result;
}

void on_update_found(UpdateClient& client, UpdateBarWidget& bar) {
  if (!client.latest_found_version()) return;
  bar.set_version(QString::fromStdString(*client.latest_found_version()));
  bar.show();
}

bool start_download(QWidget* window, UpdateClient& client, UpdateBarWidget& bar) {
  for (;;) {
    // Each pass hides the bar first, so after a failed download it stays hidden whether or not the
    // user retries.
    bar.hide();
    if (download_once(window, client)) return true;
    // Any answer other than Yes, including -1 for a dialog closed otherwise, ends the loop with
    // false.
    if (ask(window, RETRY_QUESTION, NO_YES, QStringLiteral("Restart software")) != YES) return false;
  }
}

bool finish_download(QWidget* window, UpdateClient& client) {
  if (ask(window, APPLY_QUESTION, NO_YES, QStringLiteral("Apply update")) != YES) return false;
  try {
    client.apply();
  } catch (const revoziz::builtin::PermissionError& e) {
    log.warning("The update could not be applied: {}", e.what());
    ask(window, PERMISSION_MESSAGE, {QStringLiteral("Ok")}, QStringLiteral("Permission error"));
    return false;
  } catch (const std::exception& e) {
    log.error("The update could not be applied: {}", e.what());
    return false;
  }
  try {
    // restart runs only after apply succeeded; true means the program is leaving for the new
    // build.
    client.restart();
  } catch (const std::exception& e) {
    log.error("The program could not restart into the new build: {}", e.what());
    return false;
  }
  return true;
}

UpdatePlugin::UpdatePlugin(QMainWindow& window, std::string running_version, std::shared_ptr<UpdateEngine> engine)
    : QObject(&window), window_(window), running_version_(std::move(running_version)), engine_(std::move(engine)) {
  setObjectName(QStringLiteral("update_plugin"));
}

void UpdatePlugin::on_user(UserPtr user) {
  // started_ keeps the bar, the client and the check to one set per plug-in, however many users
  // sign in.
  if (started_) return;
  started_ = true;
  engine_->set_user(std::move(user));

  bar_ = new UpdateBarWidget;
  bar_->hide();
  auto* area = new QFrame;
  area->setObjectName(QStringLiteral("menu_area"));
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The existing menu widget moves into the column, so the bar sits directly below it.
  if (QWidget* menu = window_.menuWidget()) column->addWidget(menu);
  column->addWidget(bar_);
  window_.setMenuWidget(area);

  client_ = std::make_unique<UpdateClient>(running_version_, engine_);
  connect(bar_, &UpdateBarWidget::on_update_, this, [this] {
    // On the task loop, not inside the click: the dialogs run nested loops.
    gui::post_to(this, [this] { start_download(); });
  });
  check_ = check_for_new_download(
      this, *client_, [this](const std::string&) { on_update_found(*client_, *bar_); },
      [this] { Q_EMIT check_done_(); });
}

void UpdatePlugin::start_download() {
  // download_done_ is emitted when either the download or the apply step ends without a restart.
  if (update::start_download(&window_, *client_, *bar_) && finish_download(&window_, *client_)) return;
  Q_EMIT download_done_();
}

UpdatePlugin* install(QMainWindow& window, const std::string& running_version, const std::string& sw_id,
                      std::shared_ptr<UpdateEngine> engine, revoziz::update::EngineHooks hooks) {
  // A caller-given engine is used as it is; otherwise a null from create_tuf_engine_or_none makes
  // install return null and no plug-in exists.
  if (!engine) engine = revoziz::update::create_tuf_engine_or_none(sw_id, std::move(hooks));
  if (!engine) return nullptr;
  return new UpdatePlugin(window, running_version, std::move(engine));
}

}  // namespace belvik::update
