// What an event does, and the words with which actions are shown in schedule rows.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "revoziz/flashing/bid/bid.hpp"
#include "revoziz/flashing/payload.hpp"

namespace revoziz::flashing::event {

using bid::Override;
using bid::Overrides;

enum class Action : std::uint8_t { NONE = 0, WRITE = 1, RESET = 2, RESTORE = 3 };

// Optional aspects of a WRITE, chosen when planning (an enumeration, not flags).
enum class Behaviour : std::uint8_t {
  // Also write the bootloader when the image holds one.
  FLASH_BOOTLOADER = 1,
  // Do not carry the device's production data over into a new bootloader.
  ERASE_PRODDATA = 2,
};
using Behaviours = std::set<Behaviour>;

// The target MCU's state when the event was made.
enum class DeviceStatus : std::uint8_t { NORMAL = 0, NO_REPLY = 1, IN_BOOTLOADER = 2 };

inline constexpr std::string_view LABEL_SETTINGS = "Settings";

// The overrides of `overrides` that are not in `removed`.
Overrides except(Overrides overrides, Overrides removed);

// The member name: "FLASH_BOOTLOADER".
std::string_view name(Behaviour behaviour) noexcept;

// "write", "reset", "restore"; empty for NONE.
std::string_view action_to_description(Action action) noexcept;
// "firmware", "assets", "settings", "plugin"; both settings kinds read "settings".
std::string_view payload_type_to_description(PayloadType type) noexcept;

// "(HIGH RISK)", "from a different project", "again" or "in development", the first two
// followed by the description of the remaining overrides in parentheses; empty for none.
std::string _describe_overrides(Overrides overrides);

// The action in mid-sentence case: "write the same firmware again", "reset settings",
// "no action; device NOT REPLYING". The payload word is left out when `payload_type` is none.
std::string describe_action(DeviceStatus status, Action action, std::optional<PayloadType> payload_type,
                            Overrides applied, const Behaviours& behaviours, bool verbose = false);

}  // namespace revoziz::flashing::event
