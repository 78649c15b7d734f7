// The guard values that certain commands carry in their password field.
//
// The firmware fixes them; the program receives them as deployment configuration and hands them
// to the library once at start-up. They never appear in the source, in tests or in logs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "revoziz/gen/nurvbus3c/constants.hpp"

namespace revoziz::gen::nurvbus3c {

// One value per guard constant; a guard without a value is unset.
class GuardValues {
 public:
  GuardValues() = default;

  // From configuration keys named like the constants ("SET_DEBUG_MODE_PASSWORD"); an unknown
  // key is a KeyError, so that a misspelt key is not silently ignored.
  static GuardValues from_mapping(const std::map<std::string, std::uint32_t>& values);

  GuardValues& set(GuardConstant guard, std::uint32_t value);
  std::optional<std::uint32_t> get(GuardConstant guard) const;

 private:
  std::array<std::optional<std::uint32_t>, GUARD_CONSTANTS.size()> values_{};
};

// Installs the deployment's guard values for the whole process (thread-safe).
void configure_guard_values(const GuardValues& values);
GuardValues configured_guard_values();

// The configured value; a RevozizException naming the constant when it is not configured.
std::uint32_t guard_value(GuardConstant guard);

// Installs guard values for one scope and restores the previous ones (tests).
class ScopedGuardValues {
 public:
  explicit ScopedGuardValues(const GuardValues& values);
  ~ScopedGuardValues();
  ScopedGuardValues(const ScopedGuardValues&) = delete;
  ScopedGuardValues& operator=(const ScopedGuardValues&) = delete;

 private:
  GuardValues previous_;
};

}  // namespace revoziz::gen::nurvbus3c
