// Background work on the thread pool, its results back in the GUI thread, and the loop's end.
#include "belvik/gui/event_loop.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include "qt_environment.hpp"
#include "revoziz/ui/cli/util.hpp"

namespace belvik::gui {
namespace {

TEST(RunInExecutor, WorkRunsInThePoolAndTheResultComesBackToTheGuiThread) {
  QObject context;
  std::atomic<Qt::HANDLE> worker{nullptr};
  Qt::HANDLE done_in = nullptr;
  run_in_executor(
      &context, [&] { worker = QThread::currentThreadId(); },
      [&] { done_in = QThread::currentThreadId(); });
  ASSERT_TRUE(testing::process_events_until([&] { return done_in != nullptr; }));
  EXPECT_EQ(done_in, QThread::currentThreadId());
  EXPECT_NE(worker.load(), QThread::currentThreadId());
}

TEST(RunInExecutor, NoResultForAContextThatIsGone) {
  auto context = std::make_unique<QObject>();
  std::atomic<bool> release{false};
  bool done = false;
  run_in_executor(
      context.get(), [&] {
        while (!release) std::this_thread::yield();
      },
      [&] { done = true; });
  context.reset();
  release = true;
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(done);
}

TEST(RunEventLoop, EndsThroughAnExitRequestWithTheLoopStatus) {
  QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
  try {
    run_event_loop(*qApp);
    FAIL() << "run_event_loop returned";
  } catch (const revoziz::ui::cli::ExitRequest& request) {
    EXPECT_EQ(request.status(), 3);
  }
}

}  // namespace
}  // namespace belvik::gui
