// The memory-map tree, struct tree and schematic of the tree factory, and the selectors that
// read through them, over definitions written by Python's json at test time.
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"
#include "fixture_files.hpp"
#include "support/log_capture.hpp"

namespace revoziz::datamodel {
namespace {

namespace doc = util::doc;
using testing::at;
using pd::meta::InterfaceID;
using util::logging::ERROR;
using util::logging::WARNING;

// Both definition documents, parsed once from JSON. Tests start from these values and edit their
// own `doc::Value` variables before handing them to a factory.
struct Definitions {
  doc::Value settings;
  doc::Value memmap;
};

// Written once per test program.
const Definitions& definitions() {
  // A function-local static is initialised exactly once, on first use, so the helper script's
  // output is read and parsed a single time and every test shares it.
  static const Definitions d = [] {
    // The helper is given the script's name. The two JSON texts are then read from it by file
    // name.
    const testing::FixtureFiles files("make_schematic_definition.py");
    return Definitions{doc::from_json(files.text("settings.json")), doc::from_json(files.text("memmap.json"))};
  }();
  return d;
}

// A factory that has built all four trees, in the order a caller builds them.
struct Built {
  // The defaults build from the shared definitions without documentation images. Passing a null
  // memmap `doc::Value` builds everything except the memory-map tree, as the schematic test
  // without a memory map does.
  explicit Built(doc::Value settings = definitions().settings,
                 doc::Value memmap = definitions().memmap, bool parse_images = false,
                 std::string image_folder = {})
      : factory(std::move(settings), std::move(memmap), parse_images, std::move(image_folder)) {
    // The order matters. The memory map's tables are merged into the settings tree, so the
    // settings tree must exist first. `make_schematic` fails with `KeyError` when no struct tree
    // was built before it.
    factory.make_settings_tree();
    // Skipping the memory map here leaves groups with a null `memmap_node` instead of failing the
    // build.
    if (!factory.def_memmap().is_null()) factory.make_memmap_tree();
    factory.make_struct_tree();
    factory.make_schematic();
  }
  // The accessors hand out references into the factory, so they live only as long as this `Built`.
  // `schematic()` dereferences the factory's pointer and needs `make_schematic` to have run.
  SettingsTree& settings() const { return factory.tree_settings(); }
  MemoryTree& memmap() const { return factory.tree_memmap(); }
  MemoryTree& structs() const { return factory.tree_struct(); }
  Schematic& schematic() const { return *factory.schematic(); }
  // An unknown number yields `UNDEFINED_VALUE_SELECT_GROUP` rather than throwing, as the schematic
  // test checks for group 7.
  const ValueSelectGroup& group(std::int64_t n) const { return schematic().group(n); }
  TreeFactory factory;
};

// A reference `dynamic_cast` throws `std::bad_cast` when the path names a node that is not a
// `MemoryNode`. The test then fails loudly instead of going on with a null pointer.
MemoryNode& node(const Tree& t, std::string_view path) { return dynamic_cast<MemoryNode&>(t[path]); }

// Goes through the node's own `set_value`, so the selector nodes read the new field values on
// their next call.
void set(const Tree& t, std::string_view path, std::int64_t v) { node(t, path).set_value(make_integer(v)); }

Value integer(std::int64_t v) { return make_integer(v); }

// Keeps the order of the given nodes, so comparisons also check child order.
std::vector<std::string> names(const std::vector<TreeNode*>& nodes) {
  std::vector<std::string> out;
  for (const TreeNode* n : nodes) out.push_back(n->name());
  return out;
}

// ---------------------------------------------------------------- memory-map tree

TEST(MemmapTree, ItemsBecomeNodesAtTheirAddresses) {
  // Collects warnings from the datamodel logger for the whole scope. They are compared as an
  // ordered list further down.
  testing::LogCapture log("revoziz.datamodel", WARNING);
  ::testing::internal::CaptureStdout();
  // The factory is built while stdout is captured, so anything written there during tree building
  // shows up in the next check.
  const Built b;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the library never prints
  MemoryTree& m = b.memmap();
  EXPECT_EQ(m.sha1, "5c4e0000000000000000000000000000000000bb");
  EXPECT_EQ(m.names(), (std::vector<std::string>{"Input", "Debug", "Other"}));
  // `Input` is a plain `BlockNode`, not the settings kind. Asking it for default data is refused
  // with `NotImplementedError`.
  auto* input = dynamic_cast<BlockNode*>(&m["Input"]);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(dynamic_cast<SettingsBlockNode*>(input), nullptr);
  EXPECT_EQ(input->size(), 48u);
  EXPECT_THROW((void)input->default_data(), builtin::NotImplementedError);

  // No node for padding, a zero size or a zero array length; bits directly under the parent.
  std::vector<std::string> expected{"analog", "alarm", "state"};
  // Array elements are named as the array's name plus an index in brackets, flags[0] through
  // flags[11].
  for (int i = 0; i < 12; ++i) expected.push_back(fmt::format("flags[{}]", i));
  expected.insert(expected.end(), {"outs", "nested"});
  EXPECT_EQ(input->names(), expected);
  // The two zero-size items and the struct that carries a bitdef each log one warning, in
  // definition order.
  EXPECT_EQ(log.messages(WARNING),
            (std::vector<std::string>{"Memdef contains zero-size node: empty",
                                      "Memdef contains zero-size node: none",
                                      "Node with bitdef is not a leaf."}));

  // Bits pack eight per byte. Index 9 splits as 8·1 + 1, one byte past the array's first byte at
  // bit 1, which gives byte 15.
  auto& flag9 = dynamic_cast<BitNode&>(m["Input.flags[9]"]);
  EXPECT_EQ(flag9.addr(), 15u);
  EXPECT_EQ(flag9.bit_index(), 1);
  auto& single = dynamic_cast<BitNode&>(m["Debug.single"]);
  EXPECT_EQ(single.addr(), 21u);
  EXPECT_EQ(single.bit_index(), 0);

  MemoryNode& state = node(m, "Input.state");
  ASSERT_NE(state.enum_map, nullptr);
  EXPECT_EQ(state.enum_map->at(1).name, "run");
  // `raw` is a 9-byte `bin_` leaf at 12 in Debug, so it covers bytes 12 through 20. The
  // node-finder fixture writes its last byte at 12 + 8.
  MemoryNode& raw = node(m, "Debug.raw");
  EXPECT_EQ(raw.type(), bin_);
  EXPECT_EQ(raw.size(), 9u);
  EXPECT_EQ(raw.addr(), 12u);
  EXPECT_EQ(raw.enum_map, nullptr);  // an empty name names no table
  EXPECT_EQ(node(m, "Input.nested.inner").addr(), 34u);  // addresses are relative to the parent
}

TEST(MemmapTree, DocumentationImagesAreTakenOnlyWhenAsked) {
  const Built plain;
  // With `parse_images` off, no image file names are collected.
  EXPECT_TRUE(plain.factory.images().empty());
  // With images on and folder "img/", the `src` gets the folder prefix and an explicit width
  // attribute. Compare the unparsed form checked in the next test. The image set keeps the bare
  // file name.
  const Built parsed(definitions().settings, definitions().memmap, true, "img/");
  EXPECT_EQ(node(parsed.memmap(), "Input.alarm").documentation,
            R"(<b>alarm</b><img src="img/alarm.png" style="width: 40" width="40"/>)");
  EXPECT_EQ(parsed.group(1).documentation, "<p>Analog</p>");  // no image: as it stands
  EXPECT_EQ(parsed.factory.images(), (std::set<std::string>{"alarm.png"}));
}

TEST(MemmapTree, BitDefinitionsGiveLeavesBitChildren) {
  const Built b;
  // A leaf whose item names a bitdef gets one `BitNode` child per bit, in the bitdef's order, with
  // the description taken from the bitdef.
  MemoryNode& alarm = node(b.memmap(), "Input.alarm");
  EXPECT_EQ(alarm.description, "alarm word");
  EXPECT_EQ(alarm.documentation, R"(<b>alarm</b><img src="alarm.png" style="width: 40"/>)");
  ASSERT_EQ(names(alarm.children()), (std::vector<std::string>{"low", "high"}));
  auto& high = dynamic_cast<BitNode&>(alarm["high"]);
  EXPECT_EQ(high.addr(), 11u);
  EXPECT_EQ(high.bit_index(), 1);
  EXPECT_EQ(high.description, "high level");
  // Bit children keep the bitdef's offset from their leaf. The same high bit under
  // `Input.nested.inner`, which sits at 34, therefore lands at 35.
  auto& inner_high = dynamic_cast<BitNode&>(b.memmap()["Input.nested.inner.high"]);
  EXPECT_EQ(inner_high.addr(), 35u);
  // The struct with a bit definition of its own is passed over.
  EXPECT_EQ(names(b.memmap()["Input.nested"].children()), std::vector<std::string>{"inner"});

  auto& block = dynamic_cast<BlockNode&>(b.memmap()["Input"]);
  // Bit nodes read straight from their block's buffer, so a raw write shows through without
  // `set_value`. 0x02 sets only bit 1: high reads 1 and low reads 0.
  block.buffer()[11] = 0x02;
  EXPECT_EQ(high.value(), integer(1));
  EXPECT_EQ(node(b.memmap(), "Input.alarm.low").value(), integer(0));
}

TEST(MemmapTree, GroupPlacesTakeTheirStructFromTheSettingsDefinition) {
  const Built b;
  // Keys are memory-map paths and values are struct names from the settings schematic. An array
  // item is mapped per element, which is why both digital elements appear.
  const std::map<std::string, std::string> expected_map{
      {"Input.analog", "AnalogIn"},
      {"Debug.digital.digital[0]", "DigitalIn"},
      {"Debug.digital.digital[1]", "DigitalIn"},
      {"Debug.gains", "GainOut"},
      {"Input.outs", "OutWords"}};
  EXPECT_EQ(b.factory.class_map(), expected_map);

  // A class-mapped item becomes a `struct_` node whose children come from the named struct rather
  // than from the item itself.
  MemoryNode& analog = node(b.memmap(), "Input.analog");
  EXPECT_EQ(analog.type(), struct_);
  EXPECT_EQ(analog.class_name(), "AnalogIn");
  EXPECT_EQ(names(analog.children()), (std::vector<std::string>{"levels", "status"}));
  EXPECT_EQ(node(b.memmap(), "Input.analog.status").type(), i16);
  // The item said array of two; each element is the struct, members at the element's place.
  auto& bit9 = dynamic_cast<BitNode&>(b.memmap()["Debug.digital.digital[1].bits.bits[9]"]);
  EXPECT_EQ(bit9.addr(), 3u);
  EXPECT_EQ(bit9.bit_index(), 1);
  // Words are 2 bytes (words[2] has bit address 32 in the struct tree), so words[7] lies 14 bytes
  // into outs.
  EXPECT_EQ(node(b.memmap(), "Input.outs.words.words[7]").addr(), 30u);

  // The memory map's tables join the settings tree's.
  EXPECT_EQ(b.settings().enums.count("State"), 1u);
  EXPECT_EQ(b.settings().bitdefs.count("Alarm"), 1u);
  EXPECT_EQ(b.settings().enums.count("Modes"), 1u);
}

TEST(MemmapTree, WithoutSettingsDefinitionNothingIsClassMapped) {
  // A null settings definition with no settings tree built still yields a memory map, but without
  // class mapping.
  TreeFactory f(doc::Value(), definitions().memmap);
  MemoryTree& m = f.make_memmap_tree();
  EXPECT_TRUE(f.class_map().empty());
  EXPECT_EQ(node(m, "Input.analog").class_name(), std::nullopt);
  // Unmapped, analog stays a leaf and the digital array keeps its two element children with
  // nothing below them.
  EXPECT_TRUE(m["Input.analog"].is_leaf());
  EXPECT_EQ(m["Debug.digital"].children().size(), 2u);
}

TEST(MemmapReferences, OneAndThreeElementForms) {
  const struct {
    doc::Value reference;
    std::vector<std::string> paths;
  } cases[] = {
      {doc::Array{doc::Array{"I", "a.b"}}, {"Input.a.b"}},
      {doc::Array{doc::Array{"D", "x"}}, {"Debug.x"}},
      {doc::Array{doc::Array{"Q", "x"}}, {"Input.x"}},
      {doc::Array{doc::Array{"D", "s.arr"}, 1, 3},
       {"Debug.s.arr.arr[1]", "Debug.s.arr.arr[2]", "Debug.s.arr.arr[3]"}},
      {doc::Array{doc::Array{"I", "arr"}, 2, 2}, {"Input.arr.arr[2]"}},
  };
  // A one-element reference names a single path. The letter D picks Debug and any other letter
  // picks Input. A three-element reference expands an inclusive index range over the path's last
  // component, so `s.arr`, 1, 3 gives arr[1], arr[2] and arr[3].
  for (const auto& c : cases) EXPECT_EQ(TreeFactory::memmap_reference_paths(c.reference), c.paths);

  const struct {
    doc::Value reference;
    bool key_error;
  } bad[] = {
      {doc::Array{doc::Array{"D", "x"}, 1}, false},
      {doc::Array{doc::Array{"D", "x"}, 0, std::int64_t{1} << 40}, false},
      {doc::Array{doc::Array{"D", "x"}, -1, 2}, false},
      {doc::Array{doc::Array{"D"}}, true},
      {doc::Array{}, true},
  };
  // A malformed shape (missing path, empty array) is a `KeyError`. A shape with a bad length, a
  // range starting below zero or a range reaching 2^40 is a `DataInputError`.
  for (const auto& c : bad) {
    if (c.key_error) EXPECT_THROW(TreeFactory::memmap_reference_paths(c.reference), builtin::KeyError);
    else EXPECT_THROW(TreeFactory::memmap_reference_paths(c.reference), DataInputError);
  }
}

TEST(MemmapTree, HostileDefinitionsAreRefused) {
  // The expected kind picks which of the two exception types a case must raise.
  enum Kind { KEY, DATA };
  using Mutation = std::function<void(doc::Value& settings, doc::Value& memmap)>;
  // Returns a reference into the Input map's item list, so the mutations below edit the document
  // in place.
  const auto input_item = [](doc::Value& m, int i) -> doc::Value& {
    return at(m, {"memmaps", "Input", "items", i});
  };
  const struct {
    const char* label;
    Mutation mutate;
    Kind kind;
  } cases[] = {
      {"item beyond its memory map",
       [&](doc::Value&, doc::Value& m) { at(m, {"memmaps", "Debug", "items", 2, "addr"}) = 20; }, DATA},
      {"item beyond its parent",
       [&](doc::Value&, doc::Value& m) { at(input_item(m, 7), {"members", "items", 0, "addr"}) = 5; },
       DATA},
      {"negative address", [&](doc::Value&, doc::Value& m) { at(input_item(m, 2), {"addr"}) = -1; }, DATA},
      {"more bits than bytes",
       [&](doc::Value&, doc::Value& m) { at(input_item(m, 5), {"array"}) = doc::Array{17}; }, DATA},
      {"array size no multiple of its length",
       [&](doc::Value&, doc::Value& m) {
         // The element count no longer divides the item's total size.
         at(m, {"memmaps", "Debug", "items", 0, "array"}) = doc::Array{3};
       },
       DATA},
      {"memory map too large",
       [&](doc::Value&, doc::Value& m) {
         // The total size of 2^40 is refused rather than allocated.
         at(m, {"memmaps", "Other", "totSize"}) = std::int64_t{1} << 40;
       },
       DATA},
      {"bit definition beyond its node",
       [&](doc::Value&, doc::Value& m) {
         // Adds a bit at position 99 to the `Alarm` bitdef, far past the bytes of the nodes that
         // use it.
         at(m, {"bitdefs", "Alarm", 0}).as_array().push_back(doc::Array{"far", 99});
       },
       DATA},
      {"items nested too deep",
       [&](doc::Value&, doc::Value& m) {
         // Each pass wraps the previous list in one more 1-byte struct at address 0, so only the
         // depth of 40 levels is wrong.
         doc::Value items = doc::Array{};
         for (int i = 0; i < 40; ++i)
           items = doc::Array{doc::Map{{"name", "deeper"}, {"addr", 0}, {"totSize", 1},
                                       {"typ", "struct"}, {"members", doc::Map{{"items", items}}}}};
         at(m, {"memmaps", "Debug", "items"}) = items;
       },
       DATA},
      {"class-mapped struct of another size",
       [&](doc::Value&, doc::Value& m) { at(input_item(m, 0), {"totSize"}) = 9; }, DATA},
      {"references naming more paths than a tree holds",
       [&](doc::Value& s, doc::Value&) {
         // The inclusive range 0 to `MAX_NODES` − 1 asks for `MAX_NODES` element paths from one
         // reference. This is checked while the memory map is built, not later in the schematic.
         at(s, {"schematic", "inputs", "2", "memmap"}) =
             doc::Array{doc::Array{"D", "digital"}, 0, std::int64_t{TreeFactory::MAX_NODES} - 1};
       },
       DATA},
      {"reference of two elements",
       [&](doc::Value& s, doc::Value&) {
         // Two elements are neither the one-element nor the three-element form.
         at(s, {"schematic", "inputs", "1", "memmap"}) = doc::Array{doc::Array{"I", "analog"}, 0};
       },
       DATA},
      {"class-mapped struct unknown",
       [&](doc::Value& s, doc::Value&) { at(s, {"schematic", "inputs", "1", "struct"}) = "Nope"; }, KEY},
      {"unknown enum", [&](doc::Value&, doc::Value& m) { at(input_item(m, 2), {"enum"}) = "Nope"; }, KEY},
      {"unknown type", [&](doc::Value&, doc::Value& m) { at(input_item(m, 2), {"typ"}) = "u128"; }, KEY},
      {"item without a name",
       [&](doc::Value&, doc::Value& m) { input_item(m, 2).as_map() = doc::Map{{"addr", 0}}; }, KEY},
      {"memory map without items",
       [&](doc::Value&, doc::Value& m) { at(m, {"memmaps", "Other"}) = doc::Map{{"totSize", 2}}; }, KEY},
  };
  // Each case starts from fresh copies, so mutations never accumulate across cases.
  for (const auto& c : cases) {
    // Copies are taken per case so each mutation sees the unmodified definitions.
    doc::Value settings = definitions().settings, memmap = definitions().memmap;
    c.mutate(settings, memmap);
    // The settings tree is built first so that struct and enum lookups happen during the
    // memory-map build.
    TreeFactory f(settings, memmap);
    f.make_settings_tree();
    // An exception of any other type escapes the loop and fails the test outright. A build that
    // succeeds falls through to `ADD_FAILURE`.
    try {
      f.make_memmap_tree();
      ADD_FAILURE() << c.label << ": built";
    } catch (const builtin::KeyError& e) {
      EXPECT_EQ(c.kind, KEY) << c.label << ": " << e.what();
    } catch (const DataInputError& e) {
      EXPECT_EQ(c.kind, DATA) << c.label << ": " << e.what();
    }
    // A refused definition leaves no tree and no tables behind.
    EXPECT_TRUE(f.tree_memmap().is_empty()) << c.label;
    // The enum check fails if the memory map's tables had been merged before the refusal.
    EXPECT_EQ(f.tree_settings().enums.count("State"), 0u) << c.label;
  }
}

// ---------------------------------------------------------------- struct tree and schematic

TEST(StructTree, OneRootPerStructThatAGroupNames) {
  const Built b;
  MemoryTree& s = b.structs();
  // Only structs that some group names get a root, in name order.
  EXPECT_EQ(s.names(), (std::vector<std::string>{"AnalogIn", "DigitalIn", "GainOut", "OutWords"}));
  MemoryNode& analog = node(s, "AnalogIn");
  // Struct roots start at address 0, so member addresses are offsets within the struct.
  EXPECT_EQ(analog.addr(), 0u);
  EXPECT_EQ(analog.size(), 10u);
  EXPECT_EQ(analog.type(), struct_);
  EXPECT_EQ(analog.class_name(), "AnalogIn");
  EXPECT_EQ(node(s, "AnalogIn.levels.levels[3]").addr(), 3u);
  // `bit_addr` counts bits from the root: bits[9] is bit 9, and words[2] at byte 4 is bit 32.
  EXPECT_EQ(node(s, "DigitalIn.bits.bits[9]").bit_addr(), 9);
  EXPECT_EQ(node(s, "OutWords.words.words[2]").bit_addr(), 32);
}

TEST(Schematic, GroupsFromTheDefinition) {
  const Built b;
  Schematic& sch = b.schematic();
  // The settings tree owns the schematic, and its nodes point back to that same object.
  EXPECT_EQ(b.settings().schematic.get(), &sch);
  EXPECT_EQ(node(b.settings(), "Main.vs").schematic(), &sch);

  std::vector<std::int64_t> numbers;
  for (const auto& [n, g] : sch.groups) numbers.push_back(n);
  // The map is ordered by number. The false groups 0 and 255 are inserted as shared static
  // objects.
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 255}));  // 7 lacks entries
  EXPECT_EQ(sch.groups.at(0), &DISABLED_VALUE_SELECT_GROUP);
  EXPECT_EQ(sch.groups.at(255), &DUMMY_VALUE_SELECT_GROUP);
  EXPECT_EQ(&sch.group(7), &UNDEFINED_VALUE_SELECT_GROUP);

  const ValueSelectGroup& analog = b.group(1);
  // Real groups convert to true and the false groups to false, which lets callers test a looked-up
  // group directly.
  EXPECT_TRUE(analog);
  EXPECT_EQ(analog.name, "Analog");
  EXPECT_EQ(analog.type, GROUP_TYPE::INPUT);
  EXPECT_EQ(analog.description, "analog inputs");
  EXPECT_EQ(analog.documentation, "<p>Analog</p>");
  EXPECT_EQ(analog.memmap_node, &b.memmap()["Input.analog"]);
  EXPECT_EQ(analog.struct_node, &b.structs()["AnalogIn"]);
  EXPECT_EQ(analog.output_node_type, nullptr);
  EXPECT_TRUE(analog.settings_nodes.empty());
  // A reference into an array resolves to the element node, not to the array.
  EXPECT_EQ(b.group(2).memmap_node, &b.memmap()["Debug.digital.digital[0]"]);
  EXPECT_EQ(b.group(4).memmap_node, &b.memmap()["Input.outs"]);  // any letter but D is Input

  const struct {
    std::int64_t number;
    GROUP_TYPE type;
    const Type* output_type;
    std::optional<std::size_t> output_size;
    std::vector<std::string> settings;
  } outputs[] = {
      {3, GROUP_TYPE::FUNCTION, &u16, 2, {"Main.symbols.symbols[0]", "Main.symbols.symbols[1]"}},
      // Two references: the output node is the parent of the first one's node.
      {5, GROUP_TYPE::FUNCTION, &array, 6, {"Aux.symbols.symbols[0]", "Aux.symbols.symbols[1]"}},
      {4, GROUP_TYPE::OUTPUT, &u16, 2,
       {"Main.outcfg.outcfg[0]", "Main.outcfg.outcfg[1]", "Main.outcfg.outcfg[2]",
        "Main.outcfg.outcfg[3]", "Main.outcfg.outcfg[4]", "Main.outcfg.outcfg[5]",
        "Main.outcfg.outcfg[6]", "Main.outcfg.outcfg[7]"}},
  };
  // A group's settings nodes are listed in reference and element order.
  for (const auto& c : outputs) {
    const ValueSelectGroup& g = b.group(c.number);
    EXPECT_EQ(g.type, c.type) << c.number;
    EXPECT_EQ(g.output_node_type, c.output_type) << c.number;
    EXPECT_EQ(g.output_node_size, c.output_size) << c.number;
    std::vector<std::string> paths;
    for (const MemoryNode* n : g.settings_nodes) paths.push_back(n->path());
    EXPECT_EQ(paths, c.settings) << c.number;
  }

  // `defval_map` holds one entry per group, false groups included, as name, number and
  // description.
  EXPECT_EQ(sch.defval_map.at(0), (DefinedValue{"Disabled", 0, ""}));
  EXPECT_EQ(sch.defval_map.at(1), (DefinedValue{"Analog", 1, "analog inputs"}));
  EXPECT_EQ(sch.defval_map.at(255), (DefinedValue{"Dummy", 255, ""}));
  EXPECT_EQ(sch.defval_map.size(), sch.groups.size());

  // Output groups without a number are kept in a separate list in definition order.
  ASSERT_EQ(sch.groups_output.size(), 2u);
  EXPECT_EQ(sch.groups_output[0].name, "Relays");
  EXPECT_EQ(sch.groups_output[0].type, GROUP_TYPE::OUTPUT);
  EXPECT_EQ(sch.groups_output[0].settings_nodes,
            (std::vector<MemoryNode*>{&node(b.settings(), "Main.relay.relay[0]"),
                                      &node(b.settings(), "Main.relay.relay[1]")}));
  EXPECT_EQ(sch.groups_output[1].name, "Ghost");
  // A group whose paths do not all resolve ends up with no settings nodes instead of failing the
  // build.
  EXPECT_TRUE(sch.groups_output[1].settings_nodes.empty());  // one path is missing
}

TEST(Schematic, FalseGroups) {
  const struct {
    const FalseValueSelectGroup* group;
    const char* name;
    std::optional<std::int64_t> number;
  } cases[] = {{&UNDEFINED_VALUE_SELECT_GROUP, "Undefined", std::nullopt},
               {&DISABLED_VALUE_SELECT_GROUP, "Disabled", 0},
               {&DUMMY_VALUE_SELECT_GROUP, "Dummy", 255}};
  // False groups behave as empty: their finder yields no value and no settings node is ever
  // active.
  for (const auto& c : cases) {
    const ValueSelectGroup& g = *c.group;
    EXPECT_FALSE(g) << c.name;
    EXPECT_EQ(g.name, c.name);
    // Only the undefined group has no number. Disabled and Dummy keep 0 and 255.
    EXPECT_EQ(g.number, c.number);
    EXPECT_EQ(g.type, GROUP_TYPE::FALSE);
    EXPECT_EQ(g.memmap_finder.get_value(u8, 0), std::nullopt);
    EXPECT_TRUE(g.get_active_settings_nodes(0, &u8).empty());
  }
}

TEST(Schematic, MissingPiecesFail) {
  doc::Value settings = definitions().settings;
  // The schematic map is rebuilt from every entry except `outputs`, since the entries are copied
  // over one by one.
  doc::Map without_outputs;
  for (const auto& e : at(settings, {"schematic"}).as_map())
    if (e.key.as_text() != "outputs") without_outputs.push_back(e.key, e.value);
  at(settings, {"schematic"}) = without_outputs;
  // Without the outputs entry the schematic build raises `KeyError` inside the `Built`
  // constructor.
  EXPECT_THROW(Built{settings}, builtin::KeyError);

  // Symbols together may name no more memory-map paths than a tree holds.
  settings = definitions().settings;
  // Replaces one symbol's reference list with a single range of `MAX_NODES` element paths, which
  // the schematic refuses as data.
  at(settings, {"schematic", "functions", "3", "symbols", 1, 2}) =
      doc::Array{doc::Array{doc::Array{"D", "aux"}, 0, std::int64_t{TreeFactory::MAX_NODES} - 1}};
  EXPECT_THROW(Built{settings}, DataInputError);

  // Only a settings tree is built, so no struct tree exists when the schematic is requested.
  TreeFactory without_structs(definitions().settings);
  without_structs.make_settings_tree();
  EXPECT_THROW(without_structs.make_schematic(), builtin::KeyError);
}

TEST(Schematic, WithoutMemoryMapGroupsHaveNoLiveNode) {
  const Built b(definitions().settings, doc::Value());
  EXPECT_EQ(b.group(1).memmap_node, nullptr);
  auto& vs = dynamic_cast<ValueSelectorNode&>(b.settings()["Main.vs"]);
  set(b.settings(), "Main.vs.group", 1);
  set(b.settings(), "Main.vs.flagsAndType", 1);
  set(b.settings(), "Main.vs.index", 3);
  // The selector is active and still resolves its struct node. Only the memory-map reads come back
  // empty.
  EXPECT_TRUE(vs.is_active());
  EXPECT_EQ(vs.memmap_value(), std::nullopt);
  EXPECT_EQ(vs.memmap_memory_space(), std::nullopt);
  EXPECT_EQ(vs.struct_node(), &b.structs()["AnalogIn.levels.levels[3]"]);
}

TEST(Schematic, KeepsItsTreesAliveAfterTheFactoryIsGone) {
  std::unique_ptr<SettingsTree> settings;
  {
    // `Built` and its factory are destroyed at the end of this block. Only the settings tree taken
    // out survives.
    Built b;
    dynamic_cast<BlockNode&>(b.memmap()["Input"]).buffer()[3] = 0x5A;
    // `take_settings_tree` moves ownership out of the factory into the `unique_ptr`.
    settings = b.factory.take_settings_tree();
  }
  auto& vs = dynamic_cast<ValueSelectorNode&>((*settings)["Main.vs"]);
  set(*settings, "Main.vs.group", 1);
  set(*settings, "Main.vs.flagsAndType", 1);
  set(*settings, "Main.vs.index", 3);
  // The byte written at Input[3] before the factory went away is still read through group 1 as
  // levels[3].
  EXPECT_EQ(vs.memmap_value(), integer(0x5A));
  EXPECT_EQ(vs.struct_node()->path(), "AnalogIn.levels.levels[3]");
}

// ---------------------------------------------------------------- group arithmetic

TEST(ValueSelectGroup, ActiveSettingsNodes) {
  const Built b;
  // Each of the 8 settings nodes covers 16 output bits. The selected value's bit range, index ×
  // type width, is divided by 16 to find the first node, and the width decides how many nodes
  // follow.
  const ValueSelectGroup& outs = b.group(4);  // output words of 2 bytes, 8 settings nodes
  const struct {
    const Type* type;
    std::int64_t index;
    std::size_t first, count;
  } cases[] = {
      {&u32, 3, 6, 2},  // 32 bits at bit 96: outputs 6 and 7
      {&u16, 0, 0, 1},
      {&u8, 3, 1, 1},
      {&bit, 17, 1, 1},
      {&i4, 5, 1, 1},
      {&u32, 4, 8, 0},  // clamped to the list
      {&u32, 1000, 8, 0},
      {&type_undefined, 0, 0, 0},
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} {}", c.type ? c.type->name() : "none", c.index);
    const auto nodes = outs.get_active_settings_nodes(c.index, c.type);
    ASSERT_EQ(nodes.size(), c.count) << label;
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(nodes[i], outs.settings_nodes[c.first + i]) << label;
  }
  // Group 1 has neither an output size nor an output type, so no width exists.
  EXPECT_TRUE(b.group(1).get_active_settings_nodes(0, &u8).empty());  // no output width

  // Without a size the output type's bit size is the width.
  ValueSelectGroup by_type("t", GROUP_TYPE::OUTPUT, 9);
  by_type.output_node_type = &u8;
  by_type.settings_nodes = outs.settings_nodes;
  const auto nodes = by_type.get_active_settings_nodes(1, &u16);
  EXPECT_EQ(nodes, (std::vector<MemoryNode*>{outs.settings_nodes[2], outs.settings_nodes[3]}));
}

// `index_value` divides the node's offset by its type's width. For example, status is i16 at byte
// 8, so 8/2 = 4, and words[5] is u16 at byte 10, so 10/2 = 5.
TEST(ValueSelectGroup, IndexValueOfAStructNode) {
  const Built b;
  const struct {
    std::int64_t group;
    const char* path;
    std::int64_t index;
  } cases[] = {{1, "AnalogIn.levels.levels[3]", 3},
               {1, "AnalogIn.status", 4},
               {2, "DigitalIn.bits.bits[9]", 9},
               {4, "OutWords.words.words[5]", 5}};
  for (const auto& c : cases)
    EXPECT_EQ(b.group(c.group).index_value(node(b.structs(), c.path)), c.index) << c.path;
  // Nodes with no scalar type, such as the struct root or an array, have no index, and neither
  // does any node for the undefined group.
  EXPECT_THROW(b.group(1).index_value(node(b.structs(), "AnalogIn")), builtin::ValueError);
  EXPECT_THROW(b.group(1).index_value(node(b.structs(), "AnalogIn.levels")), builtin::ValueError);
  EXPECT_THROW(UNDEFINED_VALUE_SELECT_GROUP.index_value(node(b.structs(), "AnalogIn.status")),
               builtin::ValueError);
}

// ---------------------------------------------------------------- finding values

class NodeFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values go into the blocks' own buffers, which all finders and nodes read.
    Bytes& input = dynamic_cast<BlockNode&>(b.memmap()["Input"]).buffer();
    input[1] = 0xB4;  // bit 5 set, high nibble 0xB, low nibble 4
    input[3] = 0x77;
    input[8] = 0x34;
    input[9] = 0x12;
    Bytes& debug = dynamic_cast<BlockNode&>(b.memmap()["Debug"]).buffer();
    // DigitalIn elements are 2 bytes, so digital[1]'s bit 9 is byte 3, bit 1.
    debug[3] = 0x02;          // digital[1], bit 9
    debug[12 + 8] = 0x99;     // the last byte of the 9-byte raw node
  }
  // Each call builds a fresh finder rooted at the given memory-map node.
  NodeFinder finder(std::string_view path) const { return NodeFinder(&node(b.memmap(), path)); }
  Built b;
};

TEST_F(NodeFinderTest, ValuesWithAndWithoutANodeThere) {
  // The index counts in units of the requested type from the finder's node. Values are
  // little-endian, and an inverted read complements the bits within the type's width.
  const NodeFinder analog = finder("Input.analog");  // levels u8[8], status i16: 10 bytes
  const NodeFinder raw = finder("Debug.raw");         // 9 bytes, no children
  const struct {
    const NodeFinder* finder;
    const Type* type;
    std::int64_t index;
    std::optional<Value> value;
    std::optional<Value> inverted;
  } cases[] = {
      {&analog, &bit, 13, integer(1), integer(0)},            // bit 5 of byte 1
      {&analog, &bit, 11, integer(0), integer(1)},
      {&analog, &u4, 3, integer(0xB), integer(0x4)},          // high nibble of byte 1
      {&analog, &u4, 2, integer(0x4), integer(0xB)},
      {&analog, &i4, 3, integer(-5), std::nullopt},
      {&analog, &u16, 4, integer(0x1234), integer(0xEDCB)},   // bytes 8 and 9, no u16 node
      {&analog, &u16, 5, std::nullopt, std::nullopt},
      {&analog, &u8, 3, integer(0x77), integer(0x88)},        // the node levels[3]
      {&analog, &i16, 4, integer(0x1234), integer(-0x1234)},  // the node status
      {&raw, &u16, 4, std::nullopt, std::nullopt},            // 9 bytes end inside the value
      {&raw, &u8, 8, integer(0x99), integer(0x66)},
      {&raw, &bit, 72, std::nullopt, std::nullopt},
      {&raw, &u8, -1, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} {}", c.type->name(), c.index);
    EXPECT_EQ(c.finder->get_value(*c.type, c.index), c.value) << label;
    // The i4 case gives no inverted expectation and is skipped. Cases without a value still check
    // that the inverted read is empty too.
    if (c.value && !c.inverted) continue;  // no inversion to check
    EXPECT_EQ(c.finder->get_value(*c.type, c.index, std::nullopt, true), c.inverted) << label;
  }
}

TEST_F(NodeFinderTest, NodesData) {
  const NodeFinder analog = finder("Input.analog");
  // `get_node` returns an existing node only when one starts at the computed place with the same
  // type and size.
  EXPECT_EQ(analog.get_node(u8, 3), &b.memmap()["Input.analog.levels.levels[3]"]);
  EXPECT_EQ(analog.get_node(i16, 4), &b.memmap()["Input.analog.status"]);
  EXPECT_EQ(analog.get_node(u16, 4), nullptr);
  // The third argument, 4, moves index 2 onto byte 8 where status starts, yet the 2-byte node does
  // not match.
  EXPECT_EQ(analog.get_node(i16, 2, 4), nullptr);  // status is there, but of 2 bytes
  EXPECT_EQ(analog.get_node(u4, 3), nullptr);      // nibbles never have a node
  EXPECT_EQ(analog.get_node(bit, 13), nullptr);
  // Bit elements do have nodes, so a bit index can resolve when the bits array holds that element.
  EXPECT_EQ(finder("Debug.digital.digital[1]").get_node(bit, 9),
            &b.memmap()["Debug.digital.digital[1].bits.bits[9]"]);
  EXPECT_EQ(finder("Debug.digital.digital[1]").get_value(bit, 9), integer(1));

  // `get_data` gives raw bytes for byte-sized types and an integer for bits and nibbles. An
  // inverted read complements every byte.
  const struct {
    const Type* type;
    std::int64_t index;
    std::optional<Value> data;
    std::optional<Value> inverted;
  } cases[] = {
      {&bit, 13, integer(1), integer(0)},
      {&u4, 3, integer(0xB), integer(0x4)},
      {&i4, 3, integer(0xB), integer(0x4)},  // the raw nibble for both nibble types
      {&u16, 4, Value(Bytes{0x34, 0x12}), Value(Bytes{0xCB, 0xED})},
      {&u8, 3, Value(Bytes{0x77}), Value(Bytes{0x88})},  // the node's data
      {&u16, 5, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} {}", c.type->name(), c.index);
    EXPECT_EQ(analog.get_data(*c.type, c.index), c.data) << label;
    EXPECT_EQ(analog.get_data(*c.type, c.index, std::nullopt, true), c.inverted) << label;
  }
}

TEST_F(NodeFinderTest, MemorySpaces) {
  // A memory space is an interface, a byte address and a byte count. Input maps to the read-write
  // interface and Debug to the read-only one.
  const struct {
    const char* base;
    const Type* type;
    std::int64_t index;
    std::optional<fw::MemorySpace> space;
  } cases[] = {
      {"Input.analog", &u16, 4, fw::MemorySpace{InterfaceID::fwmm_rw, 8, 2}},
      {"Input.analog", &bit, 13, fw::MemorySpace{InterfaceID::fwmm_rw, 1, 1}},
      {"Input.analog", &u4, 3, fw::MemorySpace{InterfaceID::fwmm_rw, 1, 1}},
      {"Input.analog", &u16, 5, std::nullopt},
      {"Debug.gains", &u16, 1, fw::MemorySpace{InterfaceID::fwmm_ro, 6, 2}},
      {"Debug.raw", &u32, 1, fw::MemorySpace{InterfaceID::fwmm_ro, 16, 4}},
      {"Debug.raw", &u32, 2, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(finder(c.base).get_memory_space(*c.type, c.index), c.space) << c.base << " " << c.index;

  testing::LogCapture log("revoziz.datamodel", ERROR);
  // A block name outside the memory map is logged at error level and then raised as `KeyError`.
  EXPECT_THROW(finder("Other.thing").get_memory_space(u8, 0), builtin::KeyError);
  EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{"Unknown block name: \u201cOther\u201d."});
}

// ---------------------------------------------------------------- selectors

class SelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DigitalIn element 0 starts at Debug byte 0, so its bit 9 is byte 1, bit 1.
    Bytes& input = dynamic_cast<BlockNode&>(b.memmap()["Input"]).buffer();
    input[3] = 0x77;
    input[8] = 0x34;
    input[9] = 0x12;
    Bytes& debug = dynamic_cast<BlockNode&>(b.memmap()["Debug"]).buffer();
    debug[1] = 0x02;  // digital[0], bit 9
    // gains.out is little-endian: 0x21, 0x43 reads as 0x4321 in the function-block test.
    debug[4] = 0x21;  // gains.out
    debug[5] = 0x43;
  }
  // Sets the three selector fields in this order and returns the same node each time, so a case
  // reads the state its own call left.
  ValueSelectorNode& point(std::int64_t group, std::int64_t flag, std::int64_t index) const {
    set(b.settings(), "Main.vs.group", group);
    set(b.settings(), "Main.vs.flagsAndType", flag);
    set(b.settings(), "Main.vs.index", index);
    return dynamic_cast<ValueSelectorNode&>(b.settings()["Main.vs"]);
  }
  Built b;
};

TEST_F(SelectorTest, ValueSelectorReadsThroughItsGroup) {
  const struct {
    std::int64_t group, flag, index;
    bool active, inside;
    std::optional<Value> value;
    const char* struct_path;
  } cases[] = {
      {1, 3, 4, true, true, integer(0x1234), nullptr},  // u16: no u16 node in the struct
      {1, 131, 4, true, true, integer(0xEDCB), nullptr},
      {1, 3, 5, true, false, std::nullopt, nullptr},     // bit 80 of an 80-bit struct
      {1, 1, 3, true, true, integer(0x77), "AnalogIn.levels.levels[3]"},
      {1, 6, 2, true, true, std::nullopt, nullptr},      // i32 at bytes 8..11 of 10
      {2, 8, 9, true, true, integer(1), "DigitalIn.bits.bits[9]"},
      {1, 0, 4, false, true, std::nullopt, nullptr},     // type flag 0: disabled
      {1, 128, 0, false, true, std::nullopt, nullptr},
      {1, 12, 0, false, true, std::nullopt, nullptr},
      {9, 1, 0, false, true, std::nullopt, nullptr},     // no such group
      {0, 1, 0, false, true, std::nullopt, nullptr},     // the disabled group
  };
  // Cases where the selector is inactive also check every memmap accessor for empty results.
  for (const auto& c : cases) {
    const std::string label = fmt::format("group {} flag {} index {}", c.group, c.flag, c.index);
    ValueSelectorNode& vs = point(c.group, c.flag, c.index);
    EXPECT_EQ(vs.is_active(), c.active) << label;
    EXPECT_EQ(vs.is_inside_struct(), c.inside) << label;
    EXPECT_EQ(vs.memmap_value(), c.value) << label;
    MemoryNode* s = vs.struct_node();
    EXPECT_EQ(s ? s->path() : std::string(), c.struct_path ? c.struct_path : "") << label;
    if (!c.active) {
      EXPECT_EQ(vs.memmap_data(), std::nullopt) << label;
      EXPECT_EQ(vs.memmap_memory_space(), std::nullopt) << label;
      EXPECT_EQ(vs.memmap_node(), nullptr) << label;
      EXPECT_EQ(vs.colliding_struct_nodes(), std::nullopt) << label;
    }
  }
  ValueSelectorNode& vs = point(1, 3, 4);
  EXPECT_EQ(vs.memmap_memory_space(), (fw::MemorySpace{InterfaceID::fwmm_rw, 8, 2}));
  EXPECT_EQ(vs.memmap_data(), Value(Bytes{0x34, 0x12}));
  EXPECT_EQ(point(2, 8, 9).memmap_node(), &b.memmap()["Debug.digital.digital[0].bits.bits[9]"]);
}

TEST_F(SelectorTest, TypeProperties) {
  const struct {
    std::int64_t group, flag;
    const Type* type;
    std::optional<std::size_t> size;
    bool inverted;
  } cases[] = {
      {1, 3, &u16, 2, false},
      {1, 133, &u32, 4, true},
      {1, 7, &i4, std::nullopt, false},  // no byte size and no output size to fall back on
      {4, 135, &i4, 2, true},            // the group's output size
      {4, 0, &type_disabled, 2, false},
      {9, 12, &type_undefined, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const TypeProperties p = point(c.group, c.flag, 0).get_type_properties();
    EXPECT_EQ(p.type, c.type) << c.flag;
    EXPECT_EQ(p.size, c.size) << c.flag;
    EXPECT_EQ(p.inverted, c.inverted) << c.flag;
  }
}

// The result lists every struct node whose bytes overlap the selected range, ancestors included,
// in path order. It is empty, not absent, when nothing overlaps.
TEST_F(SelectorTest, CollidingStructNodes) {
  const struct {
    std::int64_t group, flag, index;
    std::vector<std::string> paths;
  } cases[] = {
      {1, 3, 1, {"AnalogIn", "AnalogIn.levels", "AnalogIn.levels.levels[2]", "AnalogIn.levels.levels[3]"}},
      {1, 5, 2, {"AnalogIn", "AnalogIn.status"}},
      {2, 8, 9, {"DigitalIn", "DigitalIn.bits", "DigitalIn.bits.bits[9]"}},
      {1, 3, 40, {}},  // outside the struct
  };
  for (const auto& c : cases) {
    const auto nodes = point(c.group, c.flag, c.index).colliding_struct_nodes();
    ASSERT_TRUE(nodes.has_value());
    std::vector<std::string> paths;
    for (const MemoryNode* n : *nodes) paths.push_back(n->path());
    EXPECT_EQ(paths, c.paths) << c.flag << " " << c.index;
  }
}

TEST_F(SelectorTest, SetStructNodePointsTheSelectorThere) {
  const struct {
    std::int64_t group;
    const char* path;
    std::int64_t index, flag;
  } cases[] = {{1, "AnalogIn.levels.levels[3]", 3, 1},
               {1, "AnalogIn.status", 4, 4},
               {2, "DigitalIn.bits.bits[9]", 9, 8},
               {4, "OutWords.words.words[6]", 6, 3}};
  // Each case starts from a zeroed selector. `set_struct_node` derives all three fields from the
  // group and the target node's type and offset.
  for (const auto& c : cases) {
    ValueSelectorNode& vs = point(0, 0, 0);
    MemoryNode& target = node(b.structs(), c.path);
    vs.set_struct_node(b.group(c.group), target);
    EXPECT_EQ(vs.group_number(), c.group) << c.path;
    EXPECT_EQ(vs.index_value(), c.index) << c.path;
    EXPECT_EQ(vs.type_flag(), c.flag) << c.path;
    EXPECT_EQ(vs.struct_node(), &target) << c.path;
  }
  ValueSelectorNode& vs = point(2, 8, 9);
  // The selector's raw bytes are kept to show that a refused target leaves every field as it was.
  const Bytes before = vs.data();
  EXPECT_THROW(vs.set_struct_node(b.group(1), node(b.structs(), "AnalogIn")), builtin::ValueError);
  EXPECT_THROW(vs.set_struct_node(UNDEFINED_VALUE_SELECT_GROUP, node(b.structs(), "AnalogIn.status")),
               builtin::ValueError);
  EXPECT_EQ(vs.data(), before);  // nothing written
}

TEST_F(SelectorTest, FunctionBlocks) {
  // A dynamic block takes its group and index from its destType and destIndex members. Group 3,
  // index 0 resolves to gains.out.
  auto& dynamic = dynamic_cast<FunctionBlockNode&>(b.settings()["Main.symbols.symbols[0]"]);
  set(b.settings(), "Main.symbols.symbols[0].destType", 3);
  set(b.settings(), "Main.symbols.symbols[0].destIndex", 0);
  EXPECT_TRUE(dynamic.is_dynamic());
  EXPECT_EQ(dynamic.group_number(), 3);
  EXPECT_EQ(dynamic.display_name(), "Gain A");
  EXPECT_EQ(&dynamic.group(), &b.group(3));
  EXPECT_EQ(dynamic.memmap_value(), integer(0x4321));
  EXPECT_EQ(dynamic.memmap_node(), &b.memmap()["Debug.gains.out"]);
  EXPECT_EQ(dynamic.func_select_name(), std::nullopt);  // no function-select member

  // A fixed block carries its own function index and has no type or index members to hand out.
  auto& fixed = dynamic_cast<FunctionBlockNode&>(b.settings()["Aux.symbols.symbols[1]"]);
  EXPECT_FALSE(fixed.is_dynamic());
  EXPECT_EQ(fixed.function_index(), 1);
  EXPECT_EQ(fixed.index_value(), 1);
  EXPECT_EQ(fixed.display_name(), "Level 2");
  for (const auto& call : {std::function<void()>([&] { (void)fixed.type_node(); }),
                           std::function<void()>([&] { (void)fixed.index_node(); })}) {
    try {
      call();
      ADD_FAILURE() << "a static block gave a dynamic member";
    } catch (const RevozizException& e) {
      EXPECT_STREQ(e.what(), "Only available for dynamic FunctionBlockNodes");
    }
  }
  // Static blocks take their type and size from their group's output node, here group 5's 6-byte
  // array.
  const TypeProperties p = fixed.get_type_properties();  // the group's output node
  EXPECT_EQ(p.type, &array);
  EXPECT_EQ(p.size, 6u);
  EXPECT_FALSE(p.inverted);
  set(b.settings(), "Aux.symbols.symbols[1].funcSelect", 1);
  EXPECT_EQ(fixed.func_select_name(), "on");
  set(b.settings(), "Aux.symbols.symbols[1].funcSelect", 7);
  EXPECT_EQ(fixed.func_select_name(), std::nullopt);

  // Without the optional last argument the display name falls back to the node's own name.
  const OutputBlockNode unnamed("ob", 0, 2, u16, std::nullopt);
  EXPECT_EQ(unnamed.display_name(), "ob");
  EXPECT_EQ(unnamed.kind(), OutputTypes::NORMAL);
  const OutputBlockNode named("ob", 0, 2, u16, std::nullopt, "Relay 1");
  EXPECT_EQ(named.display_name(), "Relay 1");
}

TEST_F(SelectorTest, ActiveValueSelectorsBelow) {
  // Selectors come back in tree order. Inactive ones are left out.
  const auto selectors = active_value_selectors_below(b.settings()["Main"]);
  ASSERT_EQ(selectors.size(), 2u);
  EXPECT_EQ(selectors[0]->name(), "vs");
  EXPECT_EQ(selectors[1]->name(), "vs2");
  EXPECT_TRUE(active_value_selectors_below(b.settings()["Aux"]).empty());
}

}  // namespace
}  // namespace revoziz::datamodel
