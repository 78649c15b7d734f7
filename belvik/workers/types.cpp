/*
 * Registers every worker type with Qt's meta-type system at most once per process; std::call_once
 * makes concurrent first calls wait for that single registration.
 */
#include "belvik/workers/types.hpp"

#include <mutex>

namespace belvik::workers {

void register_worker_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    qRegisterMetaType<WorkerCallback>();
    qRegisterMetaType<TierReports>();
    qRegisterMetaType<McuSoftwareList>();
    qRegisterMetaType<EventRows>();
    qRegisterMetaType<UserPtr>();
    qRegisterMetaType<PayloadType>();
    qRegisterMetaType<StepType>();
    qRegisterMetaType<Profile>();
  });
}

}  // namespace belvik::workers
