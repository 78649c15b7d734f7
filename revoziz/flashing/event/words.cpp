/*
 * Turns an event's action, payload kind, overrides and behaviours into the short phrase a schedule
 * row shows. describe_action builds the phrase in a fixed order: the action word, a qualifier
 * drawn from the overrides, the payload word, then for a WRITE the override description and
 * optional behaviours, and last the device status. _describe_overrides picks one lead phrase by
 * priority and, through with_others and except, describes the remaining overrides in parentheses,
 * calling itself again on what is left.
 */
#include "revoziz/flashing/event/words.hpp"

#include <array>
#include <vector>

#include "revoziz/flashing/wording.hpp"

namespace revoziz::flashing::event {
namespace {

// Any one of these overrides makes describe_action say "the same".
constexpr std::array REDUNDANT{Override::REDUNDANT_NONSNAPSHOT, Override::REDUNDANT_SNAPSHOT_SW,
                               Override::REDUNDANT_SNAPSHOT_PX, Override::REDUNDANT_SNAPSHOT_DDB,
                               Override::REDUNDANT_SNAPSHOT_OTHER};

// `lead`, then the other overrides' description in parentheses when there are any.
std::string with_others(std::string lead, Overrides others) {
  if (others.bits() != 0) lead += " (" + _describe_overrides(others) + ")";
  return lead;
}

}  // namespace

Overrides except(Overrides overrides, Overrides removed) {
  Overrides out;
  // Visits each single-bit value of the 32-bit word, 1, 2, 4 up to 2^31; shifting 2^31 yields 0
  // and ends the loop.
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    const auto f = static_cast<Override>(bit);
    if (overrides.contains(f) && !removed.contains(f)) out.add(f);
  }
  return out;
}

std::string_view name(Behaviour behaviour) noexcept {
  switch (behaviour) {
    case Behaviour::FLASH_BOOTLOADER: return "FLASH_BOOTLOADER";
    case Behaviour::ERASE_PRODDATA: return "ERASE_PRODDATA";
  }
  return "";
}

std::string_view action_to_description(Action action) noexcept {
  switch (action) {
    case Action::NONE: return "";
    case Action::WRITE: return "write";
    case Action::RESET: return "reset";
    case Action::RESTORE: return "restore";
  }
  return "";
}

std::string_view payload_type_to_description(PayloadType type) noexcept {
  switch (type) {
    case PayloadType::FIRMWARE: return "firmware";
    case PayloadType::ASSETS: return "assets";
    case PayloadType::SETTINGS: return "settings";
    case PayloadType::HABI_PLUGIN: return "plugin";
    case PayloadType::PLUGIN_SETTINGS: return "settings";
  }
  return "";
}

// Priority: INCOMPATIBLE, then a different PX project, then a different DDB project, then
// REDUNDANT_NONSNAPSHOT. Example: {INCOMPATIBLE, DIFFERENT_PROJECT_PX} gives "(HIGH RISK) (from a
// different project)".
std::string _describe_overrides(Overrides overrides) {
  if (overrides.contains(Override::INCOMPATIBLE)) {
    return with_others("(HIGH RISK)", except(overrides, {Override::INCOMPATIBLE}));
  }
  for (const Override different : {Override::DIFFERENT_PROJECT_PX, Override::DIFFERENT_PROJECT_DDB}) {
    if (overrides.contains(different)) return with_others("from a different project", except(overrides, {different}));
  }
  // Here any other overrides are dropped rather than described.
  if (overrides.contains(Override::REDUNDANT_NONSNAPSHOT)) return "again";
  return overrides.bits() != 0 ? "in development" : "";
}

std::string describe_action(DeviceStatus status, Action action, std::optional<PayloadType> payload_type,
                            Overrides applied, const Behaviours& behaviours, bool verbose) {
  std::string out;
  if (action == Action::NONE) {
    out = "no action";
  } else {
    out = action_to_description(action);
    // In the bootloader no qualifier is added, yet a WRITE still lists its overrides further on.
    if (status != DeviceStatus::IN_BOOTLOADER) {
      bool redundant = false;
      for (const Override r : REDUNDANT) redundant = redundant || applied.contains(r);
      if (applied.contains(Override::INCOMPATIBLE)) {
        out += " incompatible";
      } else if (redundant) {
        out += " the same";
      } else if (action == Action::WRITE) {
        out += " new";
      }
    }
    if (payload_type) {
      out += ' ';
      out += payload_type_to_description(*payload_type);
    }
  }
  // Example: NORMAL, WRITE, FIRMWARE with REDUNDANT_NONSNAPSHOT gives "write the same firmware
  // again".
  if (action == Action::WRITE) {
    if (applied.bits() != 0) {
      out += ' ';
      out += _describe_overrides(applied);
    }
    if (verbose && !behaviours.empty()) {
      std::vector<std::string> names;
      for (const Behaviour b : behaviours) names.emplace_back(name(b));
      out += ", with ";
      out += join_and(names);
    }
  }
  // Status suffixes apply to every action, including "no action".
  if (status == DeviceStatus::NO_REPLY) out += "; device NOT REPLYING";
  if (status == DeviceStatus::IN_BOOTLOADER) out += "; device in bootloader";
  return out;
}

}  // namespace revoziz::flashing::event
