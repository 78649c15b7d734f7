/*
 * Ties a push button to an action. set_action swaps the connections, update_from_action copies the
 * action's texts, icon and check state, and update_enabled combines the action's enabled state
 * with the allowed and locked gates.
 */
#include "belvik/gui/widgets/action_button.hpp"

namespace belvik::gui::widgets {

ActionButton::ActionButton(QAction* action, QWidget* parent) : QPushButton(parent) {
  set_action(action);
}

void ActionButton::set_action(QAction* action) {
  // On the first call the connections are empty, and disconnecting them does nothing.
  disconnect(changed_);
  disconnect(clicked_);
  action_ = action;
  if (!action) return;
  // The button copies the action at once, rather than waiting for the action's first change
  // signal.
  update_from_action();
  changed_ = connect(action, &QAction::changed, this, &ActionButton::update_from_action);
  clicked_ = connect(this, &QPushButton::clicked, action, &QAction::trigger);
}

void ActionButton::set_allowed(bool allowed) {
  allowed_ = allowed;
  update_enabled();
}

void ActionButton::set_locked(bool locked) {
  locked_ = locked;
  update_enabled();
}

void ActionButton::update_from_action() {
  // action_ becomes null when the action is destroyed, and the button then keeps the texts it last
  // copied.
  if (!action_) return;
  setText(action_->text());
  setStatusTip(action_->statusTip());
  setToolTip(action_->toolTip());
  setIcon(action_->icon());
  setCheckable(action_->isCheckable());
  setChecked(action_->isChecked());
  update_enabled();
}

void ActionButton::update_enabled() {
  // Without an action, only the two gates decide whether the button is enabled.
  setEnabled((!action_ || action_->isEnabled()) && allowed_ && !locked_);
}

}  // namespace belvik::gui::widgets
