/*
 * Maps each payload kind and each compatibility-digest kind to its enumerator spelling, and
 * derives a lower-case payload spelling by shifting ASCII capitals.
 */
#include "revoziz/fw/payload.hpp"

namespace revoziz::fw {

std::string_view name(PayloadType type) noexcept {
  switch (type) {
    case PayloadType::FIRMWARE:
      return "FIRMWARE";
    case PayloadType::ASSETS:
      return "ASSETS";
    case PayloadType::SETTINGS:
      return "SETTINGS";
    case PayloadType::HABI_PLUGIN:
      return "HABI_PLUGIN";
    case PayloadType::PLUGIN_SETTINGS:
      return "PLUGIN_SETTINGS";
  }
  // Reached only by a value cast from an integer outside the enumerators, such as 9; the function
  // is noexcept, so such a value yields "?" rather than an error.
  return "?";
}

std::string_view name(InterpretiveCompatType type) noexcept {
  switch (type) {
    case InterpretiveCompatType::SHA1_LOGGING:
      return "SHA1_LOGGING";
    case InterpretiveCompatType::SHA1_CONFIGURATION:
      return "SHA1_CONFIGURATION";
    case InterpretiveCompatType::SHA1_TELEMETRY:
      return "SHA1_TELEMETRY";
    case InterpretiveCompatType::SHA1_ASSETCOLLECTION:
      return "SHA1_ASSETCOLLECTION";
    case InterpretiveCompatType::SHA1_PLUGINPARAM:
      return "SHA1_PLUGINPARAM";
    case InterpretiveCompatType::SHA1_PLUGINMM:
      return "SHA1_PLUGINMM";
  }
  return "?";
}

std::string lower_name(PayloadType type) {
  std::string out(name(type));
  for (auto& c : out) {
    // Shifts ASCII capitals only, with no locale lookup: "HABI_PLUGIN" becomes "habi_plugin" and
    // the underscore stays.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace revoziz::fw
