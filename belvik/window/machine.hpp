// The window's state machine: five regions in parallel (work in progress, who is signed in,
// whether a device is connected, whether a file is chosen, whether flashing is possible), each
// assigning enabled, checked and visible properties of the window's controls on entry. With
// the restore policy, a property goes back to its earlier value when the state that set it is
// left.
//
// The window's own signals drive the regions here; the workers' signals are connected by the
// program (their sources live in the work thread, so those connections are queued).
#pragma once

#include <QStateMachine>

#include "belvik/window/states.hpp"
#include "belvik/window/window.hpp"

namespace belvik::window {

class WindowStateMachine : public QStateMachine {
  Q_OBJECT

 public:
  // Built over the window as it is now: `writing` locks the controls that lie in the frame at
  // this moment, and the wizard's selector buttons whenever they are made.
  explicit WindowStateMachine(Window& window, QObject* parent = nullptr);

  QState* composite = nullptr;
  BinaryState* writing = nullptr;
  SessionState* session = nullptr;
  BinaryState* connected_to_device = nullptr;
  BinaryState* file_selected = nullptr;
  BinaryAndState* flash_possible = nullptr;

 Q_SIGNALS:
  // Every turn of flash_possible to true: the program asks the main worker for the automatic
  // selection of a connection with this file path.
  void auto_select_conn_(const QString& filepath);
};

}  // namespace belvik::window
