// A push button that mirrors an action: its texts, icon and states follow the action, and a
// click triggers it.
#pragma once

#include <QAction>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

namespace belvik::gui::widgets {

class ActionButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ActionButton(QAction* action = nullptr, QWidget* parent = nullptr);

  QAction* action() const { return action_; }
  // Disconnects the previous action first; null leaves the button without one.
  void set_action(QAction* action);

 private:
  void update_from_action();

  QPointer<QAction> action_;
  QMetaObject::Connection changed_;
  QMetaObject::Connection clicked_;
};

}  // namespace belvik::gui::widgets
