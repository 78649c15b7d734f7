// Element-path enumeration, type numbering, interface descriptions, memory-view addresses and
// hand-made project data.
#include <gtest/gtest.h>

#include "layout_fixture.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/epath.hpp"
#include "revoziz/fw/data/fabricate.hpp"
#include "revoziz/fw/data/interfaces.hpp"
#include "revoziz/fw/data/simplify.hpp"
#include "revoziz/fw/data/views.hpp"

namespace revoziz::fw::data {
namespace {

using pd::meta::InterfaceID;
using testing::configs::uid;
using testing::layout::Builder;
using testing::layout::member;
namespace doc = util::doc;

// Parses the uid text for n and dereferences the result, since every uid text parses.
Uuid id(int n) { return *Uuid::parse(uid(n)); }

// A path as the numbers of its keys and its indices in brackets: "1 11 [0] 30".
std::string show(const EmbeddedPath& p) {
  // Builds the text segment by segment, putting a space before all but the first segment.
  std::string out;
  for (const auto& s : p) {
    if (!out.empty()) out += ' ';
    if (const auto* i = std::get_if<std::uint64_t>(&s)) {
      out += fmt::format("[{}]", *i);
    } else {
      // uid(n) writes n in hex as the first eight digits, so reading them back in base 16 gives n.
      // For example "0000000b-…" shows as 11.
      out += std::to_string(std::stoi(std::get<Key>(s).uuid()->str().substr(0, 8), nullptr, 16));
    }
  }
  return out;
}
std::vector<std::string> show(const std::vector<EmbeddedPath>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(show(p));
  return out;
}

// The same pointer text as the configs helper: kind, then the uid in brackets.
std::string ref(const char* kind, int n) { return fmt::format("{}[{}]", kind, uid(n)); }

// ---------------------------------------------------------------------------------------------
// build_epaths

TEST(BuildEpaths, DepthFirstThroughArrayMembersAndNestedComposites) {
  // D (3) with c (30); C (1) with a (10) and b (11), an array of 2 of D.
  const auto c2 = Builder()
                      .composite(3, {{30, member("c", "u8")}})
                      .composite(1, {{10, member("a", "u8")},
                                     {11, member("b", ref("composite", 3), {{"array_length", 2}})}})
                      .load();
  // Only composite 1 passes the filter. Composite 3 still appears below 1, through member b.
  const auto only_c = [](const Uuid& u, const Pass2CompositeType&) { return u == id(1); };
  // Each composite path is followed depth-first by its members. Array member b has its own path,
  // then one path per index, each followed by the members of D.
  EXPECT_EQ(show(build_epaths(c2, only_c)),
            (std::vector<std::string>{"1", "1 10", "1 11", "1 11 [0]", "1 11 [0] 30", "1 11 [1]",
                                      "1 11 [1] 30"}));
  // Without a filter every composite starts its own list, in the order they were built: 3, then 1.
  EXPECT_EQ(show(build_epaths(c2)),
            (std::vector<std::string>{"3", "3 30", "1", "1 10", "1 11", "1 11 [0]", "1 11 [0] 30",
                                      "1 11 [1]", "1 11 [1] 30"}));
}

TEST(BuildEpaths, ArrayCompositeBitsAndUnionMembersUnlessFilteredOut) {
  const auto c2 = Builder()
                      .section("bitfields", doc::Map{{uid(50), doc::Map{{"domain", "fwparam"},
                                                                        {"variants", doc::Map{{uid(51), doc::Map{{"value", 0}}},
                                                                                              {uid(52), doc::Map{{"value", 1}}}}}}}})
                      .union_type(2, {{20, member("w", "u16", {{"selector_setting", 0}})},
                                      {21, member("s", "u8", {{"selector_setting", 1}})}})
                      .composite(1, {{10, member("sel", "u8", {{"value", 1}})},
                                     {11, member("b", ref("bitfield", 50))},
                                     {12, member("u", ref("union", 2), {{"selector_parameter", doc::Array{uid(1), uid(10)}}})}},
                                 doc::Map{{"interface", "fwparam"}, {"array_length", 2}})
                      .load();
  // The paths under one index of composite 1. The bitfield member 11 is followed by its bits 51
  // and 52, and the union member 12 by its members 20 and 21.
  const std::vector<std::string> entry{"10", "11", "11 51", "11 52", "12", "12 20", "12 21"};
  std::vector<std::string> expected{"1"};
  // Composite 1 is itself an array of 2, so the index comes straight after the composite key and
  // each index repeats the entry paths.
  for (const char* i : {"[0]", "[1]"}) {
    expected.push_back(fmt::format("1 {}", i));
    for (const auto& e : entry) expected.push_back(fmt::format("1 {} {}", i, e));
  }
  EXPECT_EQ(show(build_epaths(c2)), expected);

  // Rejecting every union keeps the union member's own path but drops the paths of the union's
  // members.
  const auto no_unions = [](const Uuid&, const Pass2UnionType&) { return false; };
  const auto paths = show(build_epaths(c2, composites_of(InterfaceID::fwparam), no_unions));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "1 [0] 12"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "1 [0] 12 20"), 0);
  // No composite has the fwlog interface, so that filter leaves no paths.
  EXPECT_TRUE(build_epaths(c2, composites_of(InterfaceID::fwlog)).empty());
}

// ---------------------------------------------------------------------------------------------
// Type numbering and interface descriptions

// The type numbers of the composites numbered in the list, after numbering.
std::vector<std::int64_t> numbered(const std::string& interface, const std::vector<int>& given) {
  // One composite per entry, keyed 1 to n, each with a single u8 member keyed 1000+i. fwlog
  // composites also get a positional template, and a given of 0 leaves the type number out.
  Builder b;
  for (std::size_t i = 0; i < given.size(); ++i) {
    doc::Map extra{{"interface", interface}};
    if (interface == "fwlog") extra.push_back(doc::Value("template_positional"), doc::Value("Value %u."));
    if (given[i] != 0) extra.push_back(doc::Value("type_number"), doc::Value(given[i]));
    b.composite(static_cast<int>(i) + 1, {{1000 + static_cast<int>(i), member("x", "u8")}}, extra);
  }
  std::vector<std::int64_t> out;
  // Reads each composite's assigned type number in map order, so the result lines up with given.
  for (const auto& [k, c] : annotate_type_numbers(b.load()).composite_types) out.push_back(*c.type_number);
  return out;
}

TEST(TypeNumbers, OptionalKeepsAutomaticRenumbersAroundReservedNumbers) {
  struct Case {
    const char* interface;
    std::vector<int> given;  // 0: none
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"fwparam", {0, 2, 0}, {1, 2, 3}},
      {"fwparam", {0, 1, 3}, {2, 1, 3}},
      {"fwmm_ro", {1}, {2}},
      {"fwmm_ro", {1, 0}, {2, 3}},
      {"fwlog", {0, 0}, {16, 17}},
      {"fwlog", {16, 0}, {16, 17}},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered(c.interface, c.given), c.expected) << c.interface;
}

TEST(TypeNumbers, NumberAboveTheMaximumFailsTheCheckAgain) {
  // 256 unnumbered fwmm_ro composites, enough for the automatic numbers to run past 255.
  std::vector<int> many(256, 0);
  try {
    numbered("fwmm_ro", many);
    FAIL() << "no failure";
  } catch (const util::record::ValidationError& e) {
    // The numbering re-runs the check and reports a single failure, the first number over the
    // limit.
    ASSERT_EQ(e.total(), 1u);
    EXPECT_NE(e.failures()[0].message.find("Type number 256 exceeds the maximum permitted by firmware (255)."),
              std::string::npos);
  }
}

TEST(Interface, EntriesByTypeNumberAndTheTopComposite) {
  const auto c2 = Builder()
                      .composite(1, {{10, member("a", "u32")}}, doc::Map{{"interface", "fwparam"}, {"type_number", 3}, {"name_base", "late"}})
                      .composite(2, {{11, member("b", "u8")}}, doc::Map{{"interface", "fwparam"}, {"name_base", "unnumbered"}})
                      .composite(3, {{12, member("c", "u8")}}, doc::Map{{"interface", "fwmm_ro"}, {"type_number", 1}})
                      .composite(4, {{13, member("d", "u16")}},
                                 doc::Map{{"interface", "fwparam"}, {"type_number", 1}, {"array_length", 3}})
                      .load();
  std::vector<std::string> keys;
  for (const auto& e : get_interface_entries(c2, InterfaceID::fwparam)) keys.push_back(show({e.key}));
  // The unnumbered composite 2 comes first, then the numbered ones by rising type number: 4 has 1
  // and 1 has 3. Composite 3 belongs to another interface and is left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"2", "4", "1"}));
  // Three fwparam composites.
  EXPECT_EQ(count_interface_types(c2, InterfaceID::fwparam), 3u);
  // Five pointers: one each for composites 1 and 2, and three for the array of 3 that composite 4
  // is.
  EXPECT_EQ(count_interface_pointers(c2, InterfaceID::fwparam), 5u);

  // Each interface composite becomes one member. A member of an array composite refers to it and
  // carries its array length.
  const auto members = get_interface_members(c2, InterfaceID::fwparam, true);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].second.name_base, "unnumbered");
  const auto& r = std::get<RichReference>(members[1].second.datatype);
  EXPECT_EQ(r.pointer.raw(), ref("composite", 4));
  EXPECT_EQ(r.refpath, (SerializablePath{std::string("composite_types"), Key(id(4))}));
  EXPECT_TRUE(r.native);
  EXPECT_EQ(members[1].second.array_length, (std::optional<ArrayLength<RichReference>>(std::int64_t{3})));

  // Pointers: one word per entry (word size 4); without: each entry's whole footprint.
  const auto top = synthesize_top_composite(c2, InterfaceID::fwparam);
  EXPECT_EQ(top.name_base, "settings interface");
  // Five entries of one 4-byte word each.
  EXPECT_EQ(measure_entry_footprint(c2, top), 4u * 5u);
  EXPECT_EQ(measure_entry_footprint(c2, synthesize_top_composite(c2, InterfaceID::fwparam, false)),
            4u + 1u + 3u * 2u);
  EXPECT_EQ(synthesize_top_composite(c2, InterfaceID::fwmm_ro).name_base, "read only memory map interface");
}

TEST(Interface, LegacyMemoryMapBlockGivesItsMembersWhateverTheInterface) {
  const auto c2 = Builder()
                      .composite(1, {{10, member("a", "u8")}, {11, member("b", "u8")}},
                                 doc::Map{{"legacy_memmap_block", true}})
                      .load();
  for (const auto interface : {InterfaceID::fwmm_ro, InterfaceID::fwparam}) {
    // A legacy block with no interface still gives its two members, not the composite itself, for
    // both interfaces.
    const auto entries = get_interface_entries(c2, interface);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::get<const Pass2Member*>(entries[1].entry)->name_base, "b");
  }
}

// ---------------------------------------------------------------------------------------------
// Memory views

AddressableMember sized(std::uint64_t offset, std::uint64_t size) {
  // Start 10 and end 10+size, so the member's size is size. The AddressableMember places it at
  // ordinal 0 and the given offset.
  AnnotatedMember a{true, 10, 10 + size, Key(id(1)), Pass2Member{}};
  return AddressableMember(0, offset, a);
}

TEST(Views, ChunksIncludeTheChunkOfTheEndOffset) {
  struct Case {
    std::uint64_t offset, size, chunk;
    std::set<std::uint64_t> expected;
  } cases[] = {
      {0, 4, 4, {0, 1}},  // ends on a boundary: the next chunk too
      {0, 3, 4, {0}},
      {3, 1, 4, {0, 1}},
      {5, 2, 1, {5, 6, 7}},
      {8, 9, 4, {2, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sized(c.offset, c.size).get_chunks(c.chunk), c.expected) << c.offset << "+" << c.size;
  }
  // With no size given, the chunks are each address from 2 to 3, the same as a chunk size of 1.
  EXPECT_EQ(sized(2, 1).get_chunks(), (std::set<std::uint64_t>{2, 3}));
  // A chunk size of zero is refused.
  EXPECT_THROW(sized(0, 1).get_chunks(0), builtin::ValueError);
}

TEST(Views, AddressesFromTheInterfaceOffsetThroughTheTopComposite) {
  const auto c2 = pad_copy(Builder()
                               .composite(1, {{10, member("a", "u16")}, {11, member("b", "u8")}},
                                          doc::Map{{"interface", "fwmm_ro"}, {"type_number", 1}})
                               .composite(2, {{12, member("c", "u8")}, {13, member("d", "u32")}},
                                          doc::Map{{"interface", "fwmm_ro"}, {"type_number", 2}})
                               .composite(3, {{14, member("e", "u8")}, {15, member("f", "u8")}},
                                          doc::Map{{"interface", "fwmm_rw"}, {"type_number", 1}})
                               .load());
  V3MemoryView view;
  view.paths = {{id(2), id(13)}, {id(1), id(11)}};
  // Notes an address for composite 2 and then for its member d along the first path.
  const auto noted = note_addresses(c2, view, view.paths[0]);
  ASSERT_EQ(noted.size(), 2u);
  // Composite 1 pads to 4 bytes; in composite 2, c pads to 4.
  EXPECT_EQ(noted[0].ordinal(), 0u);
  // Composite 1, type number 1, pads to 4 bytes, so composite 2 starts at 4.
  EXPECT_EQ(noted[0].cumulative_offset(), 4u);
  EXPECT_EQ(noted[1].ordinal(), 1u);
  // d follows c's padded 4 bytes within composite 2, so it sits at 4+4=8, with a size of 4.
  EXPECT_EQ(noted[1].cumulative_offset(), 8u);
  EXPECT_EQ(noted[1].annotation().end - noted[1].annotation().start, 4u);
  // The composites on the paths count too: 1 covers 0 to 4, 2 covers 4 to 12.
  std::set<std::uint64_t> all;
  for (std::uint64_t n = 0; n <= 12; ++n) all.insert(n);
  // The range is inclusive of the end offset, like get_chunks. Composites 1 and 2 together cover 0
  // to 12.
  EXPECT_EQ(addresses_of_view(c2, view), all);
  // Addresses 0 to 12 in chunks of 4 give chunks 0 to 3.
  EXPECT_EQ(addresses_of_view(c2, view, 4), (std::set<std::uint64_t>{0, 1, 2, 3}));
  V3MemoryView inner;
  inner.paths = {{id(2), id(12)}};
  // Only c is on the path, but its composite 2 covers 4 to 12, giving chunks 0 and 1 of size 8.
  EXPECT_EQ(addresses_of_view(c2, inner, 8), (std::set<std::uint64_t>{0, 1}));
  EXPECT_EQ(get_interface_of_view(c2, view), InterfaceID::fwmm_ro);

  V3MemoryView rw;
  rw.paths = {{id(3), id(15)}, {id(1)}};
  // fwmm_rw addresses start at 0x8000. f follows e's single byte, giving 0x8001.
  EXPECT_EQ(note_addresses(c2, rw, rw.paths[0]).back().cumulative_offset(), 0x8000u + 1u);
  // One interface per path, in path order.
  EXPECT_EQ(get_interfaces_of_view(c2, rw), (std::vector<InterfaceID>{InterfaceID::fwmm_rw, InterfaceID::fwmm_ro}));
  // A view with no paths has no interface and raises DataInputError.
  EXPECT_THROW(get_interface_of_view(c2, V3MemoryView{}), DataInputError);
}

// ---------------------------------------------------------------------------------------------
// Hand-made project data

TEST(Fabricate, UuidsAreVersion4AndShowTheirNumber) {
  for (std::size_t n = 0; n < UUIDS_COUNT; ++n) {
    // Every table entry is version 4, and its name shows its index.
    EXPECT_TRUE(UUIDS[n].is_version4());
    EXPECT_EQ(uuid_name(UUIDS[n]), fmt::format("UUIDS[{}]", n));
  }
  // The index appears in hex in the last digits: 29 is 1d.
  EXPECT_EQ(UUIDS[29].str(), "00000000-0000-4000-8000-00000000001d");
  // A UUID outside the table is named by its plain text.
  EXPECT_EQ(uuid_name(id(7)), uid(7));
}

TEST(Fabricate, ReferenceByKindOfRootSection) {
  struct Case {
    EntityClass kind;
    const char* keyword;
    const char* section;
  } cases[] = {
      {EntityClass::constant, "constant", "constants"}, {EntityClass::bitfield, "bitfield", "bitfields"},
      {EntityClass::int_enum, "enum", "enums"},          {EntityClass::composite, "composite", "composite_types"},
      {EntityClass::union_type, "union", "union_types"},
  };
  for (const auto& c : cases) {
    // For each root-section kind, the pointer is "keyword[uuid]" and the refpath is the section
    // followed by the key.
    const auto r = fabricate_reference(UUIDS[3], c.kind);
    EXPECT_EQ(r.pointer.raw(), fmt::format("{}[{}]", c.keyword, UUIDS[3].str()));
    EXPECT_EQ(r.target_type, c.kind);
    EXPECT_EQ(r.refpath, (SerializablePath{std::string(c.section), Key(UUIDS[3])}));
  }
  // Variants, members and memory views have no root section of their own, so each is refused with
  // a message naming the class.
  for (const auto kind : {EntityClass::variant, EntityClass::member, EntityClass::memory_view}) {
    try {
      fabricate_reference(UUIDS[3], kind);
      FAIL() << class_name(kind);
    } catch (const builtin::ValueError& e) {
      EXPECT_EQ(e.message(), fmt::format("Unable to fabricate reference to {}.", class_name(kind)));
    }
  }
}

TEST(Fabricate, RawConstantsResolveThroughFabricatedReferences) {
  doc::Value raw = raw_constants({pd::meta::DomainID::fwparam, pd::meta::DomainID::fwlog});
  doc::Map root = raw.as_map();
  // Adds an enum so that a variant reference can be resolved against the loaded configuration.
  root.push_back(doc::Value("enums"),
                 doc::Value(doc::Map{{UUIDS[5].str(), doc::Map{{"domain", "fwparam"},
                                                              {"variants", doc::Map{{UUIDS[6].str(), doc::Map{{"value", 4}}}}}}}}));
  const auto c2 = load_configuration(doc::Value(std::move(root)));
  const auto& second = *c2.constants.find(UUIDS[1]);
  // The constant at UUIDS[1] is named n2 and lies in the fwlog domain.
  EXPECT_EQ(second.name_base, "n2");
  EXPECT_EQ(second.domain, pd::meta::DomainID::fwlog);
  EXPECT_EQ(reference_by_value(c2, Pass2Atom(rr_to_constant(1))), Number(std::int64_t{3}));
  // The variant reference resolves to the value 4 given in the added enum.
  EXPECT_EQ(reference_by_value(c2, Pass2Atom(rr_to_variant(5, 6))), Number(std::int64_t{4}));
  // The pointer text names only the variant's UUID, not the enum's.
  EXPECT_EQ(rr_to_variant(5, 6).pointer.raw(), "variant[" + UUIDS[6].str() + "]");
}

}  // namespace
}  // namespace revoziz::fw::data

namespace revoziz::fw::data {
namespace {

TEST(Simplify, RecordsLeaveDefaultsOutAndReferencesBecomePointerTexts) {
  const auto c2 = Builder(2)
                      .composite(3, {{30, member("c", "u8")}})
                      .composite(1, {{10, member("a", "u8", {{"value", 7}})},
                                     {11, member("b", ref("composite", 3), {{"array_length", 2}})}},
                                 doc::Map{{"interface", "fwparam"}, {"type_number", 4}})
                      .load();
  // Defaults are left out, value 7 becomes a one-element array and the array length is kept. The
  // reference member's datatype becomes its pointer text, and word size 2 from Builder(2) goes
  // into metadata.
  const doc::Value expected(doc::Map{
      {"metadata", doc::Map{{"word_size", 2}}},
      {"composite_types",
       doc::Map{{uid(3), doc::Map{{"members", doc::Map{{uid(30), doc::Map{{"datatype", "u8"}, {"name_base", "c"}}}}}}},
                {uid(1), doc::Map{{"interface", "fwparam"},
                                  {"type_number", 4},
                                  {"members", doc::Map{{uid(10), doc::Map{{"datatype", "u8"}, {"name_base", "a"}, {"value", doc::Array{7}}}},
                                                       {uid(11), doc::Map{{"datatype", ref("composite", 3)},
                                                                          {"name_base", "b"},
                                                                          {"array_length", 2}}}}}}}}},
  });
  EXPECT_EQ(simplify_configuration(c2), expected);
  // Kept defaults apply to the top record only.
  const auto kept = simplify_configuration(Builder().composite(1, {{10, member("a", "u8")}}).load(), true);
  // All seven top-level sections appear, even the empty ones.
  EXPECT_EQ(kept.as_map().size(), 7u);
  // Metadata holds only default values, so with defaults kept at the top level only, it comes out
  // empty.
  EXPECT_EQ(*kept.as_map().find("metadata"), doc::Value(doc::Map{}));
  EXPECT_EQ(*kept.as_map().find("constants"), doc::Value(doc::Map{}));
}

}  // namespace
}  // namespace revoziz::fw::data
