// What the engine knows of a connected device: its family, its device id, its main MCU and,
// per MCU on its bus, the identity of each payload it holds, its plug-in support and the
// compatibility digests it reports. Plans are evaluated against one; the run compares the MCU
// sets of the profiles it takes before and after writing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "revoziz/flashing/payload.hpp"
#include "revoziz/fw/manifest/manifest.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/id/product_family.hpp"
#include "revoziz/util/ordered_map.hpp"

namespace revoziz::gen::nurvbus3c {
class QueryPluginSupportResponse;
}

namespace revoziz::flashing::profile {

using fw::manifest::CompatLists;
using PluginSupport = std::shared_ptr<const gen::nurvbus3c::QueryPluginSupportResponse>;
// Per payload type, the identity found; a HABI_PLUGIN entry may hold none (plug-in possible,
// none valid).
using PayloadKvids = util::OrderedMap<PayloadType, std::optional<id::KVID>>;

struct Profile {
  std::optional<id::ProductFamily> product_family;
  std::optional<std::int64_t> device_id;
  int mcu_ordinal_main = 0;
  // One entry per MCU that was tried, in the order the bus state knows them; an MCU that could
  // not be selected or did not answer has an empty map. The key set is the device's MCU set.
  util::OrderedMap<int, PayloadKvids> kvid;
  // The area-0 reply of each plug-in capable MCU that answered, by area.
  util::OrderedMap<int, util::OrderedMap<int, PluginSupport>> plugin_support;
  // The digests each MCU reported, 40 upper-case hexadecimal digits each.
  util::OrderedMap<int, CompatLists> compatibility;
  // The MCUs whose firmware identity was read: an MCU with an empty entry that is missing here
  // never answered, which the run tells apart from one that a write silenced.
  std::set<int> answered;

  // The MCU set: the keys of `kvid` in order.
  std::vector<int> mcus() const;
  // The identity held for the MCU and payload type: null when there is no entry, else the
  // entry (which may hold none).
  const std::optional<id::KVID>* find_kvid(int mcu, PayloadType type) const;
  // The identity held, or none both when there is no entry and when it holds none.
  std::optional<id::KVID> kvid_of(int mcu, PayloadType type) const;
  // The plug-in support reply of the area, or null.
  PluginSupport plugin_support_of(int mcu, int area = 0) const;
  // The reported digests of the MCU; empty when none.
  const CompatLists& compatibility_of(int mcu) const;

  // Lines for a terminal: "=== {family} {device id} ===" (each left out when unknown), then
  // "MCU {ordinal} running {PAYLOADTYPE} {kvid}." per MCU and payload, the main MCU marked
  // " (main)".
  std::vector<std::string> describe() const;
};

// Which digests are asked of the main MCU and of the others.
struct CompatAsked {
  InterpretiveCompatType kind;
  bool main;
  bool other;
};
inline constexpr std::array<CompatAsked, 6> COMPAT_TO_PRED{{
    {InterpretiveCompatType::SHA1_LOGGING, true, false},
    {InterpretiveCompatType::SHA1_CONFIGURATION, true, false},
    {InterpretiveCompatType::SHA1_TELEMETRY, true, false},
    {InterpretiveCompatType::SHA1_ASSETCOLLECTION, true, true},
    {InterpretiveCompatType::SHA1_PLUGINPARAM, false, false},
    {InterpretiveCompatType::SHA1_PLUGINMM, true, true},
}};

// Whether the kind is asked of an MCU (the main one or another).
bool compat_asked(InterpretiveCompatType kind, bool main) noexcept;

}  // namespace revoziz::flashing::profile
