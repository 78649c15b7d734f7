// A push button that mirrors an action: its texts, icon and states follow the action, and a
// click triggers it.
//
// Its own enabled state is never set from outside: the button is enabled while its action is,
// `allowed` is true and `locked` is false. The state machine assigns the two gates instead of
// `enabled`, so what it restores when a state is left is the gate's own value, never the
// effective state that a disabled parent gave the button at that moment.
#pragma once

#include <QAction>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

namespace belvik::gui::widgets {

class ActionButton : public QPushButton {
  Q_OBJECT
  // Whether the session lets the button be used (true at first).
  Q_PROPERTY(bool allowed READ allowed WRITE set_allowed)
  // Whether work in progress holds the button (false at first).
  Q_PROPERTY(bool locked READ locked WRITE set_locked)

 public:
  explicit ActionButton(QAction* action = nullptr, QWidget* parent = nullptr);

  QAction* action() const { return action_; }
  // Disconnects the previous action first; null leaves the button without one.
  void set_action(QAction* action);

  bool allowed() const { return allowed_; }
  void set_allowed(bool allowed);
  bool locked() const { return locked_; }
  void set_locked(bool locked);

 private:
  void update_from_action();
  void update_enabled();

  QPointer<QAction> action_;
  QMetaObject::Connection changed_;
  QMetaObject::Connection clicked_;
  bool allowed_ = true;
  bool locked_ = false;
};

}  // namespace belvik::gui::widgets
