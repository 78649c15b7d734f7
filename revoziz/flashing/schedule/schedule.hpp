// The ordered events that one source file means for one connected device, laid from an
// evaluated plan and the device's profile; shown as table rows before anything is written.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/flashing/bid/evaluation.hpp"
#include "revoziz/flashing/event/generic_event.hpp"
#include "revoziz/flashing/event/settings_event.hpp"
#include "revoziz/flashing/profile/profile.hpp"

namespace revoziz::flashing::schedule {

using event::Behaviours;
using event::GenericEvent;
using event::Overrides;
using event::SettingsEvent;

// What earlier attempts wrote and verified: (payload type, MCU ordinal); a settings event without
// a bid counts as (SETTINGS, none).
using CompletedPair = std::pair<PayloadType, std::optional<int>>;
using Completed = std::set<CompletedPair>;

struct EventRow {
  std::shared_ptr<const event::BaseEvent> event;
  std::string mcu;
  std::string on_device;
  std::string on_file;
  std::string action;
};

// The options of laying a schedule (`new`).
struct ScheduleOptions {
  std::optional<int> mcu_ordinal;
  bool reset_settings = true;
  bool restore_settings = false;
  Completed completed;
  Behaviours behaviours;
  Overrides overrides;
};

// An evaluator as Report-making functions are called (evaluate_plan or one like it).
using Evaluator = std::function<std::optional<bid::Report>(
    const profile::Profile& profile, std::shared_ptr<const plan::FilePlan> plan, Overrides granted)>;

class EventSchedule {
 public:
  profile::Profile initial_profile;
  bid::Report report;
  // Firmware, plug-in and asset writes, in execution order.
  std::vector<std::shared_ptr<GenericEvent>> nonsettings;
  // Executed after all others.
  std::vector<std::shared_ptr<SettingsEvent>> settings;

  // Plans the file, profiles the device unless `profile` is given, evaluates (evaluate_plan
  // unless `evaluator` is given, with `options.overrides` granted) and lays the schedule in one
  // session. None, logged "Cannot flash from {file name}.", when the device gives no profile or
  // the plan does not apply; SessionStartError, logged, when the session does not open.
  static std::optional<EventSchedule> from_com_and_file(comm::nurvbus::Communicator& communicator,
                                                        const std::filesystem::path& file,
                                                        std::optional<profile::Profile> profile = std::nullopt,
                                                        const Evaluator& evaluator = {},
                                                        const ScheduleOptions& options = {});
  // Lays the schedule in the open session: assets first, then the report's order; bids out of
  // scope, for another MCU than `mcu_ordinal` or completed are left out; settings only with the
  // SETTINGS override, each event left out when the pair of its own payload type (SETTINGS or
  // PLUGIN_SETTINGS) is completed; the settings event without a file goes first among settings.
  static EventSchedule new_(const profile::Profile& profile, comm::nurvbus::Session& session,
                            const bid::Report& report, const ScheduleOptions& options = {});

  // The non-settings events, then the settings events.
  std::vector<std::shared_ptr<event::BaseEvent>> get_events() const;
  // Events whose action is not NONE.
  int count_actions(bool include_settings = true) const;
  // MCU ordinals of non-settings events whose target did not reply, repeats possible.
  std::vector<int> get_nonreplying_targets() const;
  std::vector<EventRow> get_table(Overrides muted = {}) const;
  // Sort key for listing by MCU and payload: (MCU ordinal or 0, payload type value).
  static std::pair<int, int> _presentation_order(const event::BaseEvent& event);

  // The write event of one bid: the target's identity from the profile, and the decision the
  // device gives now (checked again just before writing).
  static std::shared_ptr<GenericEvent> _generic(const profile::Profile& profile,
                                                comm::nurvbus::Session& session,
                                                const bid::Report& report, const bid::Bid& bid,
                                                const Behaviours& behaviours, Overrides overrides);
  // The settings event without a file: a reset when asked, else a restore of the blocks read
  // back from a CC2538 main MCU when asked; none otherwise.
  static std::shared_ptr<SettingsEvent> _settings_nonwrite(comm::nurvbus::Session& session,
                                                           const bid::Report& report, bool reset,
                                                           bool restore);
};

}  // namespace revoziz::flashing::schedule
