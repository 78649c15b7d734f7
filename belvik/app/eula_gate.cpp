/*
 * Checks the settings store for a stored EULA acceptance and, when there is none, runs the EULA
 * dialog modally in a loop until it is accepted or a quit is confirmed. run_eula_gate wraps this
 * so that any exception is logged and lets the program go on.
 */
#include "belvik/app/eula_gate.hpp"

#include <exception>
#include <stdexcept>
#include <string>

#include <QMessageBox>
#include <QSettings>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/widgets/eula_dialog.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace belvik::app {

namespace {

auto& log = revoziz::util::logging::get_logger("belvik.app.eula");

// Per-user settings in the platform's native format, opened under the organisation name
// FILENAME_SETTINGS with no application name.
QSettings open_settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                   QString::fromUtf8(gui::FILENAME_SETTINGS.data(),
                                     static_cast<qsizetype>(gui::FILENAME_SETTINGS.size())));
}

std::string status_text(QSettings::Status status) {
  return status == QSettings::AccessError ? "the settings store cannot be accessed"
                                          : "the settings store is malformed";
}

// The key is the group and the key joined by a slash.
QString key() { return QString::fromLatin1(EULA_GROUP) + '/' + QString::fromLatin1(EULA_KEY); }

void persist_acceptance() {
  try {
    QSettings settings = open_settings();
    settings.setValue(key(), true);
    // sync() writes at once, so status() shows whether the write failed. The catch below keeps a
    // failed write from undoing the acceptance.
    settings.sync();
    if (settings.status() != QSettings::NoError) throw std::runtime_error(status_text(settings.status()));
  } catch (const std::exception& error) {
    log.error("Failed to persist EULA acceptance\n{}", error.what());
  }
}

bool confirm_quit(QWidget* parent) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("EULA declined"),
                  QStringLiteral("You must accept the EULA to use this application. Quit?"),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setObjectName(QStringLiteral("eula_declined"));
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return box.exec() == QMessageBox::Yes;
}

EulaVerdict present(QWidget* parent, const std::optional<std::filesystem::path>& eula_path) {
  {
    QSettings settings = open_settings();
    const bool accepted = settings.value(key(), false).toBool();
    // A read error throws, and run_eula_gate turns that into a passed gate.
    if (settings.status() != QSettings::NoError) throw std::runtime_error(status_text(settings.status()));
    if (accepted) return EulaVerdict::ACCEPTED;
  }
  gui::widgets::EulaDialog dialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint, eula_path);
  dialog.setObjectName(QStringLiteral("eula_dialog"));
  dialog.resize(900, 700);
  dialog.setMinimumSize(700, 500);
  dialog.setModal(true);
  bool quit = false;
  // The lambda captures quit and the dialog by reference; both live on this stack frame for the
  // whole loop. After a decline answered No, neither accept nor reject is called, so the dialog
  // stays open.
  QObject::connect(&dialog, &gui::widgets::EulaDialog::accepted_, &dialog, [&](bool accepted) {
    if (accepted) {
      persist_acceptance();
      dialog.accept();
    } else if (confirm_quit(parent)) {
      quit = true;
      dialog.reject();
    }
  });
  // Closing the dialog otherwise is a decline too; No brings it back.
  while (dialog.exec() != QDialog::Accepted) {
    // After a confirmed quit, quit is already true and the question is not asked twice; after a
    // plain close, the question is asked here, and No runs exec again.
    if (quit || confirm_quit(parent)) return EulaVerdict::QUIT;
  }
  return EulaVerdict::ACCEPTED;
}

}  // namespace

EulaVerdict run_eula_gate(QWidget* parent, const std::optional<std::filesystem::path>& eula_path) {
  try {
    return present(parent, eula_path);
  } catch (const std::exception& error) {
    log.error("Failed to present EULA dialog\n{}", error.what());
    // Any failure, including one while reading the store, counts as accepted.
    return EulaVerdict::ACCEPTED;
  }
}

}  // namespace belvik::app
