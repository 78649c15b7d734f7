// Background work on the thread pool, its results back in the GUI thread, and the loop's end.
#include "belvik/gui/event_loop.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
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
  // Atomic because the pool thread writes it while the GUI thread reads it afterwards.
  std::atomic<Qt::HANDLE> worker{nullptr};
  Qt::HANDLE done_in = nullptr;
  run_in_executor(
      &context, [&] { worker = QThread::currentThreadId(); },
      [&] { done_in = QThread::currentThreadId(); });
  // The completion runs only while events are processed, so the test pumps the loop until it has
  // run.
  ASSERT_TRUE(testing::process_events_until([&] { return done_in != nullptr; }));
  EXPECT_EQ(done_in, QThread::currentThreadId());
  EXPECT_NE(worker.load(), QThread::currentThreadId());
}

TEST(RunInExecutor, NoResultForAContextThatIsGone) {
  auto context = std::make_unique<QObject>();
  // Keeps the work spinning in the pool until the context is destroyed, so any result could only
  // arrive after its context is gone.
  std::atomic<bool> release{false};
  bool done = false;
  run_in_executor(
      context.get(), [&] {
        while (!release) std::this_thread::yield();
      },
      [&] { done = true; });
  // Destroying the context before the release fixes the order this test is about.
  context.reset();
  release = true;
  // Waiting for the pool, then processing events twice, gives any result the work posted every
  // chance to be delivered before the check.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(done);
}

TEST(RunInExecutor, AnErrorOfTheWorkComesBackWithTheResultAndTheProgramGoesOn) {
  QObject context;
  bool done = false;
  run_in_executor(&context, [] { throw std::runtime_error("repository unreachable"); }, [&] { done = true; });
  ASSERT_TRUE(testing::process_events_until([&] { return done; }));

  // Without a completion callback the call returns a WorkResult; an error thrown by the work is
  // kept in it, and wait_for throws it again.
  const WorkResult<int> failed = run_in_executor(&context, []() -> int { throw std::runtime_error("no build"); });
  EXPECT_THROW(wait_for(failed), std::runtime_error);
  ASSERT_TRUE(failed.error());
  EXPECT_THROW(std::rethrow_exception(failed.error()), std::runtime_error);

  const WorkResult<int> value = run_in_executor(&context, [] { return 5; });
  EXPECT_EQ(wait_for(value), 5);
  EXPECT_FALSE(value.error());
}

TEST(RunInExecutor, WaitingInTheGuiLoopStillRunsCallsThatTheWorkPosts) {
  QObject context;
  int seen = 0;
  // The work posts three calls to the context from the pool thread before it returns true.
  const WorkResult<bool> result = run_in_executor(&context, [&context, &seen] {
    for (int i = 1; i <= 3; ++i) post_to(&context, [&seen, i] { seen = i; });
    return true;
  });
  EXPECT_TRUE(wait_for(result));
  // seen reaching 3 shows that the posted calls ran while the GUI thread processed events.
  ASSERT_TRUE(testing::process_events_until([&] { return seen == 3; }));
}

TEST(RunEventLoop, EndsThroughAnExitRequestWithTheLoopStatus) {
  // The exit is queued, so it takes effect only once run_event_loop's loop is running.
  QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
  try {
    // The loop's status reaches the caller as an ExitRequest that carries it, so a normal return
    // fails the test.
    run_event_loop(*qApp);
    FAIL() << "run_event_loop returned";
  } catch (const revoziz::ui::cli::ExitRequest& request) {
    EXPECT_EQ(request.status(), 3);
  }
}

}  // namespace
}  // namespace belvik::gui
