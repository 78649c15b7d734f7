/*
 * Runs worker slots under two guards that act through the main worker's signals. guarded turns an
 * exception that escapes into a log entry, an error phrase and a work-off signal. work_locked
 * brackets a slot with work-on and work-off. Both find the main worker through main_worker(), so a
 * child worker signals through its parent.
 */
#include "belvik/workers/base_worker.hpp"


#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/collections.hpp"

namespace belvik::workers {

namespace {

constexpr const char* UNEXPECTED = "Unexpected error; see application log";

}  // namespace

std::string describe_error(const std::exception& e) {
  return revoziz::util::detail::type_name(typeid(e)) + ": " + revoziz::describe_with_causes(e);
}

bool BaseWorker::guarded(revoziz::util::logging::Logger& logger, const std::function<void()>& slot) {
  try {
    slot();
    return true;
  } catch (const std::exception& e) {
    logger.error("Error in a worker task: {}", describe_error(e));
  } catch (...) {
    logger.error("Error in a worker task: an exception of unknown type.");
  }
  // Reached only after a catch, so the GUI unlocks even when the slot had emitted state_work_on_
  // before it threw.
  BaseMainWorker& main = main_worker();
  main.emit_feedback(UNEXPECTED, gui::STATUS::ERROR);
  Q_EMIT main.state_work_off_();
  return false;
}

void BaseWorker::work_locked(const std::function<void()>& slot) {
  BaseMainWorker& main = main_worker();
  Q_EMIT main.state_work_on_();
  // The destructor sends work-off both on return and while an exception unwinds, before the
  // exception leaves work_locked.
  struct Unlock {
    BaseMainWorker& main;
    ~Unlock() { Q_EMIT main.state_work_off_(); }
  } unlock{main};
  slot();
}

BaseMainWorker::BaseMainWorker(QObject* parent) : BaseWorker(parent) { register_worker_types(); }

void BaseMainWorker::emit_feedback(const QString& message, int level) {
  Q_EMIT feedback_(message, level);
}

BaseCommonWorker::BaseCommonWorker(BaseMainWorker& main_worker)
    : BaseWorker(&main_worker), main(main_worker) {}

}  // namespace belvik::workers
