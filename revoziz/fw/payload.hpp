// Kinds of flashable payload, and the kinds of compatibility digest that tie a payload to the
// project data a device's firmware interprets it with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "revoziz/util/const_map.hpp"

namespace revoziz::fw {

// Plain enumerations: neither compares with integers.
enum class PayloadType : std::uint8_t {
  FIRMWARE = 1,
  ASSETS = 2,
  SETTINGS = 3,
  HABI_PLUGIN = 4,
  PLUGIN_SETTINGS = 5,
};

enum class InterpretiveCompatType : std::uint8_t {
  SHA1_LOGGING = 1,
  SHA1_CONFIGURATION = 2,
  SHA1_TELEMETRY = 3,
  SHA1_ASSETCOLLECTION = 4,
  SHA1_PLUGINPARAM = 5,
  SHA1_PLUGINMM = 6,
};

// The member name as users see it in log lines: "HABI_PLUGIN".
std::string_view name(PayloadType type) noexcept;
std::string_view name(InterpretiveCompatType type) noexcept;
// The member name in lower case, as plan summaries print it: "habi_plugin".
std::string lower_name(PayloadType type);

inline constexpr std::array<InterpretiveCompatType, 1> ASSETS_COMPATTYPES{
    InterpretiveCompatType::SHA1_ASSETCOLLECTION};
inline constexpr std::array<InterpretiveCompatType, 2> SETTINGS_COMPATTYPES{
    InterpretiveCompatType::SHA1_CONFIGURATION, InterpretiveCompatType::SHA1_PLUGINPARAM};

// The digests that decide whether a payload suits a device; payload types without an entry
// are constrained by none.
inline constexpr util::ConstMap<PayloadType, std::span<const InterpretiveCompatType>, 2>
    PAYLOADTYPE_TO_COMPATTYPES{{{
        {PayloadType::ASSETS, ASSETS_COMPATTYPES},
        {PayloadType::SETTINGS, SETTINGS_COMPATTYPES},
    }}};

// The entry of PAYLOADTYPE_TO_COMPATTYPES, or an empty list.
constexpr std::span<const InterpretiveCompatType> compat_types(PayloadType type) noexcept {
  if (const auto* list = PAYLOADTYPE_TO_COMPATTYPES.find(type)) return *list;
  return {};
}

}  // namespace revoziz::fw
