// Data layers of blocks, nodes and memory trees, on the tree of make_views_definition.py.
#include <functional>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "views_tree.hpp"

namespace revoziz::datamodel {
namespace {

using testing::make_views_tree;
using testing::memory_node;

// The ten bytes that block 0 of the views tree holds in layer 0 as built; later checks compare
// layer 0 with it to show that work on other layers leaves the data alone.
Bytes unit_default() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; }

TEST(DataLayers, BlockReusesTheFirstFreedSlot) {
  const auto tree = make_views_tree();
  BlockNode& unit = tree->block_at(0);
  EXPECT_EQ(unit.add_layer(), 1u);
  EXPECT_EQ(unit.add_layer(), 2u);
  EXPECT_EQ(unit.add_layer(), 3u);
  // Slot 2 is filled with 0xAA before it is freed, so the read after reuse can show whether old
  // contents come back.
  unit.set_data_from_index(2, Bytes(10, 0xAA));
  unit.remove_layer(2);
  // Slots are freed as 2 and then 1, yet the next adds return 1 and then 2, so the lowest free
  // slot is handed out first whatever the order of freeing.
  unit.remove_layer(1);
  EXPECT_EQ(unit.add_layer(), 1u);
  EXPECT_EQ(unit.add_layer(), 2u);
  EXPECT_EQ(unit.get_data_from_index(2), Bytes(10, 0));  // a reused slot starts at zero
  // Once slots 1 to 3 are in use again, a new layer takes the next index past the highest, 4.
  EXPECT_EQ(unit.add_layer(), 4u);
  EXPECT_EQ(unit.get_data_from_index(0), unit_default());
}

TEST(DataLayers, NodesWorkOnTheirRangeOfALayer) {
  const auto tree = make_views_tree();
  BlockNode& unit = tree->block_at(0);
  const std::size_t layer = unit.add_layer();
  MemoryNode& id = memory_node(*tree, "Unit.id");
  MemoryNode& bit = memory_node(*tree, "Unit.flags.flags[3]");
  // The id node writes its value little-endian at the start of the block: 0x1234 becomes 34 12 at
  // offsets 0 and 1.
  id.set_value_from_index(make_integer(std::int64_t{0x1234}), layer);
  // Setting bit 3 of flags makes byte 7 of the layer 0x08, which is 1 << 3.
  bit.set_value_from_index(make_integer(std::int64_t{1}), layer);
  // pair.inner covers offsets 5 and 6, and its member third is the second of those bytes, 0xB2, as
  // read back below.
  memory_node(*tree, "Unit.pair.inner").set_data_from_index(Bytes{0xB1, 0xB2}, layer);
  // A new layer starts at zero, so only the three writes above show in it: 34 12 from id, B1 B2
  // from inner, and 08 from the flag.
  EXPECT_EQ(unit.get_data_from_index(layer), (Bytes{0x34, 0x12, 0, 0, 0, 0xB1, 0xB2, 0x08, 0, 0}));
  EXPECT_EQ(id.get_value_from_index(layer), make_integer(std::int64_t{0x1234}));
  // The bit node's data is one byte holding the bit's value, 1, not the 0x08 of the shared byte.
  EXPECT_EQ(bit.get_data_from_index(layer), Bytes{1});
  EXPECT_EQ(memory_node(*tree, "Unit.pair.inner.third").get_value_from_index(layer),
            make_integer(std::int64_t{0xB2}));
  EXPECT_EQ(unit.data(), unit_default());  // the data are untouched
  // Index 0 reads the same bytes that value() reads.
  EXPECT_EQ(id.get_value_from_index(0), id.value());

  // copy_layer copies from its first argument to its second: here the test layer goes onto the
  // data, so id.value() now shows 0x1234.
  unit.copy_layer(layer, 0);
  EXPECT_EQ(id.value(), make_integer(std::int64_t{0x1234}));
  unit.set_data_from_index(0, unit_default());
  unit.copy_layer(0, layer);
  EXPECT_EQ(unit.get_data_from_index(layer), unit_default());
  // Copying a layer onto itself leaves it as it was.
  unit.copy_layer(layer, layer);
  EXPECT_EQ(unit.get_data_from_index(layer), unit_default());
}

// Tree-level calls act on each block: block 0 (Unit, ten bytes) and block 1 (Twin, six bytes). On
// a fresh tree the first added layer is 1.
TEST(DataLayers, TreeActsOnEveryBlock) {
  const auto tree = make_views_tree();
  const std::size_t layer = tree->add_data_layer();
  EXPECT_EQ(layer, 1u);
  const Bytes twin{0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
  // The list gives one Bytes per block in block order. The mapping after it rewrites only block 0,
  // so Twin keeps twin.
  tree->set_data_from_list(layer, {Bytes(10, 0x0C), twin});
  tree->set_data_from_mapping(layer, {{0, Bytes(10, 0x0D)}});
  EXPECT_EQ(tree->block_at(0).get_data_from_index(layer), Bytes(10, 0x0D));
  // levels[1].max reads Twin's fourth byte, 0x24.
  EXPECT_EQ(memory_node(*tree, "Twin.levels.levels[1].max").get_value_from_index(layer),
            make_integer(std::int64_t{0x24}));
  tree->copy_layer(layer, 0);
  EXPECT_EQ(tree->data(), (std::vector<Bytes>{Bytes(10, 0x0D), twin}));
  // Removing the layer frees that slot in every block, so the next add returns 1 again.
  tree->remove_data_layer(layer);
  EXPECT_FALSE(tree->block_at(1).has_layer(layer));
  EXPECT_EQ(tree->add_data_layer(), 1u);
}

// Each case runs on a freshly built tree with the same layout of layers. It must throw the error
// kind listed, and afterwards every live layer and every layer count must be as before.
TEST(DataLayers, BadIndexesAndLengthsAreErrorsThatChangeNothing) {
  enum Kind { INDEX, VALUE };
  using Act = std::function<void(SettingsTree&)>;
  const struct {
    const char* label;
    Act act;
    Kind kind;
  } cases[] = {
      {"read a layer never added", [](SettingsTree& t) { (void)t.block_at(0).get_data_from_index(4); }, INDEX},
      {"read a freed layer", [](SettingsTree& t) { (void)memory_node(t, "Unit.id").get_data_from_index(2); }, INDEX},
      {"write a freed layer",
       [](SettingsTree& t) { memory_node(t, "Unit.id").set_value_from_index(make_integer(std::int64_t{1}), 2); },
       INDEX},
      {"remove the data", [](SettingsTree& t) { t.block_at(0).remove_layer(0); }, VALUE},
      {"remove a freed layer", [](SettingsTree& t) { t.block_at(0).remove_layer(2); }, INDEX},
      {"copy to a missing layer", [](SettingsTree& t) { t.block_at(0).copy_layer(1, 9); }, INDEX},
      {"copy from a freed layer", [](SettingsTree& t) { t.block_at(0).copy_layer(2, 0); }, INDEX},
      {"whole layer of the wrong length", [](SettingsTree& t) { t.block_at(0).set_data_from_index(1, Bytes(9)); }, VALUE},
      {"node data of the wrong length",
       [](SettingsTree& t) { memory_node(t, "Unit.id").set_data_from_index(Bytes(3), 1); }, VALUE},
      {"mapping to a missing block",
       [](SettingsTree& t) { t.set_data_from_mapping(1, {{0, Bytes(10, 0xEE)}, {2, Bytes(6)}}); }, INDEX},
      {"mapping of the wrong length",
       [](SettingsTree& t) { t.set_data_from_mapping(1, {{0, Bytes(10, 0xEE)}, {1, Bytes(5)}}); }, VALUE},
      {"list of the wrong length",
       [](SettingsTree& t) { t.set_data_from_list(1, {Bytes(10, 0xEE), Bytes(7)}); }, VALUE},
      {"list into a freed layer", [](SettingsTree& t) { t.set_data_from_list(2, {Bytes(10)}); }, INDEX},
      {"remove the data of the tree", [](SettingsTree& t) { t.remove_data_layer(0); }, VALUE},
      {"copy a layer one block lacks", [](SettingsTree& t) { t.copy_layer(3, 0); }, INDEX},
      // Unit's freed slot 2 against Twin's next layer 3: one index cannot name both.
      {"add a layer the blocks disagree on", [](SettingsTree& t) { (void)t.add_data_layer(); }, VALUE},
  };
  for (const auto& c : cases) {
    const auto tree = make_views_tree();
    // Unit: layers 1 and 3, slot 2 freed; Twin: layers 1 and 2.
    BlockNode& unit = tree->block_at(0);
    // Unit gets layers 1, 2 and 3 and frees 2. Twin gets 1 and 2. layer_count counts freed slots
    // too, so the counts are 4 and 3.
    for (int i = 0; i < 3; ++i) (void)unit.add_layer();
    unit.remove_layer(2);
    for (int i = 0; i < 2; ++i) (void)tree->block_at(1).add_layer();
    // Layer 3 of Unit is marked 0xCC so that a partial write or copy shows in the snapshot.
    unit.set_data_from_index(3, Bytes(10, 0xCC));
    // The snapshot lists the bytes of each live layer of both blocks in order, and skips freed
    // slots because reading one throws IndexError.
    const auto layers = [&] {
      std::vector<Bytes> out;
      for (std::size_t b = 0; b < 2; ++b)
        for (std::size_t i = 0; i < tree->block_at(b).layer_count(); ++i)
          if (tree->block_at(b).has_layer(i)) out.push_back(tree->block_at(b).get_data_from_index(i));
      return out;
    };
    const auto before = layers();
    // A case that throws nothing is a failure. An exception of any other type leaves the loop and
    // fails the test.
    try {
      c.act(*tree);
      ADD_FAILURE() << c.label << ": no error";
    } catch (const builtin::IndexError& e) {
      EXPECT_EQ(c.kind, INDEX) << c.label << ": " << e.what();
    } catch (const builtin::ValueError& e) {
      EXPECT_EQ(c.kind, VALUE) << c.label << ": " << e.what();
    }
    // Cases such as the bad mapping hold a valid first entry (0xEE), so this comparison shows that
    // nothing was written before the bad entry was found.
    EXPECT_EQ(layers(), before) << c.label;
    EXPECT_EQ(unit.layer_count(), 4u) << c.label;
    EXPECT_EQ(tree->block_at(1).layer_count(), 3u) << c.label;
  }
}

}  // namespace
}  // namespace revoziz::datamodel
