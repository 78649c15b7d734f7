#include "belvik/gui/event_loop.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "revoziz/ui/cli/util.hpp"

namespace belvik::gui {

void post_to(QObject* context, std::function<void()> call) {
  QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

namespace detail {

void start_in_pool(QObject* context, std::function<void()> job, std::function<void()> done) {
  QPointer<QObject> target(context);
  QThreadPool::globalInstance()->start([target, job = std::move(job), done = std::move(done)] {
    job();
    // The application object outlives the loop; whether the context still exists is asked
    // in the GUI thread, where it could be destroyed. The call also wakes a wait_for.
    post_to(QCoreApplication::instance(), [target, done] {
      if (done && target) done();
    });
  });
}

}  // namespace detail

void wait_in_gui_loop(const std::function<bool()>& ready) {
  // The pool posts a call when a job ends, so a blocking wait for events wakes in time.
  while (!ready()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void run_event_loop(QApplication& application) {
  const int status = application.exec();
  QThreadPool::globalInstance()->waitForDone();
  throw revoziz::ui::cli::ExitRequest(status);
}

}  // namespace belvik::gui
