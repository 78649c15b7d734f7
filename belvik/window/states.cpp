/*
 * Builds the regions of a window state machine from Qt's QState classes: each constructor creates
 * child states owned by the region, marks one as initial and adds transitions that the region's
 * own signals trigger. BinaryState is the shared base, a region that is undecided, true or false.
 * The derived regions keep weak pointers to other states, listen to their activeChanged signals,
 * and emit signal_true or signal_false on themselves, so their own transitions follow their
 * operands. SessionState moves between sign-in kinds on its three signals, none of which this file
 * emits.
 */
#include "belvik/window/states.hpp"

#include <string>

#include "revoziz/util/logging/logger.hpp"

namespace belvik::window {

namespace {

// Looked up once during static initialisation and shared by the debug lines of every state.
auto& log = revoziz::util::logging::get_logger("belvik.window.states");

// The class name without its namespace, as the log lines name it.
std::string short_class_name(const QObject* object) {
  // className includes the namespace; for "belvik::window::BinaryAndState", rfind finds the last
  // ':' and the substring after it is "BinaryAndState". A name with no colon comes back whole.
  const std::string full = object->metaObject()->className();
  const auto colon = full.rfind(':');
  return colon == std::string::npos ? full : full.substr(colon + 1);
}

// The parent owns the new state through QObject parenting, so it is deleted with the parent; the
// object name lets it be found by name.
QState* sub_state(const char* name, QState* parent) {
  auto* state = new QState(parent);
  state->setObjectName(QString::fromLatin1(name));
  return state;
}

}  // namespace

// The two signed-in states are reached only from initial or logged_out: there is no transition
// between them, so signal_guest while nonguest_logged_in is active changes nothing.
SessionState::SessionState(QState* parent)
    : QState(parent),
      initial_(sub_state("initial", this)),
      nonguest_(sub_state("nonguest_logged_in", this)),
      guest_(sub_state("guest_logged_in", this)),
      logged_out_(sub_state("any_logged_out", this)) {
  setObjectName(QStringLiteral("user_session_state"));
  // A compound state entered with no initial state is an error in Qt's state machine.
  setInitialState(initial_);
  initial_->addTransition(this, &SessionState::signal_nonguest, nonguest_);
  initial_->addTransition(this, &SessionState::signal_guest, guest_);
  initial_->addTransition(this, &SessionState::signal_logout, logged_out_);
  logged_out_->addTransition(this, &SessionState::signal_nonguest, nonguest_);
  logged_out_->addTransition(this, &SessionState::signal_guest, guest_);
  nonguest_->addTransition(this, &SessionState::signal_logout, logged_out_);
  guest_->addTransition(this, &SessionState::signal_logout, logged_out_);
}

BinaryState::BinaryState(const QString& name, QState* parent)
    : QState(parent),
      name_(name),
      initial_(sub_state("initial", this)),
      true_(sub_state("true", this)),
      false_(sub_state("false", this)) {
  setObjectName(name);
  setInitialState(initial_);
  initial_->addTransition(this, &BinaryState::signal_true, true_);
  initial_->addTransition(this, &BinaryState::signal_false, false_);
  true_->addTransition(this, &BinaryState::signal_false, false_);
  // signal_initial returns to undecided only from a decided state; while already undecided it does
  // nothing.
  true_->addTransition(this, &BinaryState::signal_initial, initial_);
  false_->addTransition(this, &BinaryState::signal_true, true_);
  false_->addTransition(this, &BinaryState::signal_initial, initial_);
  // These fire on every signal_true or signal_false, even when no transition is taken; signal_true
  // while already true still emits signal_switched(true).
  connect(this, &BinaryState::signal_true, this, [this] { Q_EMIT signal_switched(true); });
  connect(this, &BinaryState::signal_false, this, [this] { Q_EMIT signal_switched(false); });
  // Logged on entry rather than on the signal, so a repeated signal that moves nothing is not
  // logged.
  connect(true_, &QState::entered, this, [this] {
    log.debug("{}: {} switched to true.", short_class_name(this), name_.toStdString());
  });
  connect(false_, &QState::entered, this, [this] {
    log.debug("{}: {} switched to false.", short_class_name(this), name_.toStdString());
  });
}

// False while undecided as well as while false, and before the machine has entered this region at
// all.
bool BinaryState::is_on() const { return true_->active(); }

BinaryAndState::BinaryAndState(const QString& name, std::vector<BinaryState*> operands,
                               QState* parent)
    : BinaryState(name, parent) {
  for (BinaryState* operand : operands) {
    // Held as QPointer: an operand deleted later reads as null, and test then counts it as not
    // true.
    operands_.emplace_back(operand);
    // activeChanged, not entered/exited: a state is marked active only after its entered.
    for (QState* sub : {operand->initial(), operand->true_state(), operand->false_state()})
      connect(sub, &QState::activeChanged, this, &BinaryAndState::test);
  }
  // Operands that enter their first sub-state before this region does are tested again once
  // this region can take a transition.
  connect(initial(), &QState::activeChanged, this, [this](bool on) {
    if (on) test();
  });
}

// Emits signal_false at the first operand that is null or not in its true sub-state, and undecided
// counts as not true; operands true and undecided give false. With no operands the loop does not
// run and the result is signal_true.
void BinaryAndState::test() {
  for (const auto& operand : operands_) {
    if (!operand || !operand->true_state()->active()) {
      Q_EMIT signal_false();
      return;
    }
  }
  Q_EMIT signal_true();
}

GeneralAndState::GeneralAndState(const QString& name, std::vector<QAbstractState*> operands,
                                 QState* parent)
    : BinaryState(name, parent) {
  for (QAbstractState* operand : operands) {
    operands_.emplace_back(operand);
    // activeChanged fires on becoming both active and inactive, so every entry into or exit from
    // an operand runs the test again.
    connect(operand, &QAbstractState::activeChanged, this, &GeneralAndState::test);
  }
}

// One null or inactive operand makes the result false; an empty operand list gives true.
void GeneralAndState::test() {
  for (const auto& operand : operands_) {
    if (!operand || !operand->active()) {
      Q_EMIT signal_false();
      return;
    }
  }
  Q_EMIT signal_true();
}

OrState::OrState(const QString& name, std::vector<QAbstractState*> operands, QState* parent)
    : BinaryState(name, parent) {
  for (QAbstractState* operand : operands) {
    operands_.emplace_back(operand);
    connect(operand, &QAbstractState::activeChanged, this, &OrState::test);
  }
}

// The first non-null active operand gives true; an empty list, or one where every operand is
// inactive or null, gives false.
void OrState::test() {
  for (const auto& operand : operands_) {
    if (operand && operand->active()) {
      Q_EMIT signal_true();
      return;
    }
  }
  Q_EMIT signal_false();
}

}  // namespace belvik::window
