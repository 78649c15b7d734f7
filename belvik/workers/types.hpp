// The values the workers hand to the GUI thread. Every type that crosses a queued connection is
// declared here and registered by register_worker_types().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QMetaType>

#include "revoziz/flashing/bid/evaluation.hpp"
#include "revoziz/flashing/payload.hpp"
#include "revoziz/flashing/profile/profile.hpp"
#include "revoziz/flashing/progress.hpp"
#include "revoziz/flashing/schedule/schedule.hpp"
#include "revoziz/id/software_info.hpp"
#include "revoziz/user_platform/userinfo.hpp"

namespace belvik::workers {

using revoziz::flashing::PayloadType;
using revoziz::flashing::StepType;
using revoziz::flashing::profile::Profile;

// A function to run in the receiver's thread.
using WorkerCallback = std::function<void()>;
// The wizard's tiers: tier number to its reports, ascending.
using TierReports = std::map<int, std::vector<revoziz::flashing::bid::Report>>;
// The device-only analysis: (MCU text such as "1 (main)", its firmware identity).
using McuSoftwareList = std::vector<std::pair<std::string, revoziz::id::SoftwareInfo>>;
// A schedule's table rows.
using EventRows = std::vector<revoziz::flashing::schedule::EventRow>;
// The signed-in user (never null when emitted).
using UserPtr = std::shared_ptr<const revoziz::user_platform::AbstractUserInfo>;

// Registers the types above with Qt's meta-type system; idempotent, any thread.
void register_worker_types();

}  // namespace belvik::workers

Q_DECLARE_METATYPE(belvik::workers::WorkerCallback)
Q_DECLARE_METATYPE(belvik::workers::TierReports)
Q_DECLARE_METATYPE(belvik::workers::McuSoftwareList)
Q_DECLARE_METATYPE(belvik::workers::EventRows)
Q_DECLARE_METATYPE(belvik::workers::UserPtr)
Q_DECLARE_METATYPE(revoziz::flashing::PayloadType)
Q_DECLARE_METATYPE(revoziz::flashing::StepType)
Q_DECLARE_METATYPE(revoziz::flashing::profile::Profile)
