// Project-data domains and their interfaces, with the fixed properties of each: storage,
// type-number counting, allowlists, memory offset, the folder of the domain's files, the kind
// of compatibility digest, and the names used in log lines and generated type names.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/fw/payload.hpp"
#include "revoziz/fw/data/type/data_type.hpp"
#include "revoziz/pd/meta/ids.hpp"
#include "revoziz/util/const_map.hpp"

namespace revoziz::pd::meta {

// fwpnpd, fwparam and pluginparam use wear, fwlog uses pack, and the three memory-map interfaces
// keep none; get_encapsulated_interfaces filters on this value.
enum class Encapsulation : std::uint8_t { none, pack, wear };
// Only the three memory-map interfaces keep automatic; every other interface sets optional.
enum class Enumeration : std::uint8_t { optional, automatic };
// The memory-map interfaces use direct, the wear-encapsulated ones pointer, and fwlog keeps none.
enum class TopStruct : std::uint8_t { none, pointer, direct };
// fwparam and pluginparam use complete, fwpnpd union_instance, fwlog union_type; the memory maps
// keep none.
enum class ValueInclusion : std::uint8_t { none, union_type, union_instance, complete };

// Pairs of domains that straddle firmware and plug-ins.
enum class SuperdomainID : std::uint8_t { pnpd, param, mm, log };
// param and mm each pair a firmware domain with a plug-in domain, while pnpd and log are reached
// only from their firmware domain.
inline constexpr util::ConstMap<DomainID, SuperdomainID, 6> DOMAIN_ID_TO_SUPERDOMAIN_ID{{{
    {DomainID::fwpnpd, SuperdomainID::pnpd},
    {DomainID::fwparam, SuperdomainID::param},
    {DomainID::pluginparam, SuperdomainID::param},
    {DomainID::fwmm, SuperdomainID::mm},
    {DomainID::pluginmm, SuperdomainID::mm},
    {DomainID::fwlog, SuperdomainID::log},
}}};

// The detail tables fill these fields by position, so inserting or reordering a field shifts every
// value after it; a table that gives only five values leaves the last three empty.
struct NameComplement {
  // The namespaced short name; the domain's view-count, view-defs and defaults names are built
  // from it.
  std::string_view short_ns;
  // The global short name; get_name_type_count builds on it, so fwlog's "log" gives "log type
  // count".
  std::string_view short_global;
  // The domain's SHA-1 name is built from it, so fwlog gives "device log SHA-1".
  std::string_view long_type;
  // The interface, union, PDU and defaults names of an interface profile are built from it.
  std::string_view long_instance;
  std::string_view long_presentation;
  // Folder of the domain's project-data files, and the path segment they download under.
  std::string_view interchange_section = {};
  // Empty for the persistent, log and memory-map tables; fwlog and fwmm still write "" so that
  // old_name can follow by position.
  std::string_view interchange_datatype = {};
  std::string_view old_name = {};
};

// The default for InterfaceProfile::docstring; every entry of INTERFACE_ID_TO_PROFILE gives its
// own text.
inline constexpr std::string_view SOLE_INTERFACE_DOCSTRING = "The domain's sole interface.";

// The profile table sets these fields with designated initializers, which C++ requires in
// declaration order; each field an entry leaves out keeps the default written here.
struct InterfaceProfile {
  NameComplement name;
  Encapsulation encapsulation = Encapsulation::none;
  Enumeration enumeration = Enumeration::automatic;
  TopStruct top_struct = TopStruct::none;
  ValueInclusion value_inclusion = ValueInclusion::none;
  // Type numbers below this are reserved for types built into the framework.
  std::int64_t first_unreserved_typenumber = 1;
  // The defaults give the range 1 to 255, one byte; fwlog widens it to 16 to 65535.
  std::int64_t maximum_typenumber = 255;
  // Only fwmm_rw sets this, to 0x8000; every other interface starts at 0.
  std::uint64_t memory_offset = 0;
  // When set, the only member fields that may differ from their defaults.
  std::optional<std::span<const std::string_view>> member_field_allowlist = std::nullopt;
  // When set, the only data types members may have.
  std::optional<std::span<const fw::data::type::CommonDataType* const>> member_datatype_allowlist =
      std::nullopt;
  std::string_view docstring = SOLE_INTERFACE_DOCSTRING;

  // "{long_instance} interface": the name of the interface's synthesised top composite.
  std::string get_name_interface() const;
  std::string get_name_type_count() const;
  // FWMM_RO_NAMES gives "read only memory map union", and the next two getters give "... PDU" and
  // "... defaults".
  std::string get_name_union() const;
  std::string get_name_pdu() const;
  std::string get_name_defaults() const;
};

// Each profile's interfaces span views one of the detail arrays, whose IDs must be keys of
// INTERFACE_ID_TO_PROFILE so that interface_profile finds them.
struct DomainProfile {
  NameComplement name;
  std::string_view docstring;
  // Sorted by name.
  std::span<const InterfaceID> interfaces;
  // Set for every domain except fwpnpd.
  std::optional<fw::InterpretiveCompatType> compat = std::nullopt;
  // True for every domain except fwlog.
  bool explicit_padding = false;
  // Set only for fwmm.
  bool fwdefined_views = false;
  // Set only for fwlog.
  bool protobuf_interchange = false;
  // Set for fwpnpd, fwparam and fwmm.
  bool included_in_abidata = false;
  // Set for the two plug-in domains.
  bool hash_in_c_header = false;

  // Built from short_ns: fwmm's "MM" gives "MM number of views", "MM view defs" and "MM default".
  std::string get_name_viewcount() const;
  std::string get_name_viewdefs() const;
  std::string get_name_sha1() const;
  std::string get_name_defaults() const;
  // The profiles of the domain's interfaces with that encapsulation, in name order.
  std::vector<const InterfaceProfile*> get_encapsulated_interfaces(
      Encapsulation encapsulation) const;
};

namespace detail {
// Positional: short_ns, short_global, long_type, long_instance, long_presentation, then
// interchange_section, interchange_datatype and old_name where given.
inline constexpr NameComplement FWPNPD_NAMES{"persistent", "persistent", "persistent data",
                                             "persistent data", "persistent non-parametric data"};
// fwparam and pluginparam differ only in long_presentation and interchange_section, so their
// generated type names coincide.
inline constexpr NameComplement FWPARAM_NAMES{"parameter",  "settings",
                                              "parameter definition", "settings",
                                              "parameters to firmware", "settingsdefs",
                                              "settingsdef", "_settings"};
inline constexpr NameComplement PLUGINPARAM_NAMES{"parameter",  "settings",
                                                  "parameter definition", "settings",
                                                  "parameters to plugin", "pluginparam",
                                                  "settingsdef", "_settings"};
// The fwmm interfaces have their own names, while the fwmm domain uses FWMM_NAMES; every other
// domain shares one table with its sole interface.
inline constexpr NameComplement FWMM_RO_NAMES{"RO MM", "MM RO", "read only memory map",
                                              "read only memory map",
                                              "read-only firmware memory map"};
inline constexpr NameComplement FWMM_RW_NAMES{"RW MM", "MM RW", "read write memory map",
                                              "read write memory map",
                                              "read-write firmware memory map"};
inline constexpr NameComplement PLUGINMM_NAMES{"MM", "MM", "memory map", "memory map",
                                               "read-only plugin memory map", "pluginmm"};
inline constexpr NameComplement FWLOG_NAMES{"log",        "log",      "device log", "device log",
                                            "firmware log", "flogdefs", "",         "_logDefs"};
inline constexpr NameComplement FWMM_NAMES{"MM",         "MM", "memory map", "memory map",
                                           "firmware memory map", "memdefs", "", "_memmap"};

// Through member_field_allowlist, these four fields are the only ones a fwlog member may set away
// from their defaults.
inline constexpr std::array<std::string_view, 4> FWLOG_MEMBER_FIELDS{"name_base", "name_c",
                                                                     "datatype", "array_length"};

// Each span lists its IDs in name order, the order DomainProfile::interfaces expects; fwmm_ro
// sorts before fwmm_rw.
inline constexpr std::array<InterfaceID, 1> FWPNPD_IFS{InterfaceID::fwpnpd};
inline constexpr std::array<InterfaceID, 1> FWPARAM_IFS{InterfaceID::fwparam};
inline constexpr std::array<InterfaceID, 2> FWMM_IFS{InterfaceID::fwmm_ro, InterfaceID::fwmm_rw};
inline constexpr std::array<InterfaceID, 1> FWLOG_IFS{InterfaceID::fwlog};
inline constexpr std::array<InterfaceID, 1> PLUGINPARAM_IFS{InterfaceID::pluginparam};
inline constexpr std::array<InterfaceID, 1> PLUGINMM_IFS{InterfaceID::pluginmm};
}  // namespace detail

// One entry per InterfaceID, seven in all, matching INTERFACE_NAMES in domain.cpp.
inline constexpr util::ConstMap<InterfaceID, InterfaceProfile, 7> INTERFACE_ID_TO_PROFILE{{{
    {InterfaceID::fwpnpd,
     {.name = detail::FWPNPD_NAMES,
      .encapsulation = Encapsulation::wear,
      .enumeration = Enumeration::optional,
      .top_struct = TopStruct::pointer,
      .value_inclusion = ValueInclusion::union_instance,
      .docstring = "Persistent non-parametric data that firmware keeps on the device."}},
    {InterfaceID::fwparam,
     {.name = detail::FWPARAM_NAMES,
      .encapsulation = Encapsulation::wear,
      .enumeration = Enumeration::optional,
      .top_struct = TopStruct::pointer,
      .value_inclusion = ValueInclusion::complete,
      .docstring = "Parameters to firmware: the settings a user writes to a device."}},
    {InterfaceID::pluginparam,
     {.name = detail::PLUGINPARAM_NAMES,
      .encapsulation = Encapsulation::wear,
      .enumeration = Enumeration::optional,
      .top_struct = TopStruct::pointer,
      .value_inclusion = ValueInclusion::complete,
      .docstring = "Parameters to a plug-in."}},
    {InterfaceID::fwmm_ro,
     {.name = detail::FWMM_RO_NAMES,
      .top_struct = TopStruct::direct,
      .docstring = "Firmware state for debugging, telemetry and plug-ins; write-protected."}},
    {InterfaceID::fwmm_rw,
     {.name = detail::FWMM_RW_NAMES,
      .top_struct = TopStruct::direct,
      .memory_offset = 0x8000,
      .docstring = "Firmware state that may be written, to simulate user input over the bus."}},
    {InterfaceID::pluginmm,
     {.name = detail::PLUGINMM_NAMES,
      .top_struct = TopStruct::direct,
      .docstring = "Plug-in state for debugging; read-only."}},
    {InterfaceID::fwlog,
     {.name = detail::FWLOG_NAMES,
      .encapsulation = Encapsulation::pack,
      .enumeration = Enumeration::optional,
      .value_inclusion = ValueInclusion::union_type,
      .first_unreserved_typenumber = 16,
      .maximum_typenumber = 65535,
      .member_field_allowlist = detail::FWLOG_MEMBER_FIELDS,
      .member_datatype_allowlist = fw::data::type::TYPES_DEVLOG,
      .docstring = "The structure and interpretation of device logs."}},
}}};

// One entry per DomainID, six in all; each domain's interface array is listed under the domain it
// maps to in INTERFACE_ID_TO_DOMAIN_ID.
inline constexpr util::ConstMap<DomainID, DomainProfile, 6> DOMAIN_ID_TO_PROFILE{{{
    {DomainID::fwpnpd,
     {.name = detail::FWPNPD_NAMES,
      .docstring = "Persistent non-parametric data on the device.",
      .interfaces = detail::FWPNPD_IFS,
      .explicit_padding = true,
      .included_in_abidata = true}},
    {DomainID::fwparam,
     {.name = detail::FWPARAM_NAMES,
      .docstring = "Parameters to firmware.",
      .interfaces = detail::FWPARAM_IFS,
      .compat = fw::InterpretiveCompatType::SHA1_CONFIGURATION,
      .explicit_padding = true,
      .included_in_abidata = true}},
    {DomainID::fwmm,
     {.name = detail::FWMM_NAMES,
      .docstring = "Firmware state exposed for debugging, telemetry and use by a plug-in.",
      .interfaces = detail::FWMM_IFS,
      .compat = fw::InterpretiveCompatType::SHA1_TELEMETRY,
      .explicit_padding = true,
      .fwdefined_views = true,
      .included_in_abidata = true}},
    {DomainID::fwlog,
     {.name = detail::FWLOG_NAMES,
      .docstring = "The structure and interpretation of device logs.",
      .interfaces = detail::FWLOG_IFS,
      .compat = fw::InterpretiveCompatType::SHA1_LOGGING,
      .protobuf_interchange = true}},
    {DomainID::pluginparam,
     {.name = detail::PLUGINPARAM_NAMES,
      .docstring = "Parameters to a plug-in.",
      .interfaces = detail::PLUGINPARAM_IFS,
      .compat = fw::InterpretiveCompatType::SHA1_PLUGINPARAM,
      .explicit_padding = true,
      .hash_in_c_header = true}},
    {DomainID::pluginmm,
     {.name = detail::PLUGINMM_NAMES,
      .docstring = "Plug-in state exposed for debugging.",
      .interfaces = detail::PLUGINMM_IFS,
      .compat = fw::InterpretiveCompatType::SHA1_PLUGINMM,
      .explicit_padding = true,
      .hash_in_c_header = true}},
}}};

// Every interface of every domain profile to that domain.
inline constexpr util::ConstMap<InterfaceID, DomainID, 7> INTERFACE_ID_TO_DOMAIN_ID{{{
    {InterfaceID::fwpnpd, DomainID::fwpnpd},
    {InterfaceID::fwparam, DomainID::fwparam},
    {InterfaceID::fwmm_ro, DomainID::fwmm},
    {InterfaceID::fwmm_rw, DomainID::fwmm},
    {InterfaceID::fwlog, DomainID::fwlog},
    {InterfaceID::pluginparam, DomainID::pluginparam},
    {InterfaceID::pluginmm, DomainID::pluginmm},
}}};

// Memory-map block names of older definitions.
inline constexpr util::ConstMap<InterfaceID, std::string_view, 2> IFID_TO_TRADITIONAL{{{
    {InterfaceID::fwmm_rw, "Input"},
    {InterfaceID::fwmm_ro, "Debug"},
}}};
// The inverse of IFID_TO_TRADITIONAL: a change to one must be made in the other so that both
// directions still agree.
inline constexpr util::ConstMap<std::string_view, InterfaceID, 2> TRADITIONAL_TO_IFID{{{
    {"Input", InterfaceID::fwmm_rw},
    {"Debug", InterfaceID::fwmm_ro},
}}};

// Every table above holds every member, so these lookups always succeed.
constexpr const InterfaceProfile& interface_profile(InterfaceID id) {
  // Returns a reference into a static table, so callers may keep the address, as
  // get_encapsulated_interfaces does.
  return INTERFACE_ID_TO_PROFILE.at(id);
}
constexpr const DomainProfile& domain_profile(DomainID id) { return DOMAIN_ID_TO_PROFILE.at(id); }
// fwmm_ro and fwmm_rw both give fwmm; every other interface gives the domain of the same name.
constexpr DomainID domain_of(InterfaceID id) { return INTERFACE_ID_TO_DOMAIN_ID.at(id); }

// A map from each domain to the digest text of its project data.
using DomainCompatibility = std::map<DomainID, std::string>;

}  // namespace revoziz::pd::meta
