/*
 * Turns domain and interface names into their IDs and back, and builds the generated type names of
 * the profiles declared in the header. Lookups scan a name table whose positions are the enum
 * values, so the index found is cast straight to the ID and name() reads the same table by value.
 * Each profile getter appends a fixed word to one NameComplement field, and
 * get_encapsulated_interfaces filters a domain's interfaces through interface_profile.
 */
#include "revoziz/pd/meta/domain.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::pd::meta {
namespace {

// Position i must hold the name of the ID whose value is i, or find and name disagree; the same
// holds for INTERFACE_NAMES.
constexpr std::array<std::string_view, DomainID::COUNT> DOMAIN_NAMES{
    "fwpnpd", "fwparam", "fwmm", "fwlog", "pluginparam", "pluginmm"};
constexpr std::array<std::string_view, InterfaceID::COUNT> INTERFACE_NAMES{
    "fwpnpd", "fwparam", "fwmm_ro", "fwmm_rw", "fwlog", "pluginparam", "pluginmm"};

// Linear scan where the first match wins; an unknown name gives none, which from_str turns into a
// ValueError.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Shared by both from_str functions; the message quotes the name with util::quoted_literal and
// ends with the class name, such as DomainID.
[[noreturn]] void not_valid(std::string_view name, std::string_view cls) {
  throw builtin::ValueError(fmt::format("{} is not a valid {}", util::quoted_literal(name), cls));
}

}  // namespace

std::optional<DomainID> DomainID::find(std::string_view name) noexcept {
  if (const auto i = index_of(DOMAIN_NAMES, name)) return DomainID(static_cast<Value>(*i));
  return std::nullopt;
}

DomainID DomainID::from_str(std::string_view name) {
  if (const auto id = find(name)) return *id;
  not_valid(name, "DomainID");
}

// A value at or past COUNT yields "?" instead of indexing outside the table.
std::string_view DomainID::name() const noexcept {
  return value_ < COUNT ? DOMAIN_NAMES[value_] : std::string_view("?");
}

std::optional<InterfaceID> InterfaceID::find(std::string_view name) noexcept {
  if (const auto i = index_of(INTERFACE_NAMES, name)) return InterfaceID(static_cast<Value>(*i));
  return std::nullopt;
}

InterfaceID InterfaceID::from_str(std::string_view name) {
  if (const auto id = find(name)) return *id;
  not_valid(name, "InterfaceID");
}

std::string_view InterfaceID::name() const noexcept {
  return value_ < COUNT ? INTERFACE_NAMES[value_] : std::string_view("?");
}

// With FWPARAM_NAMES, long_instance "settings" gives "settings interface"; the next four getters
// work alike on their field.
std::string InterfaceProfile::get_name_interface() const {
  return fmt::format("{} interface", name.long_instance);
}
std::string InterfaceProfile::get_name_type_count() const {
  return fmt::format("{} type count", name.short_global);
}
std::string InterfaceProfile::get_name_union() const {
  return fmt::format("{} union", name.long_instance);
}
std::string InterfaceProfile::get_name_pdu() const {
  return fmt::format("{} PDU", name.long_instance);
}
std::string InterfaceProfile::get_name_defaults() const {
  return fmt::format("{} defaults", name.long_instance);
}

// fwmm's short_ns "MM" gives "MM number of views".
std::string DomainProfile::get_name_viewcount() const {
  return fmt::format("{} number of views", name.short_ns);
}
std::string DomainProfile::get_name_viewdefs() const {
  return fmt::format("{} view defs", name.short_ns);
}
std::string DomainProfile::get_name_sha1() const {
  return fmt::format("{} SHA-1", name.long_type);
}
std::string DomainProfile::get_name_defaults() const {
  return fmt::format("{} default", name.short_ns);
}

std::vector<const InterfaceProfile*> DomainProfile::get_encapsulated_interfaces(
    Encapsulation encapsulation) const {
  // Sorts a copy by name text, so the result is in name order whatever order the span holds.
  std::vector<InterfaceID> ids(interfaces.begin(), interfaces.end());
  std::sort(ids.begin(), ids.end(),
            [](InterfaceID a, InterfaceID b) { return a.name() < b.name(); });
  std::vector<const InterfaceProfile*> out;
  for (auto id : ids) {
    const auto& profile = interface_profile(id);
    // For fwmm and Encapsulation::none both fwmm_ro and fwmm_rw match, in that order; for
    // Encapsulation::wear the result is empty.
    if (profile.encapsulation == encapsulation) out.push_back(&profile);
  }
  return out;
}

}  // namespace revoziz::pd::meta
