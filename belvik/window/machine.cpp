/*
 * Builds the window's state machine over its controls: one parallel composite whose five child
 * regions assign control properties, and the global restore policy returns them when a region
 * leaves the state that set them. Buttons mirroring actions are driven through their allowed or
 * locked properties instead of enabled. The window's own signals drive the scan, file and flash
 * regions, and entering a session state runs sign-out and view changes on the window.
 */
#include "belvik/window/machine.hpp"

#include <QWidget>

#include "belvik/gui/widget_tools.hpp"
#include "belvik/gui/widgets/action_button.hpp"

namespace belvik::window {

namespace {

void assign(std::initializer_list<QState*> states, QObject* target, const char* property,
            const QVariant& value) {
  // A null control is skipped, so the assignments accept a window without that control.
  if (target == nullptr) return;
  for (QState* state : states) state->assignProperty(target, property, value);
}

// A button that mirrors an action keeps its enabled state for the action: the states assign
// its gate, whose own value (not a disabled parent's) is what the restore rule brings back.
void assign_enabled(std::initializer_list<QState*> states, QObject* target, bool value) {
  const bool mirror = qobject_cast<gui::widgets::ActionButton*>(target) != nullptr;
  assign(states, target, mirror ? "allowed" : "enabled", value);
}

}  // namespace

WindowStateMachine::WindowStateMachine(Window& w, QObject* parent) : QStateMachine(parent) {
  setObjectName(QStringLiteral("belvik_state_machine"));
  setGlobalRestorePolicy(QState::RestoreProperties);
  composite = new QState(QState::ParallelStates, this);
  composite->setObjectName(QStringLiteral("belvik_composite_state"));
  setInitialState(composite);

  writing = new BinaryState(QStringLiteral("writing"), composite);
  // Only controls in the frame at this moment are covered; widgets made later need their own
  // property, as the selectors have.
  for (QObject* control : gui::iter_interactable_widgets(w.frame)) {
    // The log button stays usable during writing, and non-widget objects are skipped.
    if (!control->isWidgetType() || control == w.button_log) continue;
    if (qobject_cast<gui::widgets::ActionButton*>(control) != nullptr)
      writing->true_state()->assignProperty(control, "locked", true);
    else
      writing->true_state()->assignProperty(control, "enabled", false);
  }
  // The wizard's selector buttons come and go with its options, after this.
  writing->true_state()->assignProperty(&w, "selectors_enabled", false);

  session = new SessionState(composite);
  QState* guest = session->guest_logged_in();
  QState* nonguest = session->nonguest_logged_in();
  QState* out = session->any_logged_out();
  for (QObject* control : std::initializer_list<QObject*>{
           w.frame, w.button_scan, w.device_list, w.file_field, w.button_browse, w.box_reset,
           w.box_overwrite}) {
    assign_enabled({guest, nonguest}, control, true);
    assign_enabled({out}, control, false);
  }
  // Every session state sets the reset box checked and the overwrite box unchecked, so each
  // sign-in or sign-out brings back those defaults.
  assign({guest, nonguest, out}, w.box_reset, "checked", true);
  assign({guest, nonguest, out}, w.box_overwrite, "checked", false);
  assign({guest, out}, w.button_advanced, "visible", false);
  // include_advanced() is read once here, so its value at construction decides the advanced
  // controls for every later non-guest sign-in.
  assign({nonguest}, w.button_advanced, "visible", w.include_advanced());
  assign_enabled({nonguest}, w.button_advanced, w.include_advanced());
  assign_enabled({nonguest}, w.button_open_cache, w.include_advanced());
  assign_enabled({nonguest}, w.button_wizard, w.include_advanced());
  assign({guest, out}, w.file_pane, "visible", false);
  Window* window = &w;
  connect(out, &QState::entered, window, [window] {
    window->sign_out();
    window->login_widget->set_logout_view();
  });
  connect(nonguest, &QState::entered, window, [window] {
    window->set_wizard_placeholder();
    window->login_widget->set_login_view();
  });
  connect(guest, &QState::entered, window, [window] { window->login_widget->set_login_view(); });

  connected_to_device = new BinaryState(QStringLiteral("connected_to_device"), composite);
  for (QObject* control : std::initializer_list<QObject*>{w.device_list, w.action_analyze, w.action_wizard}) {
    assign_enabled({connected_to_device->true_state()}, control, true);
    // Both the false and the initial state disable these controls, so only true enables them.
    assign_enabled({connected_to_device->false_state(), connected_to_device->initial()}, control, false);
  }

  file_selected = new BinaryState(QStringLiteral("file_selected"), composite);
  assign({file_selected->true_state()}, w.action_clear, "enabled", true);
  assign({file_selected->false_state()}, w.action_clear, "enabled", false);

  flash_possible = new BinaryAndState(QStringLiteral("flash_possible"),
                                      {connected_to_device, file_selected}, composite);
  assign({flash_possible->true_state()}, w.action_flash, "enabled", true);
  assign({flash_possible->false_state()}, w.action_flash, "enabled", false);
  // Each turn of flash_possible to true emits auto_select_conn_ with the window's path as it is at
  // that moment.
  connect(flash_possible, &BinaryState::signal_true, this,
          [this, window] { Q_EMIT auto_select_conn_(window->filepath()); });

  connect(window, &Window::do_scan_, connected_to_device, &BinaryState::signal_initial);
  connect(window, &Window::signal_file_selected, file_selected, &BinaryState::signal_true);
  connect(window, &Window::signal_file_deselected, file_selected, &BinaryState::signal_false);
}

}  // namespace belvik::window
