// Operating and debug modes of an MCU on the bus. Both are integers compared by value: a mode
// number read from a device is kept as it is, also when no member has it (product-specific
// modes such as 32), and compares with the members directly.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "revoziz/gen/nurvbus3c/constants.hpp"

namespace revoziz::fw {

class OpMode {
 public:
  enum Value : int {
    IDLE = gen::nurvbus3c::SET_NURVBUS_OP_MODE_OP_IDLE0_WAITING,
    CONTACT = gen::nurvbus3c::SET_NURVBUS_OP_MODE_OP_IDLE1_GOT_CONTACT,
    FORWARDING = gen::nurvbus3c::SET_NURVBUS_OP_MODE_OP_PACKET_FORWARDING_ACCEPTED,
    CONFIG = gen::nurvbus3c::SET_NURVBUS_OP_MODE_OP_CONFIG,
    RESET = gen::nurvbus3c::SET_NURVBUS_OP_MODE_OP_RESET,
  };
  static constexpr std::array<Value, 5> MEMBERS{IDLE, CONTACT, FORWARDING, CONFIG, RESET};

  constexpr OpMode(int value) noexcept : value_(value) {}  // NOLINT: numbers convert freely

  constexpr int value() const noexcept { return value_; }
  // "CONFIG"; none for a number without a member.
  std::optional<std::string_view> name() const noexcept;
  constexpr bool is_member() const noexcept {
    for (auto m : MEMBERS) {
      if (m == value_) return true;
    }
    return false;
  }
  // The member with the largest value not above this number; none below the lowest member.
  constexpr std::optional<OpMode> nearest_lower_member() const noexcept {
    std::optional<OpMode> best;
    for (auto m : MEMBERS) {
      if (m <= value_ && (!best || m > best->value_)) best = OpMode(m);
    }
    return best;
  }

  friend constexpr bool operator==(OpMode, OpMode) noexcept = default;
  friend constexpr auto operator<=>(OpMode, OpMode) noexcept = default;

 private:
  int value_;
};

class DebugMode {
 public:
  enum Value : int {
    INIT = gen::nurvbus3c::SET_DEBUG_MODE_DBGMODE_INIT,
    ALLOW_FAKE = gen::nurvbus3c::SET_DEBUG_MODE_DBGMODE_ALLOW_FAKE,
    PRODTEST = gen::nurvbus3c::SET_DEBUG_MODE_PRODTEST,
    BROADCAST_SLOW = gen::nurvbus3c::SET_DEBUG_MODE_DBGMODE_BROADCAST_SLOW,
    BROADCAST_FAST = gen::nurvbus3c::SET_DEBUG_MODE_DBGMODE_BROADCAST_FAST,
  };
  static constexpr std::array<Value, 5> MEMBERS{INIT, ALLOW_FAKE, PRODTEST, BROADCAST_SLOW,
                                                BROADCAST_FAST};

  constexpr DebugMode(int value) noexcept : value_(value) {}  // NOLINT

  constexpr int value() const noexcept { return value_; }
  std::optional<std::string_view> name() const noexcept;

  friend constexpr bool operator==(DebugMode, DebugMode) noexcept = default;
  friend constexpr auto operator<=>(DebugMode, DebugMode) noexcept = default;

 private:
  int value_;
};

// The mode an MCU is left in when a session is defused: CONFIG when it is not booted (it runs
// its bootloader), else IDLE when the device was reached from outside, else CONTACT.
constexpr OpMode default_op_mode(bool external, bool booted) noexcept {
  if (!booted) return OpMode::CONFIG;
  return external ? OpMode::IDLE : OpMode::CONTACT;
}

}  // namespace revoziz::fw
