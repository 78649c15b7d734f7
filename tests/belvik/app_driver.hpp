// The first steps a user takes in the desktop program's controller built in-process (with
// belvik::app::build_application, as main builds it); for the window tests and
// bench/window_latency.
#pragma once

#include <QSettings>

#include "belvik/app/application.hpp"
#include "belvik/app/program.hpp"
#include "belvik/gui/widgets/login_widget.hpp"
#include "belvik/program_environment.hpp"

namespace belvik::testing {

// As if the user had accepted the EULA in an earlier run.
inline void accept_eula_beforehand() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("korvant"));
  settings.setValue(QStringLiteral("belvik/eula_accepted"), true);
  settings.sync();
}

// After start-up with -f: signs in as guest and waits for the device list and Analyze. A probe
// that outlasts the scan's deadline on a loaded machine leaves the device out of the list: then
// it scans again, as a user would.
inline bool sign_in_as_guest(app::Application& a) {
  if (!process_events_until([&] { return !a.window->file_field->text().isEmpty(); })) return false;
  Q_EMIT a.window->login_widget->guest_login_();
  window::BinaryState* connected = a.machine->connected_to_device;
  for (int scan = 0; scan < 3; ++scan) {
    if (!process_events_until([&] {
          return a.machine->session->guest_logged_in()->active() && !a.machine->writing->is_on() &&
                 (connected->is_on() || connected->false_state()->active());
        }))
      return false;
    if (connected->is_on()) break;
    a.window->action_scan->trigger();
    if (!process_events_until([&] { return !connected->false_state()->active(); })) return false;
  }
  return process_events_until(
      [&] { return a.window->device_list->count() > 0 && a.window->action_analyze->isEnabled(); }, 60);
}

// Whether a progress cell of the schedule table has moved: the writes have begun.
inline bool progress_cell_moved(const window::Window& w) {
  for (const auto& [key, note] : w.progress_notes()) {
    const QTableWidgetItem* cell = w.table->item(note.row, note.column);
    if (cell != nullptr && cell->data(window::PROGRESS_ROLE).toInt() > 0) return true;
  }
  return false;
}

}  // namespace belvik::testing
