// The program's event loop and the background work beside it: work runs on Qt's global
// thread pool, and its results come back as calls queued to the GUI thread.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

#include <QApplication>
#include <QObject>

namespace belvik::gui {

// Calls `call` in the thread of `context`, queued; dropped when `context` is gone by then.
void post_to(QObject* context, std::function<void()> call);

// The outcome of work handed to the executor: its value, or the error it raised. Copies share
// one outcome.
template <typename T>
class WorkResult {
 public:
  WorkResult() = default;
  explicit WorkResult(std::shared_future<T> future) : future_(std::move(future)) {}

  bool valid() const noexcept { return future_.valid(); }
  // Whether the work has ended.
  bool ready() const {
    return future_.valid() && future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // Blocks until the work has ended; its value, or its error rethrown.
  decltype(auto) get() const { return future_.get(); }
  // The error the work raised, none while it runs or when it succeeded.
  std::exception_ptr error() const {
    if (!ready()) return nullptr;
    try {
      future_.get();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

 private:
  std::shared_future<T> future_;
};

namespace detail {
// Queues `job` on the global thread pool; after it, `done` runs in the GUI thread unless
// `context` is gone by then, and a wake-up reaches the GUI loop in any case (for wait_for).
void start_in_pool(QObject* context, std::function<void()> job, std::function<void()> done);
}  // namespace detail

// Runs `work` on the global thread pool, then `done` in the GUI thread unless `context` (an
// object of the GUI thread) is gone by then. An error that `work` raises never leaves its
// thread (it would end the program): it is kept in the returned result, which `done` may read.
template <typename Work, typename R = std::invoke_result_t<Work&>>
WorkResult<R> run_in_executor(QObject* context, Work work, std::function<void()> done = {}) {
  auto promise = std::make_shared<std::promise<R>>();
  WorkResult<R> result(promise->get_future().share());
  detail::start_in_pool(
      context,
      [promise, work = std::move(work)]() mutable {
        try {
          if constexpr (std::is_void_v<R>) {
            work();
            promise->set_value();
          } else {
            promise->set_value(work());
          }
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      },
      std::move(done));
  return result;
}

// Waits in the GUI thread for work handed to the executor, running the GUI loop meanwhile (so
// that calls the work posts are still handled); its value, or its error rethrown.
void wait_in_gui_loop(const std::function<bool()>& ready);
template <typename T>
decltype(auto) wait_for(const WorkResult<T>& result) {
  wait_in_gui_loop([&result] { return result.ready(); });
  return result.get();
}

// Runs the GUI loop until it quits, waits for the pool's work to end, and ends the program
// with the loop's status through revoziz::ui::cli::ExitRequest (never exit() while threads
// run); the program's main turns it into its status.
[[noreturn]] void run_event_loop(QApplication& application);

}  // namespace belvik::gui
