// The application controller: the GUI toolkit application that builds the window, the work
// thread with its workers, the log handler and the state machine, wires every signal between
// them, runs the EULA gate and starts the work, and joins the work thread when the GUI quits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QThread>

#include "belvik/gui/log_handler.hpp"
#include "belvik/window/machine.hpp"
#include "belvik/window/window.hpp"
#include "belvik/workers/main_worker.hpp"
#include "revoziz/id/kvid.hpp"

class QSocketNotifier;

namespace belvik::app {

namespace detail {
// The toolkit's argument vector, which must outlive the application object made from it; kept
// for the process (there is one application object at a time).
struct ToolkitArguments {
  explicit ToolkitArguments(const std::vector<std::string>& arguments);
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  int count = 0;
};
ToolkitArguments& keep_toolkit_arguments(const std::vector<std::string>& arguments);
}  // namespace detail

class Application : public QApplication {
  Q_OBJECT

 public:
  // `arguments`: the program path, then the arguments that the command line does not define
  // (the toolkit takes its own options from them). `verbose_arg`: the -v entries for the log
  // pane. ErrorReported when the entries are invalid.
  Application(const std::vector<std::string>& arguments, bool include_advanced,
              const std::vector<std::optional<std::string>>& verbose_arg,
              workers::MainWorkerOptions worker_options = {});
  ~Application() override;

  // SW0650-50d04.
  static const revoziz::id::KVID& kvid();

  std::unique_ptr<window::Window> window;
  QThread thread_work;
  std::unique_ptr<workers::MainWorker> worker_main;
  workers::ConnWorker* worker_conn = nullptr;
  workers::LoginWorker* worker_login = nullptr;
  std::unique_ptr<gui::QtLogHandler> log_handler;
  std::unique_ptr<window::WindowStateMachine> machine;

  // Whether a flash was asked for and the GUI thread has not heard of its end yet.
  bool flash_in_progress() const { return window && window->flash_requested(); }

 public Q_SLOTS:
  // "Starting up.", the EULA gate (declining and confirming ends the program with status 0
  // through revoziz::ui::cli::ExitRequest), the work thread, the state machine, the window and
  // its saved state, then the init request to the work thread.
  void start_up();
  // "Closing down.", then the work thread is asked to finish and joined without a time-out, so
  // a flash in progress ends first; a sign-in waiting for the browser is cancelled.
  void close_down();

 Q_SIGNALS:
  void do_worker_init_();

 private:
  Application(detail::ToolkitArguments& kept, bool include_advanced,
              const std::vector<std::optional<std::string>>& verbose_arg,
              workers::MainWorkerOptions worker_options);
  void wire();
  void watch_termination_signals();

  QSocketNotifier* termination_ = nullptr;
  bool closed_down_ = false;
};

}  // namespace belvik::app
