// The identifiers of project-data domains and interfaces, apart from their properties, so that
// lower layers (memory spaces, modes) can name an interface without the domain tables.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace revoziz::pd::meta {

// Text enumerations: each member equals its name, so names read from files compare with the
// members, and a domain and an interface of the same name compare equal.
class DomainID {
 public:
  enum Value : std::uint8_t { fwpnpd, fwparam, fwmm, fwlog, pluginparam, pluginmm };
  static constexpr std::size_t COUNT = 6;

  constexpr DomainID(Value v) noexcept : value_(v) {}  // NOLINT: members convert freely

  // A value error "'x' is not a valid DomainID" for an unknown name.
  static DomainID from_str(std::string_view name);
  static std::optional<DomainID> find(std::string_view name) noexcept;

  constexpr Value value() const noexcept { return value_; }
  std::string_view name() const noexcept;

  friend constexpr bool operator==(DomainID, DomainID) noexcept = default;
  friend constexpr auto operator<=>(DomainID a, DomainID b) noexcept {
    return a.value_ <=> b.value_;
  }
  friend bool operator==(DomainID d, std::string_view name) noexcept { return d.name() == name; }

 private:
  Value value_;
};

class InterfaceID {
 public:
  enum Value : std::uint8_t { fwpnpd, fwparam, fwmm_ro, fwmm_rw, fwlog, pluginparam, pluginmm };
  static constexpr std::size_t COUNT = 7;

  constexpr InterfaceID(Value v) noexcept : value_(v) {}  // NOLINT

  // A value error "'x' is not a valid InterfaceID" for an unknown name.
  static InterfaceID from_str(std::string_view name);
  static std::optional<InterfaceID> find(std::string_view name) noexcept;

  constexpr Value value() const noexcept { return value_; }
  std::string_view name() const noexcept;

  friend constexpr bool operator==(InterfaceID, InterfaceID) noexcept = default;
  friend constexpr auto operator<=>(InterfaceID a, InterfaceID b) noexcept {
    return a.value_ <=> b.value_;
  }
  friend bool operator==(InterfaceID i, std::string_view name) noexcept {
    return i.name() == name;
  }
  friend bool operator==(InterfaceID i, DomainID d) noexcept { return i.name() == d.name(); }

 private:
  Value value_;
};

}  // namespace revoziz::pd::meta
