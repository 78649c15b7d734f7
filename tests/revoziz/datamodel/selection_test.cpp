// Selection of nodes in each mode, and per-node extensions, on the tree of
// make_views_definition.py.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/datamodel/extension.hpp"
#include "revoziz/datamodel/selection.hpp"
#include "revoziz/exceptions.hpp"
#include "views_tree.hpp"

namespace revoziz::datamodel {
namespace {

using testing::make_views_tree;
using ST = SelectionType;

// Maps each node to its dotted path, keeping the order the container returned, so comparisons
// against a vector also check the order of the iter_* results.
std::vector<std::string> paths(const std::vector<TreeNode*>& nodes) {
  std::vector<std::string> out;
  for (const TreeNode* n : nodes) out.push_back(n->path());
  return out;
}

// An unordered_set has no stable order, so the paths are sorted first; expected lists for
// get_selected_nodes must be written alphabetically, e.g. "Unit.limits" before "Unit.limits.hi"
// before "Unit.limits.lo".
std::vector<std::string> paths(const std::unordered_set<TreeNode*>& nodes) {
  std::vector<std::string> out = paths(std::vector<TreeNode*>(nodes.begin(), nodes.end()));
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh views tree with a selection container attached; tree is declared before
// sel because members initialize in declaration order, so init_selection always sees a built tree.
class Selection : public ::testing::Test {
 protected:
  // at finds a node by dotted path through the tree's operator[]; type asks the container, not the
  // node's own record, for that node's selection type.
  TreeNode& at(std::string_view path) { return (*tree)[path]; }
  ST type(std::string_view path) { return sel.selection_type(at(path)); }

  std::unique_ptr<SettingsTree> tree = make_views_tree();
  TreeSelectionContainer& sel = init_selection(*tree);
};

TEST_F(Selection, StartsInNoSelectionWithEveryNodeDeselected) {
  EXPECT_EQ(tree->selection_container(), &sel);
  EXPECT_EQ(sel.selection_mode(), SelectionMode::NO_SELECTION);
  EXPECT_FALSE(sel.selection_active());
  // Every node from iter_down starts in the DESELECTED set, so that set is exactly as large as the
  // whole walk.
  EXPECT_EQ(sel.get_selection_nodes(ST::DESELECTED).size(), tree->iter_down().size());
  EXPECT_TRUE(sel.get_selected_nodes().empty());
  for (TreeNode* n : tree->iter_down()) {
    ASSERT_NE(n->selection(), nullptr) << n->path();
    EXPECT_EQ(n->selection()->selection_type(), ST::DESELECTED);
  }
  // Only a change of mode makes the selection active; no node has been selected yet.
  sel.set_selection_mode(SelectionMode::SINGLETON);
  EXPECT_TRUE(sel.selection_active());
}

TEST_F(Selection, ModesDecideWhatSelectDoes) {
  const struct {
    SelectionMode mode;
    std::vector<std::string> selected;  // after selecting limits, then pair.first
    // id alone; limits with id (SINGLETON takes a single node only); limits after the second
    bool selectable_id, selectable_pair, deselectable_limits;
  } cases[] = {
      {SelectionMode::NO_SELECTION, {}, false, false, false},
      {SelectionMode::SINGLETON, {"Unit.pair.first"}, true, false, false},
      {SelectionMode::INDIVIDUAL, {"Unit.limits", "Unit.pair.first"}, true, true, true},
      {SelectionMode::HIERARCHY,
       {"Unit.limits", "Unit.limits.hi", "Unit.limits.lo", "Unit.pair.first"}, true, true, true},
  };
  // Each case calls init_selection again on the same tree, so nothing selected under the previous
  // mode carries over; the same two select calls then show what each mode keeps, e.g. SINGLETON
  // keeps only pair.first and HIERARCHY adds limits' children hi and lo.
  for (const auto& c : cases) {
    TreeSelectionContainer& s = init_selection(*tree);
    s.set_selection_mode(c.mode);
    s.select({&at("Unit.limits")});
    s.select({&at("Unit.pair.first")});
    const auto label = static_cast<int>(c.mode);
    EXPECT_EQ(paths(s.get_selected_nodes()), c.selected) << label;
    EXPECT_EQ(s.selectable({&at("Unit.id")}), c.selectable_id) << label;
    // A list holding one selected node (limits) and one unselected node (id) is still selectable
    // in INDIVIDUAL and HIERARCHY.
    EXPECT_EQ(s.selectable({&at("Unit.limits"), &at("Unit.id")}), c.selectable_pair) << label;
    // Both selected, or (SINGLETON) two nodes.
    if (c.mode != SelectionMode::SINGLETON) {
      EXPECT_FALSE(s.selectable({&at("Unit.limits"), &at("Unit.pair.first")})) << label;
    }
    EXPECT_EQ(s.deselectable({&at("Unit.limits")}), c.deselectable_limits) << label;
    // A list with at least one selected node (pair.first) is deselectable in every mode that
    // selects, even though id in the same list is not selected.
    EXPECT_EQ(s.deselectable({&at("Unit.id"), &at("Unit.pair.first")}),
              c.mode != SelectionMode::NO_SELECTION)
        << label;
    // An empty list is neither selectable nor deselectable, whatever the mode.
    EXPECT_FALSE(s.selectable({})) << label;
    EXPECT_FALSE(s.deselectable({})) << label;
  }
}

TEST_F(Selection, SingletonReplacesEvenSeveralSelectedNodes) {
  sel.set_selection_mode(SelectionMode::INDIVIDUAL);
  sel.select({&at("Unit.id"), &at("Unit.limits.lo")});
  sel.set_selection_mode(SelectionMode::SINGLETON);
  // Under SINGLETON a node that is already selected is refused, while a new one is accepted, and
  // selecting it drops both nodes left over from INDIVIDUAL.
  EXPECT_FALSE(sel.selectable({&at("Unit.id")}));
  EXPECT_TRUE(sel.selectable({&at("Unit.crc16")}));
  sel.select({&at("Unit.crc16")});
  EXPECT_EQ(paths(sel.get_selected_nodes()), std::vector<std::string>{"Unit.crc16"});
  // Disabling deselects the given node only.
  sel.select({&at("Unit.crc16")}, false);
  EXPECT_TRUE(sel.get_selected_nodes().empty());
}

TEST_F(Selection, HierarchyMarksPartlySelectedStructs) {
  sel.set_selection_mode(SelectionMode::HIERARCHY);
  sel.select({&at("Unit.limits.lo")});
  // Selecting one leaf in HIERARCHY marks each ancestor PARTIALLY_SELECTED, up to and including
  // the block Unit.
  EXPECT_EQ(type("Unit.limits"), ST::PARTIALLY_SELECTED);
  EXPECT_EQ(type("Unit"), ST::PARTIALLY_SELECTED);
  sel.select({&at("Unit.limits.hi")});
  // With both of its children selected the struct itself becomes SELECTED, while Unit still has
  // unselected children and stays partial.
  EXPECT_EQ(type("Unit.limits"), ST::SELECTED);
  EXPECT_EQ(type("Unit"), ST::PARTIALLY_SELECTED);
  // The iter_* walks return tree order, the struct before its leaves and lo before hi, rather than
  // the sorted order used for the sets; the leaf walk drops the struct.
  EXPECT_EQ(paths(sel.iter_selected_nodes()),
            (std::vector<std::string>{"Unit.limits", "Unit.limits.lo", "Unit.limits.hi"}));
  EXPECT_EQ(paths(sel.iter_selected_leaf_nodes()),
            (std::vector<std::string>{"Unit.limits.lo", "Unit.limits.hi"}));
  EXPECT_EQ(paths(sel.iter_nodes(ST::PARTIALLY_SELECTED)), std::vector<std::string>{"Unit"});

  // A whole block down to its leaves, and back.
  sel.select({&at("Unit")});
  // Selecting the block cascades to every node below it, while the sibling block Twin is left
  // alone.
  for (TreeNode* n : at("Unit").iter_nodes()) EXPECT_EQ(sel.selection_type(*n), ST::SELECTED);
  EXPECT_EQ(type("Twin"), ST::DESELECTED);
  // Deselecting pair cascades down to its deepest leaf and turns Unit back to partial.
  sel.select({&at("Unit.pair")}, false);
  EXPECT_EQ(type("Unit.pair.inner.third"), ST::DESELECTED);
  EXPECT_EQ(type("Unit"), ST::PARTIALLY_SELECTED);
  EXPECT_EQ(paths(sel.iter_leaf_nodes(ST::DESELECTED)),
            (std::vector<std::string>{"Unit.pair.first", "Unit.pair.inner.second",
                                      "Unit.pair.inner.third", "Twin.levels.levels[0].min",
                                      "Twin.levels.levels[0].max", "Twin.levels.levels[1].min",
                                      "Twin.levels.levels[1].max", "Twin.crc16"}));
}

TEST_F(Selection, HierarchyStopsAtTheFirstUnchangedAncestor) {
  sel.set_selection_mode(SelectionMode::HIERARCHY);
  sel.select({&at("Unit.pair.inner.second")});
  ASSERT_EQ(type("Unit.pair"), ST::PARTIALLY_SELECTED);
  // The block is set by hand; the walk must not reach it.
  at("Unit").selection()->set_selection_type(ST::DESELECTED);
  sel.select({&at("Unit.pair.inner.third")});
  EXPECT_EQ(type("Unit.pair.inner"), ST::SELECTED);
  EXPECT_EQ(type("Unit.pair"), ST::PARTIALLY_SELECTED);
  EXPECT_EQ(type("Unit"), ST::DESELECTED);
}

TEST_F(Selection, NodeRecordsKeepTheSetsCurrent) {
  NodeSelection& lo = *at("Unit.limits.lo").selection();
  EXPECT_EQ(&lo.node(), &at("Unit.limits.lo"));
  // Calls on the node's own record take the container's mode into account, so selecting here has
  // no effect.
  lo.select();  // NO_SELECTION: nothing
  EXPECT_FALSE(lo.is_selected());
  EXPECT_FALSE(lo.selectable());
  sel.set_selection_mode(SelectionMode::INDIVIDUAL);
  EXPECT_TRUE(lo.selectable());
  lo.select();
  EXPECT_TRUE(lo.is_selected());
  // A selected node is no longer selectable but is deselectable.
  EXPECT_FALSE(lo.selectable());
  EXPECT_TRUE(lo.deselectable());
  EXPECT_EQ(type("Unit.limits"), ST::DESELECTED);  // INDIVIDUAL leaves the parent alone

  // Setting the type through the record moves the node into the container's PARTIALLY_SELECTED set
  // and out of the selected set.
  lo.set_selection_type(ST::PARTIALLY_SELECTED);
  EXPECT_EQ(sel.get_selection_nodes(ST::PARTIALLY_SELECTED).count(&at("Unit.limits.lo")), 1u);
  EXPECT_TRUE(sel.get_selected_nodes().empty());

  // Destroyed nodes leave their sets; nodes made since init_selection start deselected.
  at("Unit.limits").set_children({});
  EXPECT_TRUE(sel.get_selection_nodes(ST::PARTIALLY_SELECTED).empty());
  const std::size_t deselected = sel.get_selection_nodes(ST::DESELECTED).size();
  std::vector<std::unique_ptr<TreeNode>> fresh;
  fresh.push_back(std::make_unique<MemoryNode>("added", 2, 1, u8));
  at("Unit.limits").set_children(std::move(fresh));
  EXPECT_EQ(type("Unit.limits.added"), ST::DESELECTED);
  // The new node reads as DESELECTED yet the DESELECTED set keeps the size it had before it was
  // added; it can still be selected normally.
  EXPECT_EQ(sel.get_selection_nodes(ST::DESELECTED).size(), deselected);
  sel.select({&at("Unit.limits.added")});
  EXPECT_EQ(paths(sel.iter_selected_nodes()), std::vector<std::string>{"Unit.limits.added"});
}

TEST_F(Selection, InitAgainStartsAfreshAndForeignNodesAreRefused) {
  sel.set_selection_mode(SelectionMode::INDIVIDUAL);
  sel.select({&at("Unit.id")});
  // A second init_selection returns a container in NO_SELECTION with nothing selected, and the
  // node records now point to it.
  TreeSelectionContainer& again = init_selection(*tree);
  EXPECT_EQ(again.selection_mode(), SelectionMode::NO_SELECTION);
  EXPECT_TRUE(again.get_selected_nodes().empty());
  EXPECT_EQ(&at("Unit.id").selection()->container(), &again);

  const auto other = make_views_tree();
  again.set_selection_mode(SelectionMode::INDIVIDUAL);
  // One node from another tree in the list makes the whole call throw ValueError, and the next
  // check shows the local node was not selected either.
  EXPECT_THROW(again.select({&at("Unit.id"), &(*other)["Unit.id"]}), builtin::ValueError);
  EXPECT_EQ(again.selection_type(at("Unit.id")), ST::DESELECTED);  // nothing was changed
}

// A minimal extension class built on TreeExtensionOf<Notes>, reusing its constructors.
class Notes : public TreeExtensionOf<Notes> {
 public:
  using TreeExtensionOf::TreeExtensionOf;
  std::string text;
};

TEST(Extensions, EveryNodeGetsOneOfTheFactorysClass) {
  const auto tree = make_views_tree();
  // A Notes prototype gives the root and every node of the walk its own Notes instance, whose node
  // points back at its owner.
  init_extension(*tree, Notes{});
  auto* own = dynamic_cast<Notes*>(tree->extension.get());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->node, tree.get());
  for (TreeNode* n : tree->iter_down()) {
    auto* e = dynamic_cast<Notes*>(n->extension.get());
    ASSERT_NE(e, nullptr) << n->path();
    EXPECT_EQ(e->node, n);
  }
  // The base factory makes none, and replaces what was there.
  init_extension(*tree, TreeExtensionFactory{});
  EXPECT_EQ(tree->extension, nullptr);
  EXPECT_EQ((*tree)["Unit.limits.lo"].extension, nullptr);
  init_extension(*tree, TreeExtension{});
  const TreeExtension* plain = (*tree)["Twin"].extension.get();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<const Notes*>(plain), nullptr);
  EXPECT_EQ(plain->node, &(*tree)["Twin"]);
}

}  // namespace
}  // namespace revoziz::datamodel
