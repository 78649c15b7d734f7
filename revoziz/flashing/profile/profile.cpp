/*
 * Answers lookups on a device profile from its ordered maps, and returns null, none or a shared
 * empty list when an MCU or an entry is missing. describe renders the profile as terminal lines,
 * and compat_asked reads the table of which digests are asked of which MCU.
 */
#include "revoziz/flashing/profile/profile.hpp"

#include <fmt/format.h>

#include "revoziz/ui/string.hpp"

namespace revoziz::flashing::profile {

std::vector<int> Profile::mcus() const {
  std::vector<int> out;
  out.reserve(kvid.size());
  // The order is the insertion order of kvid, which is the order in which the MCUs were profiled.
  for (const auto& [mcu, _] : kvid) out.push_back(mcu);
  return out;
}

const std::optional<id::KVID>* Profile::find_kvid(int mcu, PayloadType type) const {
  const PayloadKvids* entries = kvid.find(mcu);
  return entries == nullptr ? nullptr : entries->find(type);
}

std::optional<id::KVID> Profile::kvid_of(int mcu, PayloadType type) const {
  const auto* entry = find_kvid(mcu, type);
  // Both a missing entry and an entry that holds no identity give nullopt here; find_kvid tells
  // the two apart.
  return entry == nullptr ? std::nullopt : *entry;
}

PluginSupport Profile::plugin_support_of(int mcu, int area) const {
  const auto* areas = plugin_support.find(mcu);
  if (areas == nullptr) return nullptr;
  const PluginSupport* reply = areas->find(area);
  return reply == nullptr ? nullptr : *reply;
}

const CompatLists& Profile::compatibility_of(int mcu) const {
  // A static empty list lets a reference be returned for an MCU with no digests; it lives for the
  // whole program.
  static const CompatLists none;
  const CompatLists* lists = compatibility.find(mcu);
  return lists == nullptr ? none : *lists;
}

std::vector<std::string> Profile::describe() const {
  std::vector<std::string> title;
  if (product_family) title.emplace_back(product_family->text());
  if (device_id) title.push_back(std::to_string(*device_id));
  // With neither the family nor the device id known, the title is "=== ===".
  std::vector<std::string> lines{title.empty() ? std::string("=== ===")
                                               : fmt::format("=== {} ===", fmt::join(title, " "))};
  for (const auto& [mcu, entries] : kvid) {
    for (const auto& [type, code] : entries) {
      lines.push_back(fmt::format("MCU {} running {} {}.",
                                  ui::string::format_mcu_ordinal(mcu, mcu_ordinal_main),
                                  name(type), code ? code->str() : "none"));
    }
  }
  return lines;
}

bool compat_asked(InterpretiveCompatType kind, bool main) noexcept {
  for (const auto& entry : COMPAT_TO_PRED) {
    // The first matching entry decides; a kind missing from COMPAT_TO_PRED is asked of no MCU.
    if (entry.kind == kind) return main ? entry.main : entry.other;
  }
  return false;
}

}  // namespace revoziz::flashing::profile
