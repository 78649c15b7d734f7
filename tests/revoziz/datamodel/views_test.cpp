// Filtered views over the tree of make_views_definition.py, and the production-data layout
// checked against the type-2 production-data record.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/datamodel/filter.hpp"
#include "revoziz/datamodel/proddata_tree.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/prod/production_data.hpp"
#include "views_tree.hpp"

namespace revoziz::datamodel {
namespace {

using testing::make_views_tree;

// Shorthand so the expectations can compare a node's child names as one vector, in the order that
// Tree::names gives them.
std::vector<std::string> names(const Tree& t) { return t.names(); }

// With a leaf-only predicate no inner node matches, so every leaf of Unit has to become a direct
// child of the filtered root, in the same order as iter_leafs.
TEST(FilterTree, LeavesOnlyBringEveryLeafUpToTheRoot) {
  const auto tree = make_views_tree();
  TreeNode& unit = (*tree)["Unit"];
  // The filtered root takes the name of the node it was built from and points back to it through
  // source_node, as the next two checks show.
  const auto filtered = make_filter_tree(unit, [](const TreeNode& n) { return n.is_leaf(); });
  EXPECT_EQ(filtered->name(), "Unit");
  EXPECT_EQ(&filtered->source_node(), &unit);
  const auto leaves = unit.iter_leafs();
  // ASSERT instead of EXPECT, because the loop below indexes both sequences by the same position
  // and would run past the shorter one.
  ASSERT_EQ(filtered->size(), leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    // The children are reached by numeric position. The cast also checks that each child is a
    // FilterNode wrapping a leaf, not the leaf itself.
    auto& f = dynamic_cast<FilterNode&>((*filtered)[static_cast<std::ptrdiff_t>(i)]);
    EXPECT_EQ(&f.source_node(), leaves[i]);
    EXPECT_EQ(f.name(), leaves[i]->name());
    EXPECT_TRUE(f.is_leaf());
  }
  // In tree order the leaves are id, lo, hi, first, second, third, so third sits at position 5.
  EXPECT_EQ(filtered->index("third"), 5u);
}

// A matching node attaches to its nearest matching ancestor, or to the filtered root when it has
// none. The node lo comes up to the root because limits is not wanted.
TEST(FilterTree, MatchesNestUnderTheirNearestMatchingAncestor) {
  const auto tree = make_views_tree();
  const std::set<std::string> wanted{"pair", "second", "lo", "flags[7]"};
  const auto filtered = make_filter_tree(
      (*tree)["Unit"], [&](const TreeNode& n) { return wanted.count(n.name()) != 0; });
  // Root children keep source order, limits.lo before pair before flags.flags[7]. The node second
  // is not among them because its ancestor pair matches.
  EXPECT_EQ(names(*filtered), (std::vector<std::string>{"lo", "pair", "flags[7]"}));
  // inner does not match, so second comes up to pair.
  const TreeNode& pair = (*filtered)["pair"];
  EXPECT_EQ(names(pair), std::vector<std::string>{"second"});
  // The moved node still refers to the original, deeper node under inner.
  EXPECT_EQ(&dynamic_cast<const FilterNode&>(pair["second"]).source_node(),
            &(*tree)["Unit.pair.inner.second"]);
  // path() follows the filtered hierarchy, so the skipped inner level does not appear in it.
  EXPECT_EQ(pair["second"].path(), "Unit.pair.second");
}

// Under a leaf-only filter, both min leaves of Twin come up to one parent with the same name, and
// the build must throw.
TEST(FilterTree, TwoMatchesOfOneNameAreRefused) {
  const auto tree = make_views_tree();
  try {
    (void)make_filter_tree((*tree)["Twin"], [](const TreeNode& n) { return n.is_leaf(); });
    // Reached only if make_filter_tree returned instead of throwing.
    FAIL() << "levels[0].min and levels[1].min both came up";
  } catch (const RevozizException& e) {
    // The message is compared in full, so any change to its wording breaks this test.
    EXPECT_STREQ(e.what(), "Filtered nodes not unique.");
  }
  // Under different filter nodes the same names are fine.
  const auto by_element = make_filter_tree((*tree)["Twin"], [](const TreeNode& n) {
    // Letting array elements match as well gives each min and max its own element node as parent,
    // so the two names no longer collide. The root then holds the two elements and crc16.
    return n.is_leaf() || n.name().find('[') != std::string::npos;
  });
  EXPECT_EQ(names(*by_element), (std::vector<std::string>{"levels[0]", "levels[1]", "crc16"}));
}

// Encodes the low n bytes of v least significant first. For example, le(0x1234, 2) gives {0x34,
// 0x12}.
Bytes le(std::uint64_t v, std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// The tree is a layout only. Its 21 members must tile the 108-byte record in order, and each
// member's bytes must agree with what ProductionData2's own parser reads from the same buffer.
TEST(ProductionDataTree, LaysOutTheType2Record) {
  const auto root = make_production_data_tree();
  EXPECT_EQ(root->name(), "productionData");
  EXPECT_EQ(root->addr(), 0u);
  EXPECT_EQ(root->size(), 108u);
  EXPECT_EQ(root->type(), struct_);
  EXPECT_THROW((void)root->block(), RevozizException);  // layout only, no data
  // Member values throw as well. Reading works only through get_data and get_value with an
  // explicit buffer, as below.
  EXPECT_THROW((void)dynamic_cast<MemoryNode&>((*root)["hwVersion"]).value(), RevozizException);

  // A record whose every byte differs from its neighbours, read by the record's own parser.
  Bytes raw(108);
  // Byte i holds i+1, so the values stay distinct across all 108 bytes and a member read at a
  // wrong offset shows up as wrong bytes.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i + 1);
  // The first byte is the structure type, set to 2 to match the type-2 record parsed next.
  raw[0] = 2;
  // The expected bytes are the parser's fields re-encoded with le, so the layout is checked
  // against the parser rather than against hard-coded offsets.
  const auto rec = prod::ProductionData2::from_buffer(raw);
  const struct {
    const char* member;
    Bytes expected;
  } fields[] = {
      {"structureType", le(rec.structure_type(), 1)}, {"nurvbusType1", le(rec.nurvbus_type1, 1)},
      {"nurvbusType2", le(rec.nurvbus_type2, 1)},    {"productID", rec.product_id},
      {"productChr", le(rec.project_ordinal, 1)},    {"productSubNr", le(rec.project_minor, 1)},
      {"productMainNr", le(rec.project_major, 2)},   {"orgProdVersion", le(rec.version_org_prod, 2)},
      {"hwVersion", le(rec.version_hw, 2)},          {"purchaseOrder", le(rec.purchase_order, 4)},
      {"productionDate", le(rec.production_datetime_raw, 4)},
      {"idNumber", le(rec.device_id, 4)},            {"serialNumber", le(rec.serial_number, 4)},
      {"orgSwName", rec.org_sw_name},                {"orgSwVersion", le(rec.version_org_sw, 2)},
      {"temperature", le(rec.temperature, 2)},       {"factoryName", rec.factory},
      {"batchNumber", rec.batch_number},             {"humidity", le(rec.humidity, 1)},
      {"testVersion", le(rec.version_test, 2)},      {"crc32", le(rec.crc, 4)},
  };
  // Equal counts, together with the lookup of each member by name, mean that every child is
  // covered by the table.
  ASSERT_EQ(root->children().size(), std::size(fields));
  std::size_t next = 0;
  for (const auto& f : fields) {
    auto& m = dynamic_cast<MemoryNode&>((*root)[f.member]);
    EXPECT_EQ(m.addr(), next) << f.member;  // in order, without gaps
    EXPECT_EQ(m.get_data(raw), f.expected) << f.member;
    // A member without a size counts as zero here, so it would leave next unchanged and the next
    // member's address check would catch it.
    next = m.addr() + m.size().value_or(0);
  }
  // Ending exactly at 108 shows that the last member, crc32, closes the record with no bytes left
  // over.
  EXPECT_EQ(next, 108u);

  auto& date = dynamic_cast<MemoryNode&>((*root)["productionDate"]);
  EXPECT_EQ(date.type(), utctime);
  // Beyond the raw bytes, the utctime member decodes to the same value as the parser's own date
  // accessor.
  EXPECT_EQ(date.get_value(raw), Value(rec.get_production_datetime()));
  EXPECT_EQ(dynamic_cast<MemoryNode&>((*root)["productID"]).type(), str_);
}

// Each case appends one bad member to a copy of the standard layout, and building the tree must
// then fail with DataInputError.
TEST(ProductionDataTree, RefusesAnInconsistentLayout) {
  const struct {
    const char* label;
    ProductionDataMember member;
  } cases[] = {
      {"beyond the struct", {"late", 100, 16, "bin"}},
      {"size unlike its type", {"wide", 0, 3, "u16"}},
      {"name taken", {"humidity", 0, 1, "u8"}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so only one bad member is present at a time.
    ProductionDataLayout layout = STD_PRODUCTIONDATA_DEFDICT;
    layout.members.push_back(c.member);
    EXPECT_THROW((void)make_production_data_tree(layout), DataInputError) << c.label;
  }
  ProductionDataLayout unknown = STD_PRODUCTIONDATA_DEFDICT;
  // An unknown type name is reported as KeyError, not DataInputError like the layout checks above.
  unknown.members.front().type = "u24";
  EXPECT_THROW((void)make_production_data_tree(unknown), builtin::KeyError);
}

}  // namespace
}  // namespace revoziz::datamodel
