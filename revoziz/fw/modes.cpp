/*
 * Gives the member name of a mode number by switching over the members. Any number without a
 * member, such as a product-specific mode, yields none instead of failing.
 */
#include "revoziz/fw/modes.hpp"

namespace revoziz::fw {

std::optional<std::string_view> OpMode::name() const noexcept {
  switch (value_) {
    case IDLE:
      return "IDLE";
    case CONTACT:
      return "CONTACT";
    case FORWARDING:
      return "FORWARDING";
    case CONFIG:
      return "CONFIG";
    case RESET:
      return "RESET";
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> DebugMode::name() const noexcept {
  switch (value_) {
    case INIT:
      return "INIT";
    case ALLOW_FAKE:
      return "ALLOW_FAKE";
    case PRODTEST:
      return "PRODTEST";
    case BROADCAST_SLOW:
      return "BROADCAST_SLOW";
    case BROADCAST_FAST:
      return "BROADCAST_FAST";
    default:
      return std::nullopt;
  }
}

}  // namespace revoziz::fw
