/*
 * Tests the domain and interface identifiers and their profile tables. It covers parsing names
 * from text, mapping interfaces to domains, the fixed settings of each interface and domain, the
 * device log allowlists, and side tables such as traditional names and superdomains. Each table
 * test asserts the table size first, so adding or removing a profile fails before the per-row
 * checks. domain_of has to invert the interface lists held by the domain profiles.
 */
#include "revoziz/pd/meta/domain.hpp"

#include <set>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::pd::meta {
namespace {

using fw::InterpretiveCompatType;
namespace dt = fw::data::type;

TEST(DomainID, NamesReadFromFilesCompareWithTheMembers) {
  // from_str needs an exact member name. The result compares equal both to the enum member and to
  // the plain string.
  const auto rw = InterfaceID::from_str("fwmm_rw");
  EXPECT_EQ(rw, InterfaceID::fwmm_rw);
  EXPECT_TRUE(rw == "fwmm_rw");
  EXPECT_EQ(domain_of(rw), DomainID::fwmm);
  // 32768 is 0x8000, the same offset the table test expects for fwmm_rw.
  EXPECT_EQ(interface_profile(rw).memory_offset, 32768u);
  EXPECT_EQ(DomainID::from_str("fwmm"), DomainID::fwmm);
  // For an unknown name, find returns nullopt while from_str throws ValueError with the name
  // quoted.
  EXPECT_EQ(InterfaceID::find("fwmm"), std::nullopt);
  try {
    InterfaceID::from_str("fwmm");
    ADD_FAILURE();
  } catch (const builtin::ValueError& e) {
    EXPECT_EQ(e.message(), "'fwmm' is not a valid InterfaceID");
  }
  // Letter case matters, and an interface name is no valid domain name.
  EXPECT_THROW(DomainID::from_str("FWMM"), builtin::ValueError);
  EXPECT_THROW(DomainID::from_str("fwmm_ro"), builtin::ValueError);
  // A domain and an interface of the same name are equal; fwmm has no such interface.
  EXPECT_TRUE(InterfaceID(InterfaceID::fwparam) == DomainID(DomainID::fwparam));
  EXPECT_FALSE(InterfaceID(InterfaceID::fwmm_ro) == DomainID(DomainID::fwmm));
  // Every value from 0 to COUNT-1 round-trips through name() and from_str, so no two members of a
  // type share a name.
  for (std::size_t i = 0; i < InterfaceID::COUNT; ++i) {
    const InterfaceID id(static_cast<InterfaceID::Value>(i));
    EXPECT_EQ(InterfaceID::from_str(id.name()), id);
  }
  for (std::size_t i = 0; i < DomainID::COUNT; ++i) {
    const DomainID id(static_cast<DomainID::Value>(i));
    EXPECT_EQ(DomainID::from_str(id.name()), id);
  }
}

// Only fwmm_rw has a nonzero memory offset. Only fwlog starts type numbers at 16 and goes up to
// 65535; every other interface uses 1 to 255.
TEST(InterfaceProfile, TableOfTheSevenInterfaces) {
  const struct {
    InterfaceID id;
    const char* long_presentation;
    const char* interface_name;
    const char* section;
    Encapsulation encapsulation;
    Enumeration enumeration;
    TopStruct top;
    ValueInclusion values;
    std::int64_t first, max;
    std::uint64_t offset;
  } cases[] = {
      {InterfaceID::fwpnpd, "persistent non-parametric data", "persistent data interface", "",
       Encapsulation::wear, Enumeration::optional, TopStruct::pointer,
       ValueInclusion::union_instance, 1, 255, 0},
      {InterfaceID::fwparam, "parameters to firmware", "settings interface", "settingsdefs",
       Encapsulation::wear, Enumeration::optional, TopStruct::pointer, ValueInclusion::complete,
       1, 255, 0},
      {InterfaceID::pluginparam, "parameters to plugin", "settings interface", "pluginparam",
       Encapsulation::wear, Enumeration::optional, TopStruct::pointer, ValueInclusion::complete,
       1, 255, 0},
      {InterfaceID::fwmm_ro, "read-only firmware memory map", "read only memory map interface",
       "", Encapsulation::none, Enumeration::automatic, TopStruct::direct, ValueInclusion::none,
       1, 255, 0},
      {InterfaceID::fwmm_rw, "read-write firmware memory map",
       "read write memory map interface", "", Encapsulation::none, Enumeration::automatic,
       TopStruct::direct, ValueInclusion::none, 1, 255, 0x8000},
      {InterfaceID::pluginmm, "read-only plugin memory map", "memory map interface", "pluginmm",
       Encapsulation::none, Enumeration::automatic, TopStruct::direct, ValueInclusion::none, 1,
       255, 0},
      {InterfaceID::fwlog, "firmware log", "device log interface", "flogdefs",
       Encapsulation::pack, Enumeration::optional, TopStruct::none, ValueInclusion::union_type,
       16, 65535, 0},
  };
  // Comparing sizes first means a profile without a matching row fails here instead of going
  // unchecked.
  ASSERT_EQ(INTERFACE_ID_TO_PROFILE.size(), std::size(cases));
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the interface name to every failure in this pass of the loop.
    SCOPED_TRACE(c.id.name());
    const auto& p = interface_profile(c.id);
    EXPECT_EQ(p.name.long_presentation, c.long_presentation);
    EXPECT_EQ(p.get_name_interface(), c.interface_name);
    EXPECT_EQ(p.name.interchange_section, c.section);
    EXPECT_EQ(p.encapsulation, c.encapsulation);
    EXPECT_EQ(p.enumeration, c.enumeration);
    EXPECT_EQ(p.top_struct, c.top);
    EXPECT_EQ(p.value_inclusion, c.values);
    EXPECT_EQ(p.first_unreserved_typenumber, c.first);
    EXPECT_EQ(p.maximum_typenumber, c.max);
    EXPECT_EQ(p.memory_offset, c.offset);
    EXPECT_FALSE(p.docstring.empty());
    // Only fwlog has field and datatype allowlists; every other interface has empty optionals
    // there.
    EXPECT_EQ(p.member_field_allowlist.has_value(), c.id == InterfaceID::fwlog);
    EXPECT_EQ(p.member_datatype_allowlist.has_value(), c.id == InterfaceID::fwlog);
  }
  // The get_name_ methods build display names. For fwparam, each one is "settings" followed by the
  // kind of item.
  const auto& fwparam = interface_profile(InterfaceID::fwparam);
  EXPECT_EQ(fwparam.name.long_type, "parameter definition");
  EXPECT_EQ(fwparam.name.interchange_datatype, "settingsdef");
  EXPECT_EQ(fwparam.name.old_name, "_settings");
  EXPECT_EQ(fwparam.get_name_type_count(), "settings type count");
  EXPECT_EQ(fwparam.get_name_union(), "settings union");
  EXPECT_EQ(fwparam.get_name_pdu(), "settings PDU");
  EXPECT_EQ(fwparam.get_name_defaults(), "settings defaults");
  EXPECT_EQ(interface_profile(InterfaceID::fwlog).name.old_name, "_logDefs");
}

// The field allowlist has exactly four names, and docstring is not one of them.
TEST(InterfaceProfile, DeviceLogAllowsOnlyItsFieldsAndIntegerTypes) {
  const auto& log = interface_profile(InterfaceID::fwlog);
  const auto& fields = *log.member_field_allowlist;
  const std::set<std::string_view> allowed(fields.begin(), fields.end());
  EXPECT_EQ(allowed, (std::set<std::string_view>{"name_base", "name_c", "datatype",
                                                 "array_length"}));
  EXPECT_EQ(allowed.count("docstring"), 0u);
  const auto& types = *log.member_datatype_allowlist;
  // Membership is tested by pointer, so the allowlist has to hold the registry's own type objects.
  const auto allows = [&](const dt::CommonDataType* t) {
    return std::find(types.begin(), types.end(), t) != types.end();
  };
  // Every registered type is allowed exactly when TYPES_DEVLOG contains it. Examples are FP1616,
  // which is refused, and I64, which is allowed.
  for (const auto* t : dt::CommonDataType::registry()) {
    EXPECT_EQ(allows(t), dt::contains_type(dt::TYPES_DEVLOG, t)) << t->name_conf();
  }
  EXPECT_FALSE(allows(&dt::T_FP1616));
  EXPECT_TRUE(allows(&dt::T_I64));
  EXPECT_EQ(log.first_unreserved_typenumber, 16);
}

// fwmm alone has two interfaces and firmware-defined views, and fwpnpd has no compat type. fwlog
// alone uses protobuf and has no explicit padding, and the two plugin domains put the hash in the
// C header and stay out of abidata.
TEST(DomainProfile, TableOfTheSixDomains) {
  const struct {
    DomainID id;
    std::vector<InterfaceID> interfaces;
    std::optional<InterpretiveCompatType> compat;
    const char* section;
    bool padding, views, protobuf, abidata, hash;
  } cases[] = {
      {DomainID::fwpnpd, {InterfaceID::fwpnpd}, std::nullopt, "", true, false, false, true, false},
      {DomainID::fwparam, {InterfaceID::fwparam}, InterpretiveCompatType::SHA1_CONFIGURATION,
       "settingsdefs", true, false, false, true, false},
      {DomainID::fwmm, {InterfaceID::fwmm_ro, InterfaceID::fwmm_rw},
       InterpretiveCompatType::SHA1_TELEMETRY, "memdefs", true, true, false, true, false},
      {DomainID::fwlog, {InterfaceID::fwlog}, InterpretiveCompatType::SHA1_LOGGING, "flogdefs",
       false, false, true, false, false},
      {DomainID::pluginparam, {InterfaceID::pluginparam},
       InterpretiveCompatType::SHA1_PLUGINPARAM, "pluginparam", true, false, false, false, true},
      {DomainID::pluginmm, {InterfaceID::pluginmm}, InterpretiveCompatType::SHA1_PLUGINMM,
       "pluginmm", true, false, false, false, true},
  };
  ASSERT_EQ(DOMAIN_ID_TO_PROFILE.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.name());
    const auto& p = domain_profile(c.id);
    // Copying into a vector compares in order, so fwmm_ro must come before fwmm_rw.
    EXPECT_EQ(std::vector<InterfaceID>(p.interfaces.begin(), p.interfaces.end()), c.interfaces);
    EXPECT_EQ(p.compat, c.compat);
    EXPECT_EQ(p.name.interchange_section, c.section);
    EXPECT_EQ(p.explicit_padding, c.padding);
    EXPECT_EQ(p.fwdefined_views, c.views);
    EXPECT_EQ(p.protobuf_interchange, c.protobuf);
    EXPECT_EQ(p.included_in_abidata, c.abidata);
    EXPECT_EQ(p.hash_in_c_header, c.hash);
    EXPECT_FALSE(p.docstring.empty());
    // The interface-to-domain table is the inverse of the domains' interface lists.
    for (auto ifid : p.interfaces) EXPECT_EQ(domain_of(ifid), c.id);
  }
  const auto& fwmm = domain_profile(DomainID::fwmm);
  EXPECT_EQ(fwmm.name.old_name, "_memmap");
  // Most fwmm names use the "MM" abbreviation, but the SHA-1 name spells out "memory map".
  EXPECT_EQ(fwmm.get_name_viewcount(), "MM number of views");
  EXPECT_EQ(fwmm.get_name_viewdefs(), "MM view defs");
  EXPECT_EQ(fwmm.get_name_sha1(), "memory map SHA-1");
  EXPECT_EQ(fwmm.get_name_defaults(), "MM default");
  EXPECT_EQ(domain_profile(DomainID::fwparam).name.long_presentation, "parameters to firmware");
}

// get_encapsulated_interfaces returns pointers into the interface profile table, keeping those
// with the given encapsulation. fwmm has two with none and no wear ones.
TEST(DomainProfile, EncapsulatedInterfacesInNameOrder) {
  const auto none = domain_profile(DomainID::fwmm).get_encapsulated_interfaces(Encapsulation::none);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0], &interface_profile(InterfaceID::fwmm_ro));
  EXPECT_EQ(none[1], &interface_profile(InterfaceID::fwmm_rw));
  EXPECT_TRUE(domain_profile(DomainID::fwmm).get_encapsulated_interfaces(Encapsulation::wear).empty());
  const auto wear =
      domain_profile(DomainID::fwparam).get_encapsulated_interfaces(Encapsulation::wear);
  ASSERT_EQ(wear.size(), 1u);
  EXPECT_EQ(wear[0], &interface_profile(InterfaceID::fwparam));
}

TEST(DomainProfile, SideTables) {
  EXPECT_EQ(IFID_TO_TRADITIONAL.at(InterfaceID::fwmm_rw), "Input");
  EXPECT_EQ(IFID_TO_TRADITIONAL.at(InterfaceID::fwmm_ro), "Debug");
  // The two traditional-name tables are inverses for every entry. A name with no entry, such as
  // "Output", throws the project's KeyError.
  for (const auto& [ifid, name] : IFID_TO_TRADITIONAL) EXPECT_EQ(TRADITIONAL_TO_IFID.at(name), ifid);
  EXPECT_THROW(TRADITIONAL_TO_IFID.at("Output"), builtin::KeyError);
  EXPECT_EQ(DOMAIN_ID_TO_SUPERDOMAIN_ID.at(DomainID::pluginmm), SuperdomainID::mm);
  EXPECT_EQ(DOMAIN_ID_TO_SUPERDOMAIN_ID.at(DomainID::fwlog), SuperdomainID::log);
  DomainCompatibility digests{{DomainID::fwparam, "ab"}, {DomainID::fwpnpd, "cd"}};
  // Domain fwpnpd has no digest kind, so its digest yields no compatibility entry.
  std::vector<InterpretiveCompatType> kinds;
  // Only domains with a compat type add an entry, so from these two digests only fwparam's
  // SHA1_CONFIGURATION is kept.
  for (const auto& [domain, digest] : digests) {
    if (const auto compat = domain_profile(domain).compat) kinds.push_back(*compat);
  }
  EXPECT_EQ(kinds, std::vector<InterpretiveCompatType>{InterpretiveCompatType::SHA1_CONFIGURATION});
}

}  // namespace
}  // namespace revoziz::pd::meta
