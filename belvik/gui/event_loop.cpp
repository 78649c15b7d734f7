#include "belvik/gui/event_loop.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "revoziz/ui/cli/util.hpp"

namespace belvik::gui {

void post_to(QObject* context, std::function<void()> call) {
  QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

void run_in_executor(QObject* context, std::function<void()> work, std::function<void()> done) {
  QPointer<QObject> target(context);
  QThreadPool::globalInstance()->start([target, work = std::move(work), done = std::move(done)] {
    work();
    if (!done) return;
    // The application object outlives the loop; whether the context still exists is asked
    // in the GUI thread, where it could be destroyed.
    post_to(QCoreApplication::instance(), [target, done] {
      if (target) done();
    });
  });
}

void run_event_loop(QApplication& application) {
  const int status = application.exec();
  QThreadPool::globalInstance()->waitForDone();
  throw revoziz::ui::cli::ExitRequest(status);
}

}  // namespace belvik::gui
