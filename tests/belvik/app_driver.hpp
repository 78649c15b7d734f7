// The desktop program's controller built in-process as its main builds it from a command line,
// and the first steps a user takes in it; for the window tests and bench/window_latency.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QSettings>

#include "belvik/app/application.hpp"
#include "belvik/app/command_line.hpp"
#include "belvik/app/program.hpp"
#include "belvik/gui/widgets/login_widget.hpp"
#include "belvik/update/update_plugin.hpp"

namespace belvik::testing {

// Lets the GUI loop run until `ready` holds or `seconds` of real time passed (a bound only a
// hang reaches); whether it holds.
inline bool run_gui_until(const std::function<bool()>& ready, double seconds = 240.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The controller, the update plug-in and the -f connection, as main makes them.
inline std::unique_ptr<app::Application> build_program(const std::vector<std::string>& arguments) {
  const app::Arguments args = app::parse_arguments(arguments);
  auto application = std::make_unique<app::Application>(std::vector<std::string>{"belvik"}, args.include_advanced,
                                                         args.shared.verbose);
  update::conditional_update(args.shared, *application);
  if (args.file) app::preselect_file(*application, *args.file);
  return application;
}

// As if the user had accepted the EULA in an earlier run.
inline void accept_eula_beforehand() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("korvant"));
  settings.setValue(QStringLiteral("belvik/eula_accepted"), true);
  settings.sync();
}

// After start-up with -f: signs in as guest and waits for the device list and Analyze.
inline bool sign_in_as_guest(app::Application& a) {
  if (!run_gui_until([&] { return !a.window->file_field->text().isEmpty(); })) return false;
  Q_EMIT a.window->login_widget->guest_login_();
  return run_gui_until([&] { return a.window->device_list->count() > 0 && a.window->action_analyze->isEnabled(); });
}

}  // namespace belvik::testing
