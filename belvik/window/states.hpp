// State classes for the window's state machine: who is signed in, a two-valued region that
// starts undecided, and regions derived from other regions (all of, any of).
//
// Built on Qt's state-machine framework; a machine that uses them should set the global
// restore policy to QState::RestoreProperties, so that what a sub-state assigns on entry goes
// back when it is left unless a state that stays or becomes active assigns it.
#pragma once

#include <vector>

#include <QAbstractState>
#include <QPointer>
#include <QState>
#include <QString>

namespace belvik::window {

class SessionState : public QState {
  Q_OBJECT

 public:
  explicit SessionState(QState* parent = nullptr);

  QState* initial() const { return initial_; }
  QState* nonguest_logged_in() const { return nonguest_; }
  QState* guest_logged_in() const { return guest_; }
  QState* any_logged_out() const { return logged_out_; }

 Q_SIGNALS:
  void signal_nonguest();
  void signal_guest();
  void signal_logout();

 private:
  QState* initial_;
  QState* nonguest_;
  QState* guest_;
  QState* logged_out_;
};

// Undecided at first, then true or false; back to undecided on signal_initial. A signal
// without a transition from the current sub-state changes nothing.
class BinaryState : public QState {
  Q_OBJECT

 public:
  // `name` is also the object name.
  explicit BinaryState(const QString& name, QState* parent = nullptr);

  const QString& name() const { return name_; }
  QState* initial() const { return initial_; }
  QState* true_state() const { return true_; }
  QState* false_state() const { return false_; }
  // Whether the true sub-state is active.
  bool is_on() const;

 Q_SIGNALS:
  // Each of the first two also emits signal_switched.
  void signal_true();
  void signal_false();
  void signal_initial();
  void signal_switched(bool on);

 private:
  QString name_;
  QState* initial_;
  QState* true_;
  QState* false_;
};

// True while the true sub-state of every operand is active. It tests whenever a sub-state of
// an operand becomes active or inactive, so one move of an operand makes two tests: leaving the
// old sub-state, then entering the new one; and once when it enters its own initial sub-state.
class BinaryAndState : public BinaryState {
  Q_OBJECT

 public:
  BinaryAndState(const QString& name, std::vector<BinaryState*> operands, QState* parent = nullptr);

 private:
  void test();
  std::vector<QPointer<BinaryState>> operands_;
};

// Tested whenever an operand (a state of any kind) becomes active or inactive: true when all
// operands are active.
class GeneralAndState : public BinaryState {
  Q_OBJECT

 public:
  GeneralAndState(const QString& name, std::vector<QAbstractState*> operands,
                  QState* parent = nullptr);

 private:
  void test();
  std::vector<QPointer<QAbstractState>> operands_;
};

// As GeneralAndState, true when any operand is active.
class OrState : public BinaryState {
  Q_OBJECT

 public:
  OrState(const QString& name, std::vector<QAbstractState*> operands, QState* parent = nullptr);

 private:
  void test();
  std::vector<QPointer<QAbstractState>> operands_;
};

}  // namespace belvik::window
