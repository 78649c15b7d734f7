// The legacy settings tree and its factory, over definitions written by Python's json and
// msgpack at test time, with the legitimized CRCs computed by crcmod.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"
#include "revoziz/util/doc/read.hpp"
#include "fixture_files.hpp"

namespace revoziz::datamodel {
namespace {

namespace doc = util::doc;
using testing::at;
using testing::hex;
using comm::nurvbus::configure_default_safety_crc;
using comm::nurvbus::SafetyCrcParams;

constexpr std::uint16_t SAFETY_INIT = 0x1D0F;
constexpr std::uint16_t SAFETY_XOR = 0x5A5A;

// Holds the three fixture documents, loaded once per process by the function-local static in
// get(); tests that change a definition copy it first, as at 421, so the shared value stays
// intact.
class Definitions {
 public:
  static const Definitions& get() {
    static const Definitions d;
    return d;
  }
  doc::Value json;
  doc::Value msgpack;
  doc::Value legitimized;

 private:
  // The body runs after every member is constructed, so files_ exists before json, msgpack and
  // legitimized are assigned from it, even though those fields are declared before it.
  Definitions() : files_("make_settings_definition.py", {"1D0F", "5A5A"}) {
    json = doc::from_json(files_.text("definition.json"));
    const std::string packed = files_.text("definition.msgpack");
    // The std::string only serves as a byte buffer: data() and size() are used, so any zero bytes
    // inside the MessagePack data are kept.
    msgpack = doc::from_msgpack(ByteView(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()));
    legitimized = doc::from_json(files_.text("legitimized.json"));
  }
  testing::FixtureFiles files_;
};

// Sets the default safety CRC parameters for one scope and clears them again on destruction. The
// destructor also runs when an ASSERT ends the test early, so no later test inherits the
// configuration.
struct SafetyCrcConfigured {
  SafetyCrcConfigured() { configure_default_safety_crc(SafetyCrcParams{SAFETY_INIT, SAFETY_XOR}); }
  ~SafetyCrcConfigured() { configure_default_safety_crc(std::nullopt); }
};

// The factory must run make_settings_tree before take_settings_tree hands over the tree;
// exceptions from a bad definition reach the caller, which the refusal tests below rely on.
std::unique_ptr<SettingsTree> build(const doc::Value& def) {
  TreeFactory f(def);
  f.make_settings_tree();
  return f.take_settings_tree();
}

// A dynamic_cast to a reference throws std::bad_cast when the path names a node that is not a
// MemoryNode, so a wrong path fails the test instead of yielding a null pointer.
MemoryNode& node(const Tree& t, std::string_view path) { return dynamic_cast<MemoryNode&>(t[path]); }

// fix_path repeats each array name before its bracket, so "levels[2]" becomes "levels.levels[2]",
// matching the tree's array node whose elements are its children; unfix_array_path removes the
// repeat, and a path without brackets passes through both unchanged.
TEST(TreePaths, FixAndUnfix) {
  struct Case {
    const char* short_form;
    const char* tree_form;
  } cases[] = {{"Block.levels[2].max", "Block.levels.levels[2].max"},
               {"Block.plain.value", "Block.plain.value"},
               {"a.b[1].c[2]", "a.b.b[1].c.c[2]"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fix_path(c.short_form), c.tree_form);
    EXPECT_EQ(unfix_array_path(c.tree_form), c.short_form);
  }
}

TEST(SettingsTreeNavigation, OneNodeFoundThreeWays) {
  const auto t = build(Definitions::get().json);
  TreeNode& direct = (*t)["Main.levels.levels[2]"];
  TreeNode& via_block = (*t)["Main"]["levels.levels[2]"];
  const auto chain = t->iter_path_nodes("Main.levels.levels[2]");
  EXPECT_EQ(&direct, &via_block);
  EXPECT_EQ(&direct, chain.back());
  // The chain holds Main, levels and levels[2] and not the tree itself, matching depth 2 with the
  // block at depth 0.
  EXPECT_EQ(chain.size(), 3u);
  EXPECT_EQ(direct.path(), "Main.levels.levels[2]");
  EXPECT_EQ(direct.depth(), 2u);
  // row is the position among siblings: levels[2] is the third element, so its row is 2.
  EXPECT_EQ(direct.row(), 2u);
  EXPECT_EQ(direct.relative_path((*t)["Main"]), "levels.levels[2]");
  // relative_path throws when the given node is not an ancestor, here the other block Safe.
  EXPECT_THROW((void)direct.relative_path((*t)["Safe"]), RevozizException);
  EXPECT_EQ(direct.tree(), t.get());
  // An integer index picks a block by position and -1 counts from the end, reaching Half, the last
  // of the four blocks; index 7 lies past them and raises IndexError, while an unknown name raises
  // KeyError.
  EXPECT_EQ(&(*t)[-1], &(*t)["Half"]);
  EXPECT_THROW((void)(*t)["Main.nothing"], builtin::KeyError);
  EXPECT_FALSE(t->has_path("Main.nothing"));
  EXPECT_THROW((void)(*t)[7], builtin::IndexError);
}

TEST(SettingsTreeNavigation, WalkOrders) {
  const auto t = build(Definitions::get().json);
  const auto pre = (*t)["Main"].iter_down();
  const auto post = (*t)["Main"].iter_down_post_order();
  ASSERT_EQ(pre.size(), post.size());
  // Index of n in v, found by linear search.
  auto position = [](const std::vector<TreeNode*>& v, const TreeNode* n) {
    return std::find(v.begin(), v.end(), n) - v.begin();
  };
  for (TreeNode* n : pre) {
    // Nodes directly under Main are skipped, so the checks need nothing about where Main itself
    // falls in either list.
    if (n->parent() == nullptr || n->parent() == &(*t)["Main"]) continue;
    EXPECT_LT(position(pre, n->parent()), position(pre, n)) << n->path();
    EXPECT_GT(position(post, n->parent()), position(post, n)) << n->path();
  }
  for (TreeNode* leaf : t->iter_leafs()) EXPECT_TRUE(leaf->is_leaf());
}

TEST(SettingsTreeData, WriteChangesExactlyTheNodesBytes) {
  const auto t = build(Definitions::get().json);
  auto& block = dynamic_cast<SettingsBlockNode&>((*t)["Main"]);
  // A copy of the block image before the write, used as the baseline for the expected bytes.
  const Bytes before = block.data();
  MemoryNode& temp = node(*t, "Main.temp");
  temp.set_data(Bytes{0x34, 0x12});
  Bytes expected = before;
  // Main.temp is a u16 at offset 38, stored low byte first: 0x1234 becomes 34 at 38 and 12 at 39,
  // and every other byte of the block is unchanged.
  expected[38] = 0x34;
  expected[39] = 0x12;
  EXPECT_EQ(block.data(), expected);
  EXPECT_EQ(temp.value(), make_integer(std::int64_t{0x1234}));
  try {
    temp.set_data(Bytes{1, 2, 3});
    FAIL() << "a 3-byte write was taken";
  } catch (const builtin::ValueError& e) {
    EXPECT_STREQ(e.what(), "Length != node length");
  }
  EXPECT_EQ(block.data(), expected);
  EXPECT_THROW(block.set_data(Bytes(3)), builtin::ValueError);
  // A union's members overlap: a write through one is seen through the others.
  node(*t, "Main.choice.a").set_value(make_integer(std::int64_t{0xFFFE}));
  // 0xFFFE written through a is read through c as the signed 16-bit value -2, so c shares a's two
  // bytes.
  EXPECT_EQ(node(*t, "Main.choice.c").value(), make_integer(std::int64_t{-2}));
}

TEST(SettingsTreeData, MemberDefaultComesFromItsStruct) {
  const auto t = build(Definitions::get().json);
  // The block's default data hold zeros at the levels; the struct Level says 01 01 02 02.
  EXPECT_EQ(node(*t, "Main.levels.levels[1].min").default_data(), (Bytes{1, 1}));
  EXPECT_EQ(node(*t, "Main.levels.levels[1].max").default_data(), (Bytes{2, 2}));
  EXPECT_EQ(node(*t, "Main.levels.levels[1].min").data(), (Bytes{0, 0}));
  EXPECT_FALSE(node(*t, "Main.levels.levels[1].min").is_default());
  EXPECT_TRUE(node(*t, "Main.temp").is_default());
}

TEST(SettingsTreeData, UnionFollowsItsSelector) {
  // The MessagePack definition is used here so that the selector wiring is also checked on that
  // input.
  const auto t = build(Definitions::get().msgpack);
  auto& u = dynamic_cast<UnionNode&>((*t)["Main.choice"]);
  ASSERT_EQ(u.selector, &(*t)["Main.sel"]);
  const struct {
    std::int64_t selector;
    const char* member;
  } cases[] = {{1, "a"}, {2, "b"}, {3, "c"}, {0, nullptr}, {4, nullptr}};
  // memberSelect maps selector 1, 2 and 3 to a, b and c; 0 and 4 have no entry, so no member is
  // active and active_children is empty.
  for (const auto& c : cases) {
    node(*t, "Main.sel").set_value(make_integer(c.selector));
    if (c.member == nullptr) {
      EXPECT_EQ(u.active_child(), nullptr) << c.selector;
      EXPECT_TRUE(u.active_children().empty());
    } else {
      ASSERT_NE(u.active_child(), nullptr) << c.selector;
      EXPECT_EQ(u.active_child()->name(), c.member);
      EXPECT_EQ(u.active_children().size(), 1u);
    }
  }
}

TEST(SettingsTreeData, RangesAndValueMaps) {
  const auto t = build(Definitions::get().json);
  MemoryNode& temp = node(*t, "Main.temp");
  temp.set_value(make_integer(std::int64_t{5}));
  // Given an argument, is_value_in_ranges tests that value (0 lies outside temp's ranges); without
  // one it tests the current value, 5.
  EXPECT_FALSE(temp.is_value_in_ranges(make_integer(std::int64_t{0})));
  EXPECT_TRUE(temp.is_value_in_ranges());
  ASSERT_NE(temp.unit, nullptr);
  EXPECT_EQ(temp.unit->name(), "degC");
  EXPECT_EQ(temp.display, std::nullopt);  // "none" is no display hint
  // Each element of the vals array carries its own description and range list.
  EXPECT_EQ(node(*t, "Main.vals.vals[2]").description, "v2");
  EXPECT_EQ(node(*t, "Main.vals.vals[2]").ranges().size(), 1u);

  MemoryNode& mode = node(*t, "Main.mode");
  EXPECT_EQ(mode.display, DisplayType::HEX);
  ASSERT_NE(mode.enum_map, nullptr);
  EXPECT_EQ(mode.enum_map->size(), 2u);
  // enum_map is keyed by the integer value and holds name, value and description; enable_enum
  // looks the name up, writes its value and throws KeyError for an unknown name.
  EXPECT_EQ(mode.enum_map->at(0), (DefinedValue{"idle", 0, ""}));
  EXPECT_EQ(mode.enum_map->at(1), (DefinedValue{"on", 1, "switched on"}));
  mode.enable_enum("on");
  EXPECT_EQ(mode.value(), make_integer(std::int64_t{1}));
  EXPECT_EQ(mode.enabled_enum()->name, "on");
  EXPECT_THROW(mode.enable_enum("nothing"), builtin::KeyError);
}

TEST(TreeFactory, JsonAndMessagePackBuildTheSameTree) {
  const auto a = build(Definitions::get().json);
  const auto b = build(Definitions::get().msgpack);
  // Both walks are pre-order over the whole tree, so nodes at one index must match one to one.
  const auto na = a->iter_down(), nb = b->iter_down();
  ASSERT_EQ(na.size(), nb.size());
  for (std::size_t i = 0; i < na.size(); ++i) {
    // Equal nodes must also hash equally, which the comparison alone would not show.
    EXPECT_EQ(*na[i], *nb[i]);
    EXPECT_EQ(std::hash<TreeNode>{}(*na[i]), std::hash<TreeNode>{}(*nb[i]));
  }
  EXPECT_EQ(a->data(), b->data());
  EXPECT_EQ(a->sha1, "0123456789abcdef0123456789abcdef01234567");
}

TEST(TreeFactory, BlocksMembersAndArrays) {
  const auto t = build(Definitions::get().json);
  const std::int64_t ids[] = {7, 3, 5, 9};
  // block_at follows the order of the definition's collection, not the block ids: ids 7, 3, 5, 9.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(t->block_at(i).block_id, ids[i]);
  auto& main = t->block_at(0);
  EXPECT_EQ(main.description, "the main settings");  // the class map's descr wins
  EXPECT_EQ(main.class_name(), "MainT");
  EXPECT_EQ(main.data()[36], 0xEE);  // padding has no node, its byte stays in the block
  for (TreeNode* n : main.iter_down()) EXPECT_EQ(n->name().find("__pad"), std::string::npos);

  MemoryNode& name = node(*t, "Main.name");
  EXPECT_TRUE(name.is_leaf());
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.type(), str_);

  MemoryNode& vals = node(*t, "Main.vals");
  ASSERT_EQ(vals.size(), 8u);
  ASSERT_EQ(vals.children().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    auto* e = static_cast<MemoryNode*>(vals.children()[i]);
    EXPECT_EQ(e->name(), "vals[" + std::to_string(i) + "]");
    // Each u16 element sits two bytes after the previous one: element i starts at vals.addr() + 2
    // * i, filling 8 bytes with 4 elements.
    EXPECT_EQ(e->addr() - vals.addr(), 2 * i);
  }

  MemoryNode& flags = node(*t, "Main.flags");
  ASSERT_EQ(flags.children().size(), 10u);
  auto* f7 = dynamic_cast<BitNode*>(flags.children()[7]);
  auto* f9 = dynamic_cast<BitNode*>(flags.children()[9]);
  ASSERT_TRUE(f7 && f9);
  // Ten bit flags span bytes 34 and 35: flag 7 is bit 7 of byte 34, and flag 9 is 8 + 1, so bit 1
  // of byte 35.
  EXPECT_EQ(f7->addr(), 34u);
  EXPECT_EQ(f7->bit_index(), 7);
  EXPECT_EQ(f9->addr(), 35u);
  EXPECT_EQ(f9->bit_index(), 1);
  f9->set_value(make_integer(std::int64_t{1}));
  // Setting flag 9 gives 1 << 1 = 0x02 in byte 35, the other bits of that byte being clear in this
  // block.
  EXPECT_EQ(main.data()[35], 0x02);
}

TEST(TreeFactory, AccessLevelsSafetyFlagsAndSelectorNodes) {
  const auto t = build(Definitions::get().json);
  auto& plain = t->block_at(2);
  EXPECT_EQ(plain.access_level_read, 10);
  EXPECT_EQ(plain.access_level_write, 30);
  EXPECT_TRUE(t->block_at(1).safe_block);
  EXPECT_TRUE(t->block_at(1).has_safety_crc());
  EXPECT_FALSE(t->block_at(3).safe_block);
  // Block 3 carries a safety CRC without being a safe block, so safety_indexes lists only block 1.
  EXPECT_TRUE(t->block_at(3).has_safety_crc());
  EXPECT_EQ(t->safety_indexes(), std::vector<std::size_t>{1});
  EXPECT_EQ(t->cleared_safety_indexes(), std::vector<std::size_t>{1});
  EXPECT_EQ(t->SIGN_OFF_CRC_CLEARED, 0xABCD);
  EXPECT_EQ(t->block_at(1).all_crc_nodes().size(), 3u);
  // A block without a safety CRC has no such node to return and raises KeyError.
  EXPECT_THROW((void)t->block_at(2).safety_crc_node(), builtin::KeyError);
  ASSERT_TRUE(t->block_at(0).mask().has_value());
  EXPECT_EQ(*t->block_at(0).mask(), Bytes(57, 0xFF));

  auto* vs = dynamic_cast<ValueSelectorNode*>(&(*t)["Main.vs"]);
  ASSERT_NE(vs, nullptr);
  node(*t, "Main.vs.group").set_value(make_integer(std::int64_t{4}));
  // 135 is 0x80 | 7: the high bit marks the type as inverted, and the low seven bits, 7, pick i4
  // from the flag table tested in types_test.cpp.
  node(*t, "Main.vs.flagsAndType").set_value(make_integer(std::int64_t{135}));
  node(*t, "Main.vs.index").set_value(make_integer(std::int64_t{9}));
  EXPECT_EQ(vs->group_number(), 4);
  EXPECT_EQ(vs->index_value(), 9);
  EXPECT_EQ(&vs->type_object(), &i4);
  EXPECT_TRUE(vs->type_inverted());

  auto* fb = dynamic_cast<FunctionBlockNode*>(&(*t)["Main.symbols.symbols[1]"]);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->display_name(), "Gain B");
  EXPECT_EQ(fb->group_number(), 1);
  EXPECT_EQ(fb->function_index(), 1);
  EXPECT_TRUE(fb->is_dynamic());
  // index_value follows the destIndex child: after writing 3 there, the function block reports 3.
  node(*t, "Main.symbols.symbols[1].destIndex").set_value(make_integer(std::int64_t{3}));
  EXPECT_EQ(fb->index_value(), 3);
}

TEST(SettingsTreeCrc, LegitimizeMatchesCrcmod) {
  // The guard must exist before build, since the tree takes SAFETY_CRC_INIT_VALUE from the
  // parameters configured when it is built.
  const SafetyCrcConfigured configured;
  const auto t = build(Definitions::get().json);
  ASSERT_EQ(t->SAFETY_CRC_INIT_VALUE, SAFETY_INIT);
  // The data id is set before legitimize, so the recomputed CRCs match legitimized.json, which
  // stores the expected block bytes as hex text keyed by block name.
  node(*t, "Main.settingDataId").set_value(make_integer(std::int64_t{0x4242}));
  t->legitimize();
  const auto& expect = Definitions::get().legitimized.as_map();
  // Block 2 has no safety CRC node and is not compared.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    auto& b = t->block_at(i);
    EXPECT_EQ(b.data(), hex(expect.find(std::string_view(b.name()))->as_text())) << b.name();
  }
  EXPECT_EQ(t->block_at(0).crc16(), make_integer(std::int64_t{0x3223}));
}

TEST(SettingsTreeCrc, SafetyCrcNeedsTheConfiguredParameters) {
  // Clears any parameters so that this test does not depend on which tests ran before it.
  configure_default_safety_crc(std::nullopt);
  const auto t = build(Definitions::get().json);
  EXPECT_FALSE(t->SAFETY_CRC_INIT_VALUE.has_value());  // the definition's own value is not used
  // Block 0 legitimizes without the parameters; only the safe block 1 needs them, throws
  // DataIntegrityError and keeps its bytes.
  EXPECT_NO_THROW(t->block_at(0).legitimize());
  const Bytes before = t->block_at(1).data();
  EXPECT_THROW(t->block_at(1).legitimize(), DataIntegrityError);
  EXPECT_EQ(t->block_at(1).data(), before);

  // The whole tree fails before any block changes, the plain block before the safe one too.
  node(*t, "Main.settingDataId").set_value(make_integer(std::int64_t{0x4242}));
  const std::vector<Bytes> all = t->data();
  EXPECT_THROW(t->legitimize(), DataIntegrityError);
  EXPECT_EQ(t->data(), all);
}

TEST(Units, ConversionsAndRendering) {
  // A unit is given as multiplier, offset and printf-style format: 500 * 0.1 - 40 = 10.0, rendered
  // "10.0 degC".
  const Unit real = TreeFactory::make_unit("degC", doc::Array{0.1, -40, "%.1f degC"});
  EXPECT_FALSE(real.integer_kind());
  const Value converted = real.convert_to(make_integer(std::int64_t{500}));
  EXPECT_DOUBLE_EQ(std::get<double>(converted), 10.0);
  EXPECT_EQ(real.render(converted), "10.0 degC");
  const Unit count = TreeFactory::make_unit("count", doc::Array{3, 0, "%d"});
  EXPECT_TRUE(count.integer_kind());
  EXPECT_EQ(count.symbol(), "");
  EXPECT_EQ(count.convert_to(make_integer(std::int64_t{7})), make_integer(std::int64_t{21}));
  // An integer-kind unit truncates: 2.5 * 3 = 7.5 gives 7, and convert_from gives 22 / 3 = 7.33 as
  // 7.
  EXPECT_EQ(count.convert_to(Value(2.5)), make_integer(std::int64_t{7}));
  EXPECT_EQ(count.convert_from(make_integer(std::int64_t{22})), 7);
  // A multiplier of 0 would make convert_from divide by zero, and make_unit refuses it with
  // ValueError.
  EXPECT_THROW(TreeFactory::make_unit("z", doc::Array{0, 0, "%d"}), builtin::ValueError);
  EXPECT_THROW(TreeFactory::make_unit("z", doc::Array{1, 0, "%d a b"}), builtin::KeyError);
}

// ---------------------------------------------------------------- hostile definitions

doc::Value& main_member(doc::Value& def, int i) { return at(def, {"blocks", "7", "members", i}); }

// Each case copies the fixture, changes one spot and expects build to throw the exception class
// its Kind names; a build that succeeds is reported by label, and an exception of any other class
// escapes and fails the test.
TEST(TreeFactory, HostileDefinitionsAreRefused) {
  enum Kind { KEY, DATA, VALUE };
  using Mutation = std::function<void(doc::Value&)>;
  const struct {
    const char* label;
    Mutation mutate;
    Kind kind;
  } cases[] = {
      {"member beyond its block",
       [](doc::Value& d) { at(main_member(d, 12), {4}) = doc::Array{56, 2}; }, DATA},
      {"struct member beyond its struct",
       [](doc::Value& d) { at(d, {"structs", "Level", "members", 1, 4}) = doc::Array{3, 2}; }, DATA},
      {"bit array longer than its bytes",
       [](doc::Value& d) { at(main_member(d, 4), {3}) = 17; }, DATA},
      {"array size no multiple of its count",
       [](doc::Value& d) { at(main_member(d, 3), {3}) = 3; }, DATA},
      {"struct containing itself",
       [](doc::Value& d) {
         // Level gains a member of type Level, a struct that contains itself.
         at(d, {"structs", "Level", "members"}).as_array().push_back(
             doc::Array{"struct", "Level", "again", 0, doc::Array{0, 4}, doc::Map{}});
       },
       DATA},
      {"unit multiplier 0",
       [](doc::Value& d) { at(d, {"units", "degC"}) = doc::Array{0, 0, "%d"}; }, VALUE},
      {"memberSelect range too large",
       [](doc::Value& d) {
         at(d, {"unions", "Choice", "memberSelect"}) =
             doc::Array{doc::Array{0, std::int64_t{1} << 40, "a"}};
       },
       DATA},
      {"memberSelect over every 64-bit value",
       [](doc::Value& d) {
         at(d, {"unions", "Choice", "memberSelect"}) = doc::Array{doc::Array{
             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "a"}};
       },
       DATA},
      // The bound holds for the whole definition, not per union: here two unions of 40,001.
      {"memberSelect ranges adding up over the unions",
       [](doc::Value& d) {
         // Choice becomes a union selected over 0..40000 inclusive; member 9 becomes an array of
         // two such unions, and the tree entries make both follow Main.sel.
         at(d, {"unions", "Choice"}) = doc::Map{
             {"defaultData", "AA=="},
             {"memberSelect", doc::Array{doc::Array{0, 40000, "a"}}},
             {"members", doc::Array{doc::Array{"u8", "", "a", 0, doc::Array{0, 1}, doc::Map{}},
                                    doc::Array{"u8", "", "b", 0, doc::Array{0, 1}, doc::Map{}}}}};
         at(main_member(d, 9), {3}) = 2;
         const doc::Map selector{{"selector", "Main.sel"}};
         at(d, {"tree", 0, 5, 0, 5}) = doc::Array{doc::Array{0, "", "choice[0]", "", selector, doc::Array{}},
                                                  doc::Array{0, "", "choice[1]", "", selector, doc::Array{}}};
       },
       DATA},
      {"memberSelect naming no member",
       [](doc::Value& d) {
         at(d, {"unions", "Choice", "memberSelect"}) = doc::Array{doc::Array{0, 1, "zz"}};
       },
       KEY},
      {"selector path matching no child entry",
       [](doc::Value& d) { at(d, {"tree", 0, 5, 0, 2}) = "elsewhere"; }, KEY},
      {"selector naming no node",
       [](doc::Value& d) { at(d, {"tree", 0, 5, 0, 4}) = doc::Map{{"selector", "Main.nosel"}}; },
       KEY},
      {"duplicate block name",
       [](doc::Value& d) { at(d, {"collection", 2, 1}) = "Main"; }, DATA},
      {"bad base64", [](doc::Value& d) { at(d, {"blocks", "7", "defaultData"}) = "!!"; }, KEY},
      {"struct default of the wrong length",
       [](doc::Value& d) { at(d, {"structs", "Level", "defaultData"}) = "AAA="; }, DATA},
      {"member entry of five elements",
       [](doc::Value& d) { main_member(d, 0) = doc::Array{"u16", "", "x", 0, doc::Array{0, 2}}; },
       KEY},
      {"unknown type", [](doc::Value& d) { at(main_member(d, 0), {0}) = "u128"; }, KEY},
      {"unknown struct", [](doc::Value& d) { at(main_member(d, 1), {1}) = "Nope"; }, KEY},
      {"function path naming no node",
       [](doc::Value& d) {
         // A function symbol whose path reaches no node is refused with KeyError.
         at(d, {"schematic", "functions", "1", "symbols", 0, 1}) = "Main.nothing[0]";
       },
       KEY},
      {"negative offset", [](doc::Value& d) { at(main_member(d, 0), {4, 0}) = -1; }, DATA},
      // Rows and masks find their node by name: each of these would reach another node, or none.
      {"block inside a block", [](doc::Value& d) { at(main_member(d, 6), {0}) = "block"; }, DATA},
      {"block inside a struct",
       [](doc::Value& d) { at(d, {"structs", "Level", "members", 1, 0}) = "block"; }, DATA},
      {"member name with a dot", [](doc::Value& d) { at(main_member(d, 6), {2}) = "mo.de"; }, DATA},
      {"member name with a bracket", [](doc::Value& d) { at(main_member(d, 6), {2}) = "mode[0]"; }, DATA},
      {"struct member name with a dot",
       [](doc::Value& d) { at(d, {"structs", "Level", "members", 1, 2}) = "min.max"; }, DATA},
      {"block name with a dot", [](doc::Value& d) { at(d, {"collection", 2, 1}) = "Pl.ain"; }, DATA},
      {"member name given twice", [](doc::Value& d) { at(main_member(d, 7), {2}) = "mode"; }, DATA},
      {"struct member name given twice",
       [](doc::Value& d) { at(d, {"structs", "Level", "members", 1, 2}) = "min"; }, DATA},
      {"union member name given twice",
       [](doc::Value& d) { at(d, {"unions", "Choice", "members", 2, 2}) = "a"; }, DATA},
  };
  // The for loop is used instead of parameterized tests, so each failure message carries the case
  // label and the exception text.
  for (const auto& c : cases) {
    doc::Value def = Definitions::get().json;
    c.mutate(def);
    try {
      build(def);
      ADD_FAILURE() << c.label << ": built";
    } catch (const builtin::KeyError& e) {
      EXPECT_EQ(c.kind, KEY) << c.label << ": " << e.what();
    } catch (const DataInputError& e) {
      EXPECT_EQ(c.kind, DATA) << c.label << ": " << e.what();
    } catch (const builtin::ValueError& e) {
      EXPECT_EQ(c.kind, VALUE) << c.label << ": " << e.what();
    }
  }
}

TEST(TreeFactory, MemberSelectReachesTheEndsOf64Bits) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  doc::Value def = Definitions::get().json;
  at(def, {"unions", "Choice", "memberSelect"}) =
      doc::Array{doc::Array{MAX, MAX, "a"}, doc::Array{MIN, MIN + 1, "b"}, doc::Array{MAX - 2, MAX - 1, "c"}};
  const auto t = build(def);
  const auto& map = dynamic_cast<UnionNode&>((*t)["Main.choice"]).active_child_map;
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(map.at(MAX)->name(), "a");
  EXPECT_EQ(map.at(MIN)->name(), "b");
  EXPECT_EQ(map.at(MIN + 1)->name(), "b");
  EXPECT_EQ(map.at(MAX - 2)->name(), "c");
  EXPECT_EQ(map.at(MAX - 1)->name(), "c");
}

// The struct and the union tables are two namespaces: a struct Choice holding the union Choice
// holds no cycle.
TEST(TreeFactory, StructAndUnionOfOneNameAreNoCycle) {
  doc::Value def = Definitions::get().json;
  const doc::Array inner{"union", "Choice", "inner", 0, doc::Array{0, 2}, doc::Map{}};
  // The struct table gains a struct Choice of two bytes holding the union Choice; the names are
  // looked up in separate tables, so nothing refers to itself.
  at(def, {"structs"}).as_map().push_back(
      "Choice", doc::Map{{"defaultData", "AAA="}, {"members", doc::Array{inner}}});
  // Main's member 9 now names the struct Choice.
  at(main_member(def, 9), {0}) = "struct";
  at(def, {"tree", 0, 5, 0, 4}) = doc::Map{};
  at(def, {"tree", 0, 5, 0, 5}) =
      doc::Array{doc::Array{0, "", "inner", "", doc::Map{{"selector", "Main.sel"}}, doc::Array{}}};
  const auto t = build(def);
  auto& u = dynamic_cast<UnionNode&>((*t)["Main.choice.inner"]);
  EXPECT_EQ(u.selector, &(*t)["Main.sel"]);
  ASSERT_NE(u.active_child(), nullptr);
  // The selector's value from the fixture picks member b.
  EXPECT_EQ(u.active_child()->name(), "b");
}

TEST(TreeFactory, DeepNestingIsRefused) {
  doc::Value def = Definitions::get().json;
  auto& structs = at(def, {"structs"}).as_map();
  // S0 contains S1 contains ... S40, each two bytes.
  for (int i = 0; i <= 40; ++i) {
    doc::Array members;
    if (i < 40)
      members.push_back(doc::Array{"struct", fmt::format("S{}", i + 1), "inner", 0, doc::Array{0, 2}, doc::Map{}});
    structs.push_back(fmt::format("S{}", i),
                      doc::Map{{"defaultData", "AAA="}, {"members", std::move(members)}});
  }
  // Main's member 0 becomes S0, so the chain is reached from a block, and the factory refuses its
  // depth with DataInputError.
  at(main_member(def, 0), {0}) = "struct";
  at(main_member(def, 0), {1}) = "S0";
  EXPECT_THROW(build(def), DataInputError);
}

}  // namespace
}  // namespace revoziz::datamodel
