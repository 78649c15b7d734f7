// Selection of nodes for interactive editors. A tree's container holds the mode and the set of
// nodes of each selection type; every node holds a record of its own type, which keeps the
// container's sets up to date, also when the node is destroyed.
#pragma once

#include <array>
#include <unordered_set>
#include <vector>

#include "revoziz/datamodel/tree.hpp"

namespace revoziz::datamodel {

enum class SelectionMode { NO_SELECTION = 0, SINGLETON = 1, INDIVIDUAL = 2, HIERARCHY = 3 };
enum class SelectionType { SELECTED = 0, DESELECTED = 1, PARTIALLY_SELECTED = 2 };

class TreeSelectionContainer {
 public:
  explicit TreeSelectionContainer(Tree& tree) : tree_(&tree) {}
  TreeSelectionContainer(const TreeSelectionContainer&) = delete;
  TreeSelectionContainer& operator=(const TreeSelectionContainer&) = delete;
  ~TreeSelectionContainer();

  Tree& tree() const noexcept { return *tree_; }
  SelectionMode selection_mode() const noexcept { return mode_; }
  void set_selection_mode(SelectionMode mode) noexcept { mode_ = mode; }
  bool selection_active() const noexcept { return mode_ != SelectionMode::NO_SELECTION; }

  // Enables (SELECTED) or disables (DESELECTED) the nodes as the mode says:
  // NO_SELECTION does nothing; SINGLETON first deselects what is selected when enabling;
  // INDIVIDUAL sets the nodes alone; HIERARCHY also sets their descendants and brings their
  // ancestors up to date. ValueError for a node of another tree.
  void select(const std::vector<TreeNode*>& nodes, bool enable = true);
  // SINGLETON: a single node not yet selected; INDIVIDUAL and HIERARCHY: unless all are.
  bool selectable(const std::vector<TreeNode*>& nodes) const;
  // Unless all are DESELECTED; never in NO_SELECTION.
  bool deselectable(const std::vector<TreeNode*>& nodes) const;

  const std::unordered_set<TreeNode*>& get_selection_nodes(SelectionType type) const;
  const std::unordered_set<TreeNode*>& get_selected_nodes() const {
    return get_selection_nodes(SelectionType::SELECTED);
  }
  // In pre-order.
  std::vector<TreeNode*> iter_nodes(SelectionType type) const;
  std::vector<TreeNode*> iter_leaf_nodes(SelectionType type) const;
  std::vector<TreeNode*> iter_selected_nodes() const { return iter_nodes(SelectionType::SELECTED); }
  std::vector<TreeNode*> iter_selected_leaf_nodes() const {
    return iter_leaf_nodes(SelectionType::SELECTED);
  }

  // The node's type; DESELECTED for a node added since init_selection. ValueError for a
  // node of another tree.
  SelectionType selection_type(const TreeNode& node) const;
  // The node's record, made DESELECTED for a node added since init_selection.
  NodeSelection& record(TreeNode& node);

 private:
  friend class NodeSelection;
  friend TreeSelectionContainer& init_selection(Tree& tree);
  bool holds(const TreeNode& node) const noexcept;
  NodeSelection& make_record(TreeNode& node);
  void make_records(const std::vector<TreeNode*>& nodes);
  std::unordered_set<TreeNode*>& set_of(SelectionType type) {
    return sets_[static_cast<std::size_t>(type)];
  }
  void set_type(TreeNode& node, SelectionType type);
  void update_ancestors(TreeNode& node);

  Tree* tree_;
  SelectionMode mode_ = SelectionMode::NO_SELECTION;
  std::array<std::unordered_set<TreeNode*>, 3> sets_;
};

// One node's own record. Its container is that of the node's tree and outlives it.
class NodeSelection {
 public:
  NodeSelection(TreeNode& node, TreeSelectionContainer& container);
  NodeSelection(const NodeSelection&) = delete;
  NodeSelection& operator=(const NodeSelection&) = delete;
  ~NodeSelection();

  TreeNode& node() const noexcept { return *node_; }
  TreeSelectionContainer& container() const noexcept { return *container_; }
  SelectionType selection_type() const noexcept { return type_; }
  // Moves the node to the set of that type, whatever the mode.
  void set_selection_type(SelectionType type);
  bool is_selected() const noexcept { return type_ == SelectionType::SELECTED; }

  // This node alone, through the container's mode.
  void select(bool enable = true) { container_->select({node_}, enable); }
  bool selectable() const { return container_->selectable({node_}); }
  bool deselectable() const { return container_->deselectable({node_}); }

 private:
  TreeNode* node_;
  TreeSelectionContainer* container_;
  SelectionType type_ = SelectionType::DESELECTED;
};

// A fresh container in NO_SELECTION with every node of the tree DESELECTED; replaces an
// earlier one.
TreeSelectionContainer& init_selection(Tree& tree);

}  // namespace revoziz::datamodel
