/*
 * Lays the events of one attempt. from_com_and_file plans the file, profiles the device when no
 * profile is given, and evaluates the plan into a report; then it opens one more session in which
 * new_ builds the schedule. new_ walks the report's bids with asset bids first. It makes one write
 * event per non-settings bid through _generic and the settings events from the report, skipping
 * pairs already in the completed set. Last, it puts the settings event without a file from
 * _settings_nonwrite at the front of the settings list. The query methods only read the two event
 * lists and keep non-settings events before settings events.
 */
#include "revoziz/flashing/schedule/schedule.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/profile/profiler.hpp"
#include "revoziz/gen/nurvbus3c/constants.hpp"
#include "revoziz/ui/string.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::schedule {

namespace {

namespace nb = gen::nurvbus3c;
using comm::nurvbus::Session;

// The module logger is looked up on the first call only and kept in a function-local static
// reference.
util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.schedule");
  return logger;
}

// Both kinds go through settings_events_from_report in new_, never through _generic.
bool is_settings(PayloadType type) {
  return type == PayloadType::SETTINGS || type == PayloadType::PLUGIN_SETTINGS;
}

// The report's bids, every ASSETS bid first, each group in report order: the running firmware
// shows its warning while the long asset write runs.
std::vector<const bid::Bid*> assets_first(const bid::Report& report) {
  std::vector<const bid::Bid*> out;
  for (const auto& b : report.bids) {
    if (b.payload_type == PayloadType::ASSETS) out.push_back(&b);
  }
  // Two passes rather than a sort keep report order within each group; bids [firmware 1, assets 2,
  // firmware 3] give [assets 2, firmware 1, firmware 3]. The pointers point into report.bids and
  // are valid only while that report lives.
  for (const auto& b : report.bids) {
    if (b.payload_type != PayloadType::ASSETS) out.push_back(&b);
  }
  return out;
}

}  // namespace

std::optional<EventSchedule> EventSchedule::from_com_and_file(comm::nurvbus::Communicator& communicator,
                                                              const std::filesystem::path& file,
                                                              std::optional<profile::Profile> profile,
                                                              const Evaluator& evaluator,
                                                              const ScheduleOptions& options) {
  // Made shared because the evaluator takes the plan as a shared pointer.
  auto plan = std::make_shared<const plan::FilePlan>(plan::FilePlan::from_file(file));
  // When profiling gives none, no report is made and the function returns none after logging.
  if (!profile) profile = profile::profile_communicator(communicator);
  std::optional<bid::Report> report;
  // Without a profile there is nothing to evaluate against: no report either.
  if (profile) {
    // An empty evaluator falls back to evaluate_plan; either may return none when the plan does
    // not apply to the profile.
    report = evaluator ? evaluator(*profile, plan, options.overrides)
                       : bid::evaluate_plan(*profile, plan, options.overrides);
  }
  if (!report) {
    log().error("Cannot flash from {}.", file.filename().string());
    return std::nullopt;
  }
  // Laying needs a session of its own. A SessionStartError is logged and rethrown unchanged, and
  // other errors pass without a log line.
  try {
    return communicator.communicate(
        [&](Session& session) { return new_(*profile, session, *report, options); });
  } catch (const SessionStartError&) {
    log().warning("Unable to contact device after profiling.");
    throw;
  }
}

EventSchedule EventSchedule::new_(const profile::Profile& profile, Session& session,
                                  const bid::Report& report, const ScheduleOptions& options) {
  EventSchedule schedule;
  schedule.initial_profile = profile;
  schedule.report = report;
  const Completed& completed = options.completed;
  for (const bid::Bid* b : assets_first(report)) {
    // A bid is skipped when it has no offer, when the report has no plan, or when its index is
    // past the plan's offers, so offers[] is never read out of range.
    if (!b->offer_index || !report.plan || *b->offer_index >= report.plan->offers.size()) continue;
    const PayloadType payload = report.plan->offers[*b->offer_index].payload_type;
    // With mcu_ordinal set to 2, a bid for MCU 3 is logged and skipped; without it every MCU is
    // laid.
    if (options.mcu_ordinal && b->mcu_ordinal != *options.mcu_ordinal) {
      log().debug("Not scheduling {} event for MCU {}: MCU {} requested.", name(payload), b->mcu_ordinal,
                  *options.mcu_ordinal);
      continue;
    }
    if (is_settings(payload)) {
      // Settings bids are dropped without a log line unless the SETTINGS override is granted, and
      // they never fall through to _generic.
      if (!options.overrides.contains(bid::Override::SETTINGS)) continue;
      // One settings file may hold firmware and plug-in parameters; each kind is completed on
      // its own, so a sibling that failed is laid again.
      for (auto& e : event::settings_events_from_report(report, *b)) {
        const PayloadType kind = e->get_payload_type();
        if (completed.contains({kind, b->mcu_ordinal})) {
          log().debug("Not scheduling {} event for MCU {}: Completed earlier.", name(kind), b->mcu_ordinal);
          continue;
        }
        schedule.settings.push_back(std::move(e));
      }
      continue;
    }
    if (completed.contains({payload, b->mcu_ordinal})) {
      log().debug("Not scheduling {} event for MCU {}: Completed earlier.", name(payload), b->mcu_ordinal);
      continue;
    }
    schedule.nonsettings.push_back(
        _generic(profile, session, report, *b, options.behaviours, options.overrides));
  }
  // The settings event without a file is keyed (SETTINGS, none), so once completed it is never
  // laid again. Otherwise it is put at the front of settings, ahead of the settings writes.
  if (completed.contains({PayloadType::SETTINGS, std::nullopt})) {
    log().debug("No-bid settings event completed earlier.");
  } else if (auto nonwrite = _settings_nonwrite(session, report, options.reset_settings,
                                                options.restore_settings)) {
    schedule.settings.insert(schedule.settings.begin(), std::move(nonwrite));
  }
  return schedule;
}

std::shared_ptr<GenericEvent> EventSchedule::_generic(const profile::Profile& profile, Session& session,
                                                      const bid::Report& report, const bid::Bid& bid,
                                                      const Behaviours& behaviours, Overrides overrides) {
  auto e = GenericEvent::from_report(report, bid, behaviours, overrides);
  // Without a KVID for this MCU and payload type, dev_swinfo stays unset and get_table shows a
  // dash for it.
  if (const auto kvid = profile.kvid_of(bid.mcu_ordinal, e->get_payload_type())) {
    e->dev_swinfo.emplace(*kvid, profile.product_family);
  } else {
    log().info("Unknown KVID on device for {}.", bid.mcu_ordinal);
  }
  // should_write asks the device through the open session; its decision sets the action to WRITE
  // or NONE and records the overrides it used.
  const event::WriteDecision decision = e->should_write(session);
  e->action = decision.write ? event::Action::WRITE : event::Action::NONE;
  e->overrides_applied = decision.overrides;
  return e;
}

std::shared_ptr<SettingsEvent> EventSchedule::_settings_nonwrite(Session& session, const bid::Report& report,
                                                                 bool reset, bool restore) {
  // Reset wins over restore: with both flags set the event is a reset and no blocks are read.
  if (reset) {
    auto e = std::make_shared<event::V3SettingsEvent>(report, std::nullopt);
    e->action = event::Action::RESET;
    return e;
  }
  if (!restore) return nullptr;
  auto& pstate = session.pstate();
  const auto* main = pstate.mcu.find(pstate.main_addr);
  // A missing main MCU record gives type 0, which never equals the CC2538 constant, so no restore
  // is laid.
  const int type = main != nullptr ? main->mcu_type : 0;
  if (type != nb::CPU_QUERY_CPUID_CC2538_NF11) {
    log().debug("Restoration of settings is not applicable to MCU type {:04x}.", type);
    return nullptr;
  }
  // Earlier events may have left another MCU targeted; these are the main MCU's blocks.
  session.set_target_mcu(pstate.main_addr);
  // Block indexes 0 to count−1 are read from the fwparam interface; a count of 3 reads blocks 0, 1
  // and 2. A count of 0 still yields a RESTORE event, with an empty block list.
  const auto count = session.send.get_num_settings_blocks()->num_settings_blocks();
  datamodel::SettingsDataBlockList blocks;
  for (std::int64_t i = 0; i < count; ++i) {
    blocks.add_block(i, session.read_settings(comm::nurvbus::InterfaceID::fwparam, static_cast<int>(i)));
  }
  auto e = std::make_shared<event::V2SettingsEvent>(report, std::nullopt);
  e->action = event::Action::RESTORE;
  e->block_list = std::move(blocks);
  return e;
}

std::vector<std::shared_ptr<event::BaseEvent>> EventSchedule::get_events() const {
  std::vector<std::shared_ptr<event::BaseEvent>> out(nonsettings.begin(), nonsettings.end());
  out.insert(out.end(), settings.begin(), settings.end());
  return out;
}

int EventSchedule::count_actions(bool include_settings) const {
  int n = 0;
  // Settings events are counted only when include_settings is true; an event with action NONE
  // never counts.
  for (const auto& e : nonsettings) n += e->action != event::Action::NONE ? 1 : 0;
  if (include_settings) {
    for (const auto& e : settings) n += e->action != event::Action::NONE ? 1 : 0;
  }
  return n;
}

std::vector<int> EventSchedule::get_nonreplying_targets() const {
  std::vector<int> out;
  for (const auto& e : nonsettings) {
    // There is one entry per event, so two events for MCU 2 that both got no reply list 2 twice.
    if (e->target_not_replying()) out.push_back(e->_get_mcu_ordinal());
  }
  return out;
}

std::vector<EventRow> EventSchedule::get_table(Overrides muted) const {
  std::vector<EventRow> rows;
  // Events without a bid show a dash as MCU. Settings rows show the settings label as their
  // on-device text.
  auto row = [&](const std::shared_ptr<const event::BaseEvent>& e, std::string on_device) {
    const std::string mcu =
        e->bid ? ui::string::format_mcu_ordinal(e->bid->mcu_ordinal, initial_profile.mcu_ordinal_main) : "—";
    rows.push_back(EventRow{e, mcu, std::move(on_device), e->characterize_offer(), e->characterize_action(muted)});
  };
  for (const auto& e : nonsettings) row(e, e->dev_swinfo ? e->dev_swinfo->str() : "—");
  for (const auto& e : settings) row(e, std::string(event::LABEL_SETTINGS));
  return rows;
}

std::pair<int, int> EventSchedule::_presentation_order(const event::BaseEvent& event) {
  // Events without a bid sort as MCU 0, next to a real MCU ordinal 0.
  return {event.bid ? event.bid->mcu_ordinal : 0, static_cast<int>(event.get_payload_type())};
}

}  // namespace revoziz::flashing::schedule
