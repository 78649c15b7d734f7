// The worker framework: a main worker with the status and work-lock signals, child workers
// that live as its children (and so in its thread), and the guards that wrap worker slots.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include <QObject>
#include <QString>

#include "belvik/gui/constants.hpp"
#include "belvik/workers/types.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace belvik::workers {

class BaseMainWorker;

// A library text (UTF-8) for a signal.
inline QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

// The error's kind ("revoziz::InvalidFileError"), then its message and those of its causes, one
// a line.
std::string describe_error(const std::exception& e);

// What both kinds of worker share: the way to their main worker and the guards.
class BaseWorker : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool is_main READ is_main CONSTANT)

 public:
  using QObject::QObject;

  virtual bool is_main() const = 0;
  // The worker itself when it is a main worker, else its main worker.
  virtual BaseMainWorker& main_worker() = 0;

  // The exception guard: runs `slot`; an error that escapes is logged with its causes at ERROR
  // on `logger`, shown as "Unexpected error; see application log" at ERROR and the GUI is
  // unlocked. Returns false after such an error.
  bool guarded(revoziz::util::logging::Logger& logger, const std::function<void()>& slot);
  // The work lock: state_work_on_ before `slot`, state_work_off_ after it, also after an error.
  void work_locked(const std::function<void()>& slot);
  // The callback wrapper: runs `slot` and, when `callback` is given, emits callback_ with a
  // function that hands it the result.
  template <typename R>
  void with_callback(std::function<void(R)> callback, const std::function<R()>& slot);
};

class BaseMainWorker : public BaseWorker {
  Q_OBJECT

 public:
  explicit BaseMainWorker(QObject* parent = nullptr);

  bool is_main() const override { return true; }
  BaseMainWorker& main_worker() override { return *this; }

  // Emits feedback_; the phrase is short and has no final full stop.
  void emit_feedback(const QString& message, int level = gui::STATUS::NORMAL);

 Q_SIGNALS:
  // A status phrase and its STATUS level.
  void feedback_(const QString& message, int level);
  void state_work_on_();
  void state_work_off_();
  // A function to run in the receiver's thread; the program connects nothing to it.
  void callback_(const belvik::workers::WorkerCallback& function);
};

class BaseCommonWorker : public BaseWorker {
  Q_OBJECT

 public:
  // `main` becomes the parent, so the worker moves to the main worker's thread with it.
  explicit BaseCommonWorker(BaseMainWorker& main);

  bool is_main() const override { return false; }
  BaseMainWorker& main_worker() override { return main; }

  BaseMainWorker& main;
};

template <typename R>
void BaseWorker::with_callback(std::function<void(R)> callback, const std::function<R()>& slot) {
  R result = slot();
  if (!callback) return;
  Q_EMIT main_worker().callback_([callback = std::move(callback), result = std::move(result)] {
    callback(result);
  });
}

}  // namespace belvik::workers
