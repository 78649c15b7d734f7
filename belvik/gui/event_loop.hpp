// The program's event loop and the background work beside it: work runs on Qt's global
// thread pool, and its results come back as calls queued to the GUI thread.
#pragma once

#include <functional>

#include <QApplication>
#include <QObject>

namespace belvik::gui {

// Calls `call` in the thread of `context`, queued; dropped when `context` is gone by then.
void post_to(QObject* context, std::function<void()> call);

// Runs `work` on the global thread pool, then `done` in the GUI thread unless `context` (an
// object of the GUI thread) is gone by then.
void run_in_executor(QObject* context, std::function<void()> work, std::function<void()> done = {});

// Runs the GUI loop until it quits, waits for the pool's work to end, and ends the program
// with the loop's status through revoziz::ui::cli::ExitRequest (never exit() while threads
// run); the program's main turns it into its status.
[[noreturn]] void run_event_loop(QApplication& application);

}  // namespace belvik::gui
