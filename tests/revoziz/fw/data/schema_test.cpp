/*
 * Tests the first reading pass of a project configuration. Documents are built in memory or loaded
 * from shared fixtures, then read with rec::read into Pass1 records or passed to pass1_failures,
 * whose path-prefixed messages are compared exactly and in order. Most cases build one
 * configuration with config_with around a single member and optional composite fields. They then
 * edit its maps in place with find and push_back before checking. The helpers at the top pull out
 * the one member of the composite keyed by COMPOSITE, so each test states only the member map it
 * cares about.
 */
#include "revoziz/fw/data/schema.hpp"

#include <cstdint>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "revoziz/fw/data/configs.hpp"
#include "revoziz/fw/data/projectdata_fixture.hpp"
#include "revoziz/fw/data/references.hpp"

namespace revoziz::fw::data {
namespace {

namespace doc = util::doc;
namespace rec = util::record;
using namespace testing::configs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testing::ProjectDataFixtures;

// Takes the first member of the composite keyed by uid(COMPOSITE), dereferencing both the parsed
// UUID and the find result without checking, so that composite must exist and hold at least one
// member.
const Pass1Member& only_member(const Pass1Configuration& c) {
  return c.composite_types.find(*Uuid::parse(uid(COMPOSITE)))->members.begin()->second;
}

// Returns the parsed member itself, so it suits members expected to read cleanly; failing members
// go through member_failures, which returns the messages instead.
Pass1Member read_member(doc::Value member) {
  return only_member(rec::read<Pass1Configuration>(config_with(std::move(member))));
}

// The failures of a configuration whose one composite holds `member`, below the member.
std::vector<std::string> member_failures(doc::Value member, doc::Map composite = {}) {
  return pass1_failures(config_with(std::move(member), std::move(composite)));
}

// Member UUIDs come from the fixture's own id list, so the test checks how the stored encoding
// maps to Pass1 records without hard-coding any identifier.
TEST(Pass1, ReadsAConfigurationWrittenByPythonsMsgpack) {
  const auto& fx = ProjectDataFixtures::get();
  const auto c1 = rec::read<Pass1Configuration>(fx.config("realistic"));
  const auto& ids = fx.ids("realistic");
  // m(i) is the i-th UUID under "members" in the fixture ids; indices 0 and 1 are looked up in
  // inner and 2 to 7 in outer.
  auto m = [&](int i) { return *Uuid::parse(ids.as_map().find("members")->as_array()[i].as_text()); };
  const auto& inner = *c1.composite_types.find(*Uuid::parse(fx.id("realistic", "inner")));
  const auto& outer = *c1.composite_types.find(*Uuid::parse(fx.id("realistic", "outer")));
  // Bytes become one number per byte; reals stay reals.
  EXPECT_EQ(*inner.members.find(m(0))->value,
            (std::vector<ValueAtom<Pointer>>{Number(65), Number(66)}));
  const auto& fp = *inner.members.find(m(1));
  // The second inner member must hold a real as its first value, and an allowlist of two entries
  // whose first is a pair of atoms.
  ASSERT_TRUE(std::get<Number>(fp.value->front()).is_real());
  ASSERT_EQ(fp.allowlist->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<AtomPair<Pointer>>(fp.allowlist->front()));
  // Member order is file order.
  std::vector<Uuid> order;
  // Collecting the keys into a vector makes the EXPECT_EQ below check the order as well as the set
  // of members.
  for (const auto& [k, v] : outer.members) order.push_back(k);
  EXPECT_EQ(order, (std::vector<Uuid>{m(2), m(3), m(4), m(5), m(6), m(7)}));
  EXPECT_EQ(outer.interface, pd::meta::InterfaceID::fwparam);
  EXPECT_EQ(outer.type_number, 7);
  EXPECT_TRUE(outer.safe);
  EXPECT_EQ(outer.docstring->details, "More.");
  // The override on m(3) reaches into the inner member m(0) through a one-key path and carries two
  // value atoms.
  const auto& over = outer.members.find(m(3))->value_overrides->front();
  EXPECT_EQ(over.path, (EmbeddedPath{Key(m(0))}));
  EXPECT_EQ(over.value.size(), 2u);
  // array_length holds either a count or a Pointer; for m(5) it is a reference to a constant, so
  // it is read as a Pointer.
  EXPECT_EQ(std::get<Pointer>(outer.members.find(m(5))->array_length.value()).kind(),
            PointerKind::constant);
  EXPECT_EQ(*outer.members.find(m(7))->value, (std::vector<ValueAtom<Pointer>>{Number(5)}));
  // The metadata ignore what they do not define.
  EXPECT_EQ(c1.metadata.word_size, 4);
  EXPECT_TRUE(c1.metadata.id.is_prerelease());
  EXPECT_FALSE(c1.metadata.id.is_formal_release());
  // resolve({7, 8}) gives {1, 8}: the first parameter comes out different from the argument and
  // the second is kept.
  EXPECT_EQ(c1.metadata.safe_settings.resolve({7, 8}),
            (pd::meta::stat::SafeSettings::Parameters{1, 8}));
}

// Each odd key becomes a failure whose path prints the key as read: integer 5, real 5.0, or a
// bytes key b'…'. The exact count of four shows no other failures appear.
TEST(Pass1, KeysOfOtherKindsThanTextAreFailuresWithTheirPaths) {
  const auto& fx = ProjectDataFixtures::get();
  const std::string a = fx.id("odd_keys", "a");
  const std::string m = fx.id("odd_keys", "m");
  const auto failures = pass1_failures(fx.config("odd_keys"));
  EXPECT_THAT(failures, ::testing::IsSupersetOf({
                            "composite_types['" + a + "'][5]: Extra field not permitted.",
                            "composite_types['" + a + "'][5.0]: Extra field not permitted.",
                        }));
  // The bytes key is matched only by its first character and the closing text, so the check does
  // not depend on how the remaining bytes are printed.
  EXPECT_THAT(failures, ::testing::Contains(::testing::AllOf(
                            ::testing::StartsWith(fmt::format("composite_types['{}'].members[b'{}", a, m[0])),
                            ::testing::EndsWith("]: Not a valid UUID."))));
  EXPECT_THAT(failures, ::testing::Contains(HasSubstr("Not a version-4 UUID.")));
  // Printing the whole list on a count mismatch shows which unexpected failure appeared.
  EXPECT_EQ(failures.size(), 4u) << ::testing::PrintToString(failures);
}

// Type names resolve to the static CommonDataType or PlatformDataType objects, compared by
// address; reference texts resolve to a Pointer of the referenced kind.
TEST(Pass1, DataTypesAreReferencesOrTypeNames) {
  EXPECT_EQ(std::get<const type::CommonDataType*>(read_member(doc::Map{{"datatype", "u8"}}).datatype),
            &type::T_U8);
  EXPECT_EQ(std::get<const type::PlatformDataType*>(read_member(doc::Map{{"datatype", "usize"}}).datatype),
            &type::T_USIZE);
  EXPECT_EQ(std::get<Pointer>(read_member(doc::Map{{"datatype", ptr("enum", ENUM)}}).datatype).kind(),
            PointerKind::enumeration);
  EXPECT_EQ(std::get<Pointer>(read_member(doc::Map{{"datatype", ptr("bitfield", BITFIELD)}}).datatype).kind(),
            PointerKind::bitfield);
  // Each bad datatype yields exactly one failure at the datatype path: a bracketed text not made
  // by ptr, an unknown type name, and a reference to a constant, which is not a data type.
  for (const std::string& bad : {"Enum[" + uid(ENUM) + "]", std::string("u9"), ptr("constant", CONSTANT)}) {
    const auto f = member_failures(doc::Map{{"datatype", bad}});
    ASSERT_EQ(f.size(), 1u) << bad;
    EXPECT_THAT(f[0], ::testing::StartsWith(member_path("datatype") + ": Not a data type:"));
  }
}

// A text value becomes one Number per byte ("AB" gives 65 and 66), a scalar becomes a one-element
// list, and true becomes Number(1).
TEST(Pass1, ValueListsAreNormalised) {
  using V = std::vector<ValueAtom<Pointer>>;
  EXPECT_EQ(*read_member(doc::Map{{"datatype", "u8"}, {"value", "AB"}}).value, (V{Number(65), Number(66)}));
  EXPECT_EQ(*read_member(doc::Map{{"datatype", "u8"}, {"value", 7}}).value, (V{Number(7)}));
  // A mixed array keeps each element's own kind, so 1 stays integer and 2.0 stays real.
  const auto mixed = *read_member(doc::Map{{"datatype", "u8"}, {"value", doc::Array{1, 2.0}}}).value;
  EXPECT_TRUE(std::get<Number>(mixed[0]).is_integer());
  EXPECT_TRUE(std::get<Number>(mixed[1]).is_real());
  // A constant reference text becomes a Pointer atom rather than a list of bytes.
  const auto c = *read_member(doc::Map{{"datatype", "u8"}, {"value", ptr("constant", CONSTANT)}}).value;
  EXPECT_EQ(std::get<Pointer>(c.at(0)).kind(), PointerKind::constant);
  // A text of the pointer form with another keyword is bytes like any other text.
  EXPECT_EQ(read_member(doc::Map{{"datatype", "u8"}, {"value", ptr("enum", ENUM)}}).value->size(), 42u);
  EXPECT_EQ(*read_member(doc::Map{{"datatype", "u8"}, {"value", true}}).value, (V{Number(1)}));
}

// Each path is tried as the override on a member whose type is the composite INNER. A nullptr
// message means no failure at all; otherwise exactly that one failure appears under
// value_overrides[0].path.
TEST(Pass1, OverridePathsNeedMembersAndSingleInnerIndices) {
  const std::string m = uid(20), n = uid(21);
  struct Case {
    doc::Array path;
    const char* message;
  } cases[] = {
      {{m}, nullptr},
      {{m, 2, n}, nullptr},
      {{}, "Path cannot be empty. Consider setting the intrinsic value of the local member."},
      {{m, -1, n}, "Path cannot contain negative array indices."},
      {{m, 1, 2, n}, "Path cannot contain two consecutive array indices."},
      {{m, 3}, "Path cannot end with an array index. Consider an array as the \u201Cvalue\u201D of the override."},
  };
  for (const auto& c : cases) {
    const auto f = member_failures(doc::Map{
        {"datatype", ptr("composite", INNER)},
        {"value_overrides", doc::Array{doc::Map{{"path", c.path}, {"value", 1}}}}});
    // A path that is a member key alone, or member, single index, member, is accepted.
    if (c.message == nullptr) {
      EXPECT_TRUE(f.empty()) << ::testing::PrintToString(f);
    } else {
      EXPECT_THAT(f, ElementsAre(member_path("value_overrides[0].path: ") + c.message));
    }
  }
}

// Allowed member fields depend on the container: selector_setting fails on a composite member, and
// in a union alignment fails while visible_ifs is accepted.
TEST(Pass1, MemberFieldsDependOnTheContainer) {
  EXPECT_THAT(member_failures(doc::Map{{"datatype", "u8"}, {"selector_setting", 1}}),
              ElementsAre(member_path("selector_setting") +
                          ": This type of member cannot use the \u201Cselector_setting\u201D attribute."));
  // union_config adds union uid(30) with one member uid(31); it dereferences the union_types
  // lookup, so config_with must already have created that map.
  auto union_config = [](doc::Value member) {
    doc::Value c = config_with(doc::Map{{"datatype", "u8"}});
    auto& unions = c.as_map().find(doc::Value("union_types"))->as_map();
    unions.push_back(doc::Value(uid(30)), doc::Map{{"members", doc::Map{{uid(31), std::move(member)}}}});
    return c;
  };
  const std::string at = "union_types['" + uid(30) + "'].members['" + uid(31) + "'].";
  EXPECT_THAT(pass1_failures(union_config(doc::Map{{"datatype", "u8"}, {"alignment", 4}})),
              ElementsAre(at + "alignment: This type of member cannot use the \u201Calignment\u201D attribute."));
  EXPECT_THAT(pass1_failures(union_config(doc::Map{{"datatype", "u8"}, {"visible_ifs", doc::Array{}}})),
              ElementsAre());
  // A union given an empty map of members fails; one without the field passes here.
  doc::Value c = config_with(doc::Map{{"datatype", "u8"}});
  auto& unions = c.as_map().find(doc::Value("union_types"))->as_map();
  unions.push_back(doc::Value(uid(32)), doc::Map{{"members", doc::Map{}}});
  unions.push_back(doc::Value(uid(33)), doc::Map{});
  EXPECT_THAT(pass1_failures(c), ElementsAre("union_types['" + uid(32) +
                                             "'].members: Union data type must have 1+ members."));
}

// log builds an fwlog composite whose entries are the helper's u8 member plus a second u8 member
// uid(40) of the given array_length. With length 2 that is 1 + 2 = 3 values, so a template needs
// three conversions.
TEST(Pass1, LogTemplatesTakeOneValuePerEntry) {
  auto log = [](const char* text, std::int64_t length = 2) {
    doc::Map composite{{"interface", "fwlog"}, {"type_number", 20}, {"template_positional", text}};
    doc::Value c = config_with(doc::Map{{"datatype", "u8"}}, std::move(composite));
    // Each find in this chain is dereferenced, so the composite made by config_with must already
    // contain a members map.
    auto& members = c.as_map().find(doc::Value("composite_types"))->as_map().find(doc::Value(uid(COMPOSITE)))->as_map().find(doc::Value("members"))->as_map();
    members.push_back(doc::Value(uid(40)), doc::Map{{"datatype", "u8"}, {"array_length", length}});
    return pass1_failures(c);
  };
  const std::string at = "composite_types['" + uid(COMPOSITE) + "']";
  EXPECT_THAT(log("Speed %d and %d."),
              ElementsAre(at + ": Mismatch between numbers of fields in string template and number of "
                               "members in log entry type."));
  // Three conversions with width, precision and flags count once each and %% counts none, giving
  // the three values required.
  EXPECT_THAT(log("Speed %d, %5.2f and %-3x, 100%% sure."), ElementsAre());
  // The entries of a length at the top of the range beside another member overflow any count.
  EXPECT_THAT(log("Speed %d and %d.", std::numeric_limits<std::int64_t>::max()),
              ElementsAre(at + ": Mismatch between numbers of fields in string template and number of "
                               "members in log entry type."));
  // A template ending in a closing quotation mark passes the sentence check, unlike the bare
  // template below with the same count.
  EXPECT_THAT(log("Speed \u201C%d %d %s\u201D"), ElementsAre());
  EXPECT_THAT(log("Speed %d %d %d"),
              ElementsAre(at + ".template_positional: String template is not a complete sentence."));
  // An empty template reports only its emptiness at the template path, with no count mismatch at
  // the composite.
  EXPECT_THAT(log(""), ElementsAre(at + ".template_positional: String template is empty."));
}

TEST(Pass1, DeviceLogMembersAreIntegersWithTheirNamesOnly) {
  auto log_member = [](doc::Value member, const char* text = "Done.") {
    doc::Map composite{{"interface", "fwlog"}, {"template_positional", text}};
    return member_failures(std::move(member), std::move(composite));
  };
  const std::string key = uid(MEMBER);
  // usize is refused for a log member, reported at the composite with the member's key; fp1616
  // also yields exactly one failure.
  EXPECT_THAT(log_member(doc::Map{{"datatype", "usize"}}, "Got %d."),
              ElementsAre("composite_types['" + uid(COMPOSITE) + "']: Bad data type for member " + key + "."));
  EXPECT_THAT(log_member(doc::Map{{"datatype", "fp1616"}}, "Got %d."), ::testing::SizeIs(1));
  // alignment on a log member is reported as redundant and a docstring also yields one failure;
  // name_c and an array_length of 2 matched by two %d pass.
  EXPECT_THAT(log_member(doc::Map{{"datatype", "u8"}, {"alignment", 2}}, "Got %d."),
              ElementsAre("composite_types['" + uid(COMPOSITE) + "']: Redundant attribute for member " + key + "."));
  EXPECT_THAT(log_member(doc::Map{{"datatype", "u8"}, {"docstring", "A count."}}, "Got %d."), ::testing::SizeIs(1));
  EXPECT_THAT(log_member(doc::Map{{"datatype", "i64"}, {"name_c", "count"}, {"array_length", 2}}, "Got %d %d."),
              ElementsAre());
  // Log entries without members pass with a template that takes nothing; other composites do
  // not pass without members and template.
  doc::Value c = config_with(doc::Map{{"datatype", "u8"}});
  auto& composites = c.as_map().find(doc::Value("composite_types"))->as_map();
  composites.push_back(doc::Value(uid(50)), doc::Map{{"interface", "fwlog"}, {"template_positional", "Started."}});
  composites.push_back(doc::Value(uid(51)), doc::Map{{"interface", "fwparam"}});
  composites.push_back(doc::Value(uid(52)), doc::Map{{"interface", "fwlog"}, {"members", doc::Map{{uid(53), doc::Map{{"datatype", "u8"}}}}}});
  // uid(50) passes with a template and no members, uid(51) fails for having neither, uid(52) fails
  // for having members but no template. The expected order matches the order the composites were
  // added.
  EXPECT_THAT(pass1_failures(c),
              ElementsAre("composite_types['" + uid(51) + "']: Composite types without a template must have 1+ members.",
                          "composite_types['" + uid(52) + "']: Log entry types require a template."));
}

// Without an interface, array_length and type_number each fail at the composite. With fwparam, a
// constant reference as array_length passes, and type_number 0 fails its range check at its own
// path.
TEST(Pass1, CompositeFieldsThatNeedAnInterface) {
  const std::string at = "composite_types['" + uid(COMPOSITE) + "']: ";
  EXPECT_THAT(member_failures(doc::Map{{"datatype", "u8"}}, doc::Map{{"array_length", 2}, {"type_number", 3}}),
              ElementsAre(at + "An array_length can only be associated with composite types at the interface level.",
                          at + "\u201Ctype_number\u201D cannot be used without an interface."));
  EXPECT_THAT(member_failures(doc::Map{{"datatype", "u8"}},
                              doc::Map{{"interface", "fwparam"}, {"array_length", ptr("constant", CONSTANT)}}),
              ElementsAre());
  EXPECT_THAT(member_failures(doc::Map{{"datatype", "u8"}}, doc::Map{{"interface", "fwparam"}, {"type_number", 0}}),
              ElementsAre("composite_types['" + uid(COMPOSITE) + "'].type_number: Must be greater than zero."));
}

// Both composites use type number 3; only when both are fwparam is the second one, uid(60),
// reported, so uniqueness is checked per interface. The second carries a template and a member so
// it is also valid as an fwlog.
TEST(Pass1, TypeNumbersAreUniqueWithinAnInterface) {
  auto with_second = [](const char* interface) {
    doc::Value c = config_with(doc::Map{{"datatype", "u8"}}, doc::Map{{"interface", "fwparam"}, {"type_number", 3}});
    auto& composites = c.as_map().find(doc::Value("composite_types"))->as_map();
    composites.push_back(doc::Value(uid(60)),
                         doc::Map{{"interface", interface}, {"type_number", 3}, {"template_positional", "Got %d."},
                                  {"members", doc::Map{{uid(61), doc::Map{{"datatype", "u8"}}}}}});
    return pass1_failures(c);
  };
  EXPECT_THAT(with_second("fwparam"),
              ElementsAre("composite_types['" + uid(60) + "'].type_number: Duplicate type number."));
  EXPECT_THAT(with_second("fwlog"), ElementsAre());
}

// version_kv together with version_semantic is reported as redundant; an empty paths list and a
// list holding an empty path each fail at their paths field.
TEST(Pass1, ProjectIdentityAndMemoryViews) {
  doc::Value c = config_with(doc::Map{{"datatype", "u8"}});
  c.as_map().push_back(doc::Value("metadata"),
                       doc::Map{{"id", doc::Map{{"version_kv", "12"}, {"version_semantic", "1.0.0"}}}});
  c.as_map().push_back(doc::Value("memory_views"),
                       doc::Map{{uid(70), doc::Map{{"paths", doc::Array{}}}},
                                {uid(71), doc::Map{{"paths", doc::Array{doc::Array{uid(1)}, doc::Array{}}}}}});
  EXPECT_THAT(pass1_failures(c),
              ElementsAre("metadata.id: \u201Cversion_kv\u201D is redundant with \u201Cversion_semantic\u201D.",
                          "memory_views['" + uid(70) + "'].paths: Empty set of paths.",
                          "memory_views['" + uid(71) + "'].paths: Empty path."));
  // A default project id is neither a prerelease nor a formal release.
  const pd::meta::stat::V3ProjectID none;
  EXPECT_FALSE(none.is_prerelease());
  EXPECT_FALSE(none.is_formal_release());
}

// A plain text fills the first docstring field and a map fills the named field; any other value
// fails at (root) because the docstring is read on its own.
TEST(Pass1, DocstringsAreTextsOrMaps) {
  EXPECT_EQ(rec::read<V3Docstring>(doc::Value("Motor on.")), (V3Docstring{"Motor on.", ""}));
  EXPECT_EQ(rec::read<V3Docstring>(doc::Value(doc::Map{{"details", "More."}})), (V3Docstring{"", "More."}));
  EXPECT_THAT(failures_of([] { (void)rec::read<V3Docstring>(doc::Value(5)); }),
              ElementsAre("(root): Not a string or map."));
}

// A function with one member gets size 1 as an integer count, and group holds the variant Pointer.
TEST(Pass1, FunctionBlocksReadTheirPointersAndCounts) {
  const auto f = rec::read<Pass1Function>(doc::Value(doc::Map{
      {"output_struct", ptr("composite", INNER)}, {"group", ptr("variant", VARIANT)},
      {"members", doc::Map{{uid(90), doc::Map{{"datatype", "u8"}}}}}}));
  EXPECT_EQ(f.output_struct.kind(), PointerKind::composite);
  EXPECT_EQ(std::get<std::int64_t>(f.size), 1);
  EXPECT_EQ(std::get<Pointer>(f.group).kind(), PointerKind::variant);
  // Both bad fields of the Pass1Input are reported from one read, so reading collects failures
  // rather than stopping at the first.
  EXPECT_THAT(failures_of([] {
                (void)rec::read<Pass1Input>(doc::Value(doc::Map{{"output_struct", 5}, {"group", 0}}));
              }),
              ElementsAre("output_struct: References must be stored as strings in YAML.",
                          "group: Must be greater than zero."));
  // A variant reference given as size fails as the wrong kind of reference rather than as a wrong
  // value type.
  EXPECT_THAT(failures_of([] {
                (void)rec::read<Pass1Output>(doc::Value(doc::Map{{"size", ptr("variant", VARIANT)}}));
              }),
              ElementsAre("size: Wrong type of reference."));
}

// Any VERSION other than 3 is refused with the supported number named. After the value is replaced
// in place with insert_or_assign, the same content reads, and the configuration built by
// config_with yields two composites.
TEST(Pass1, FileContentNeedsVersion3) {
  doc::Value content(doc::Map{{"VERSION", 2}, {"SHA1", "ab"}, {"domain", "fwparam"},
                              {"project_configuration", config_with(doc::Map{{"datatype", "u8"}})}});
  EXPECT_THAT(failures_of([&] { (void)rec::read<V3FWProjectFileContent>(content); }),
              ElementsAre("VERSION: Schema version 2 is not supported; only 3 is."));
  content.as_map().insert_or_assign(doc::Value("VERSION"), doc::Value(3));
  const auto read = rec::read<V3FWProjectFileContent>(content);
  EXPECT_EQ(read.domain, pd::meta::DomainID::fwparam);
  EXPECT_EQ(read.project_configuration.composite_types.size(), 2u);
}

}  // namespace
}  // namespace revoziz::fw::data
