/*
 * Builds the GUI application object, the main window, the work thread with its main worker, the
 * log handler and the window state machine, then connects their signals so that requests go from
 * the window into the work thread and results are queued back. The connection and login workers
 * are borrowed from the main worker as raw pointers. Construction does no work: start_up must run
 * next to start the thread and the machine. close_down, reached through aboutToQuit or the
 * destructor, queues the thread's quit behind pending requests and joins it. Outside Windows,
 * SIGTERM and SIGINT become a byte on a socket pair, so the GUI thread, not the handler, closes
 * the window.
 */
#include "belvik/app/application.hpp"

#include <cstdio>

#include <QMetaObject>
#include <QSocketNotifier>
#include <QStyleFactory>

#include "belvik/app/eula_gate.hpp"
#include "belvik/gui/constants.hpp"
#include "belvik/window/identity.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace belvik::app {

namespace lg = revoziz::util::logging;

namespace {

// The module logger is looked up once, on the first call, and kept in a function-local static
// reference.
lg::Logger& log() {
  static lg::Logger& logger = lg::module_logger("belvik.app");
  return logger;
}

#ifndef _WIN32
// Written by the signal handler, read by the GUI thread.
int termination_pipe[2] = {-1, -1};

// Only write(), which is async-signal-safe, runs here. The socket is nonblocking, so when its
// buffer is full the write fails instead of blocking the handler, and the bytes already waiting
// still wake the notifier.
void on_termination_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(termination_pipe[1], &byte, 1);
}
#endif

}  // namespace

namespace detail {

// The toolkit needs at least a program name, so an empty list is replaced by {"belvik"}.
ToolkitArguments::ToolkitArguments(const std::vector<std::string>& arguments)
    : storage(arguments.empty() ? std::vector<std::string>{"belvik"} : arguments) {
  // These pointers point into the strings held in storage, so storage must never be resized or
  // reallocated after this.
  for (auto& argument : storage) pointers.push_back(argument.data());
  count = static_cast<int>(storage.size());
  // The null entry is added after count is taken, so pointers[count] is null, as argv[argc] is for
  // main.
  pointers.push_back(nullptr);
}

// Each call replaces the kept arguments and destroys the previous ones. That is sound only while
// no application object built from the earlier ones still exists.
ToolkitArguments& keep_toolkit_arguments(const std::vector<std::string>& arguments) {
  static std::unique_ptr<ToolkitArguments> kept;
  kept = std::make_unique<ToolkitArguments>(arguments);
  return *kept;
}

}  // namespace detail

const revoziz::id::KVID& Application::kvid() { return program_kvid(); }

// The delegation makes the kept arguments before the QApplication base is built, since the base
// keeps using the argc and argv it is given.
Application::Application(const std::vector<std::string>& arguments, bool include_advanced,
                         const std::vector<std::optional<std::string>>& verbose_arg,
                         workers::MainWorkerOptions worker_options)
    : Application(detail::keep_toolkit_arguments(arguments), include_advanced, verbose_arg,
                  std::move(worker_options)) {}

Application::Application(detail::ToolkitArguments& kept, bool include_advanced,
                         const std::vector<std::optional<std::string>>& verbose_arg,
                         workers::MainWorkerOptions worker_options)
    : QApplication(kept.count, kept.pointers.data()) {
  // init reads the application's font and style, so it needs the base object and must come before
  // the window is built.
  gui::init();
  setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  window = std::make_unique<window::Window>(include_advanced);

  thread_work.setObjectName(QStringLiteral("thread_work"));
  worker_options.client_id = kvid().project().str();
  worker_main = std::make_unique<workers::MainWorker>(std::move(worker_options));
  // Non-owning pointers to workers held by the main worker; they stay valid only until worker_main
  // is reset.
  worker_conn = worker_main->worker_conn;
  worker_login = worker_main->worker_login;
  // The move happens before the thread starts, so the main worker's slots run in thread_work once
  // start_up starts it.
  worker_main->moveToThread(&thread_work);

  log_handler = std::make_unique<gui::QtLogHandler>(verbose_arg);
  log_handler->attach(lg::get_logger("belvik"));
  log_handler->attach(lg::get_logger("revoziz"));

  // Made last because wire() connects to every member built above.
  machine = std::make_unique<window::WindowStateMachine>(*window);
  wire();
  watch_termination_signals();
}

Application::~Application() {
  // close_down joins the work thread first; if aboutToQuit already ran it, this call returns at
  // once.
  close_down();
  // The handler is detached before the window goes, so no more log lines are sent toward the
  // window's log view.
  log_handler->detach();
  // The state machine is built on the window, so it is destroyed before the window.
  machine.reset();
  // The work thread has ended: nothing runs the worker's events any more.
  worker_main.reset();
  window.reset();
#ifndef _WIN32
  // termination_ is set only once the socket pair exists, so default handling is restored only
  // when the handlers were installed, and no later signal writes for a notifier that is gone.
  if (termination_ != nullptr) {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
  }
#endif
}

// The main worker lives in thread_work, so Qt's automatic connection type queues these calls
// across the threads.
void Application::wire() {
  using window::Window;
  using workers::ConnWorker;
  using workers::LoginWorker;
  using workers::MainWorker;
  Window* w = window.get();
  MainWorker* main = worker_main.get();

  // The log view is the context object, so the connection is dropped when the view is destroyed.
  connect(log_handler.get(), &gui::QtLogHandler::log_, w->log_view,
          [view = w->log_view](const QString& line, const QColor& colour) { view->append(line, colour); });

  connect(main, &MainWorker::feedback_, w, &Window::set_feedback);
  connect(main, &MainWorker::signal_progress_macro, w, &Window::set_progress_macro);
  connect(main, &MainWorker::signal_progress_micro, w, &Window::set_progress_micro);
  connect(main, &MainWorker::signal_wizoptions, w, &Window::set_wizoptions);
  connect(main, &MainWorker::signal_clear_table, w, &Window::clear_table_contents);
  connect(main, &MainWorker::signal_divide_table, w, &Window::divide_table_contents);
  connect(main, &MainWorker::signal_analyzed_nofile, w, &Window::show_analysis_nofile);
  connect(main, &MainWorker::signal_analyzed_file, w, &Window::show_analysis_file);
  connect(main, &MainWorker::filepath_, w, &Window::set_filepath);
  // Direct: emit_conn_index runs synchronously in whichever thread emits conn_auto_selected_,
  // instead of being queued.
  connect(main, &MainWorker::conn_auto_selected_, worker_conn, &ConnWorker::emit_conn_index,
          Qt::DirectConnection);

  connect(w, &Window::signal_recommend, main, &MainWorker::do_recommend);
  connect(w, &Window::do_flash_, main, &MainWorker::do_flash);
  // After the request itself, so that the marker runs in the work thread once it has ended and
  // tells the window so (its guard against a second flash, a close that waits).
  connect(w, &Window::do_flash_, this, [w, main] {
    // The inner call is queued onto the window, so flash_request_ended runs in the GUI thread and
    // not in the work thread, where the outer lambda runs.
    QMetaObject::invokeMethod(
        main, [w] { QMetaObject::invokeMethod(w, &Window::flash_request_ended, Qt::QueuedConnection); },
        Qt::QueuedConnection);
  });
  connect(w, &Window::do_analyze_, main, &MainWorker::do_analyze);
  connect(w, &Window::do_scan_, worker_conn, &ConnWorker::do_scan);
  connect(w, &Window::device_index_, worker_conn, &ConnWorker::recieve_conn_index);
  // The login worker saves its state when the window reports that it has closed.
  connect(w, &Window::closed_, worker_login, &LoginWorker::save_state);

  auto* login = w->login_widget;
  connect(login, &gui::widgets::LoginWidget::user_input_, worker_login, &LoginWorker::do_login);
  connect(login, &gui::widgets::LoginWidget::guest_login_, worker_login, &LoginWorker::do_guest_login);
  connect(login, &gui::widgets::LoginWidget::logout_, worker_login, &LoginWorker::do_logout);
  connect(worker_login, &LoginWorker::user_fields_, login, &gui::widgets::LoginWidget::set_user_fields);

  QComboBox* devices = w->device_list;
  connect(worker_conn, &ConnWorker::clear_connection_strings_, devices, &QComboBox::clear);
  // A lambda, because QComboBox::addItem is overloaded and cannot be named as a plain member
  // pointer here.
  connect(worker_conn, &ConnWorker::conn_str_, devices, [devices](const QString& text) { devices->addItem(text); });
  connect(worker_conn, &ConnWorker::conn_index_, devices, &QComboBox::setCurrentIndex);

  connect(this, &Application::do_worker_init_, main, &MainWorker::do_init);
  // The closed_down_ flag keeps the destructor's later call from repeating this shutdown.
  connect(this, &QCoreApplication::aboutToQuit, this, &Application::close_down);

  // The regions, driven from the work thread (queued into the GUI thread).
  window::WindowStateMachine* m = machine.get();
  connect(main, &MainWorker::state_work_on_, m->writing, &window::BinaryState::signal_true);
  connect(main, &MainWorker::state_work_off_, m->writing, &window::BinaryState::signal_false);
  connect(worker_login, &LoginWorker::login_state_, m->session, &window::SessionState::signal_nonguest);
  connect(worker_login, &LoginWorker::guest_state_, m->session, &window::SessionState::signal_guest);
  connect(worker_login, &LoginWorker::logout_state_, m->session, &window::SessionState::signal_logout);
  connect(worker_conn, &ConnWorker::connected_state_on_, m->connected_to_device, &window::BinaryState::signal_true);
  connect(worker_conn, &ConnWorker::connected_state_off_, m->connected_to_device,
          &window::BinaryState::signal_false);
  // Once the worker's initialisation is done, the file-selected region goes back to false.
  connect(main, &MainWorker::init_done_, m->file_selected, &window::BinaryState::signal_false);
  // The machine in turn asks the main worker to pick a connection on its own.
  connect(m, &window::WindowStateMachine::auto_select_conn_, main, &MainWorker::do_auto_select_conn);
}

void Application::watch_termination_signals() {
#ifndef _WIN32
  // A terminal's interrupt or a termination request closes the window like its close button,
  // so a flash in progress still runs to its end.
  if (termination_pipe[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, termination_pipe) != 0)
    return;
  // The socket pair is process-wide and created only once; a later Application reuses it because
  // its read end is no longer negative.
  termination_ = new QSocketNotifier(termination_pipe[0], QSocketNotifier::Read, this);
  connect(termination_, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    // Draining every waiting byte merges repeated signals into one activation; the nonblocking
    // read stops the loop when nothing is left.
    while (::read(termination_pipe[0], bytes, sizeof bytes) > 0) {
    }
    log().info("Termination requested.");
    // A visible window closes through its own close path; with no visible window, the application
    // quits directly.
    if (window && window->isVisible())
      window->close();
    else
      quit();
  });
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
#endif
}

void Application::start_up() {
  log().info("Starting up.");
  // The gate runs before the work thread starts, so a decline leaves no thread to stop; the
  // exception takes the place of the rest of start-up.
  if (run_eula_gate(window.get()) == EulaVerdict::QUIT) {
    quit();
    throw revoziz::ui::cli::ExitRequest(0);
  }
  thread_work.start();
  machine->start();
  window->show();
  window->load_state();
  // Emitted last, once the thread is running, so the queued do_init runs in the work thread.
  Q_EMIT do_worker_init_();
}

void Application::close_down() {
  // Runs at most once, whether it is reached from aboutToQuit or from the destructor.
  if (closed_down_) return;
  closed_down_ = true;
  log().info("Closing down.");
  if (flash_in_progress()) {
    std::fputs("Closing down after the flash in progress ends.\n", stderr);
    std::fflush(stderr);
  }
  if (worker_login) worker_login->cancel_sign_in();
  // The quit goes behind the requests already queued (the user record's save among them):
  // a thread told to quit at once would drop them once the running request returns.
  if (worker_main)
    QMetaObject::invokeMethod(worker_main.get(), [thread = &thread_work] { thread->quit(); },
                              Qt::QueuedConnection);
  // No time-out: the GUI thread blocks until the queued quit is reached. For a thread that never
  // started, as after a declined EULA, wait returns at once.
  thread_work.wait();
}

}  // namespace belvik::app
