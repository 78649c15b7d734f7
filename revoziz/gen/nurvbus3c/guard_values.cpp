/*
 * Keeps one process-wide GuardValues behind a mutex: configure_guard_values replaces it,
 * configured_guard_values returns a copy, and guard_value reads one entry from such a copy or
 * throws when it is unset. ScopedGuardValues installs a set for its lifetime and puts back the set
 * that was current when it was built.
 */
#include "revoziz/gen/nurvbus3c/guard_values.hpp"

#include <mutex>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::gen::nurvbus3c {
namespace {

std::mutex mutex;
GuardValues configured;

}  // namespace

GuardValues GuardValues::from_mapping(const std::map<std::string, std::uint32_t>& values) {
  GuardValues result;
  // Each key is compared with the name of every guard constant, and an unmatched key throws before
  // result is returned, so no partly filled set escapes.
  for (const auto& [key, value] : values) {
    bool known = false;
    for (GuardConstant guard : GUARD_CONSTANTS) {
      if (name(guard) == key) {
        result.set(guard, value);
        known = true;
      }
    }
    if (!known) throw builtin::KeyError(fmt::format("Unknown guard value {}.", util::quoted_literal(key)));
  }
  return result;
}

GuardValues& GuardValues::set(GuardConstant guard, std::uint32_t value) {
  values_.at(static_cast<std::size_t>(guard)) = value;
  return *this;
}

std::optional<std::uint32_t> GuardValues::get(GuardConstant guard) const {
  return values_.at(static_cast<std::size_t>(guard));
}

void configure_guard_values(const GuardValues& values) {
  std::lock_guard lock(mutex);
  configured = values;
}

GuardValues configured_guard_values() {
  std::lock_guard lock(mutex);
  return configured;
}

std::uint32_t guard_value(GuardConstant guard) {
  if (auto value = configured_guard_values().get(guard)) return *value;
  throw RevozizException(fmt::format(
      "Guard value {} is not configured: the deployment configuration must supply it.",
      name(guard)));
}

ScopedGuardValues::ScopedGuardValues(const GuardValues& values)
    : previous_(configured_guard_values()) {
  configure_guard_values(values);
}

ScopedGuardValues::~ScopedGuardValues() { configure_guard_values(previous_); }

}  // namespace revoziz::gen::nurvbus3c
