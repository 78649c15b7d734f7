/*
 * Tracks which nodes of one tree are selected, deselected or partially selected. A node may carry
 * one NodeSelection record pointing at a container, and that record keeps the container's per-type
 * sets in step. It joins a set when built, moves between sets on set_selection_type and leaves on
 * destruction. A node of the tree without a record here counts as deselected. select applies the
 * mode: singleton first clears the earlier selection, and hierarchy spreads the choice to
 * descendants, then recomputes ancestors from their children.
 */
#include "revoziz/datamodel/selection.hpp"

#include <algorithm>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

TreeSelectionContainer::~TreeSelectionContainer() = default;

bool TreeSelectionContainer::holds(const TreeNode& node) const noexcept {
  // Walks up the parents: the node belongs when one of its ancestors hangs directly under tree_,
  // or, at a node without a parent, when that node's tree() is tree_.
  for (const TreeNode* n = &node; n != nullptr; n = n->parent()) {
    if (n->parent() == nullptr) return n->tree() == tree_;
    if (static_cast<const Tree*>(n->parent()) == tree_) return true;
  }
  return false;
}

NodeSelection& TreeSelectionContainer::make_record(TreeNode& node) {
  // The old record leaves its container's set before the new one joins ours.
  node.selection_record_.reset();
  node.selection_record_ = std::make_unique<NodeSelection>(node, *this);
  return *node.selection_record_;
}

NodeSelection& TreeSelectionContainer::record(TreeNode& node) {
  NodeSelection* r = node.selection();
  // A record that belongs to another container is not reused; make_record replaces it with one of
  // ours.
  if (r != nullptr && &r->container() == this) return *r;
  if (!holds(node)) throw builtin::ValueError("Node " + node.path() + " is not in this tree.");
  return make_record(node);
}

SelectionType TreeSelectionContainer::selection_type(const TreeNode& node) const {
  const NodeSelection* r = node.selection();
  if (r != nullptr && &r->container() == this) return r->selection_type();
  if (!holds(node)) throw builtin::ValueError("Node " + node.path() + " is not in this tree.");
  // A node of this tree without a record here reads as DESELECTED, and no record is created for
  // it.
  return SelectionType::DESELECTED;
}

void TreeSelectionContainer::set_type(TreeNode& node, SelectionType type) {
  record(node).set_selection_type(type);
}

void TreeSelectionContainer::update_ancestors(TreeNode& node) {
  // The walk stops below the tree object itself.
  for (TreeNode* up = node.parent(); up != nullptr && up != tree_; up = up->parent()) {
    bool all_selected = true, all_deselected = true;
    for (const TreeNode* c : up->children()) {
      const SelectionType t = selection_type(*c);
      all_selected = all_selected && t == SelectionType::SELECTED;
      all_deselected = all_deselected && t == SelectionType::DESELECTED;
    }
    // Children SELECTED and DESELECTED give PARTIALLY_SELECTED; only unanimous children give one
    // of the plain states.
    const SelectionType next = all_selected     ? SelectionType::SELECTED
                               : all_deselected ? SelectionType::DESELECTED
                                                : SelectionType::PARTIALLY_SELECTED;
    // Above an unchanged node nothing changes.
    if (next == selection_type(*up)) break;
    set_type(*up, next);
  }
}

void TreeSelectionContainer::select(const std::vector<TreeNode*>& nodes, bool enable) {
  if (mode_ == SelectionMode::NO_SELECTION) return;
  // Every node is checked before any changes.
  for (TreeNode* n : nodes) (void)selection_type(*n);
  const SelectionType type = enable ? SelectionType::SELECTED : SelectionType::DESELECTED;
  if (mode_ == SelectionMode::SINGLETON && enable) {
    // Normally one node; after a change of mode there may be several, and all go.
    const std::vector<TreeNode*> selected(set_of(SelectionType::SELECTED).begin(),
                                          set_of(SelectionType::SELECTED).end());
    // The set is copied first because set_type moves nodes out of the SELECTED set, which would
    // otherwise change while being walked.
    for (TreeNode* n : selected) set_type(*n, SelectionType::DESELECTED);
  }
  for (TreeNode* n : nodes) set_type(*n, type);
  if (mode_ != SelectionMode::HIERARCHY) return;
  // Ancestors are recomputed only after every descendant is set, so each parent sees its
  // children's final states.
  for (TreeNode* n : nodes)
    for (TreeNode* d : n->iter_down()) set_type(*d, type);
  for (TreeNode* n : nodes) update_ancestors(*n);
}

bool TreeSelectionContainer::selectable(const std::vector<TreeNode*>& nodes) const {
  const auto selected = [this](const TreeNode* n) {
    return selection_type(*n) == SelectionType::SELECTED;
  };
  switch (mode_) {
    case SelectionMode::NO_SELECTION:
      return false;
    case SelectionMode::SINGLETON:
      // In SINGLETON mode a selection is possible for exactly one node that is not yet selected.
      return nodes.size() == 1 && !selected(nodes.front());
    case SelectionMode::INDIVIDUAL:
    case SelectionMode::HIERARCHY:
      // An empty list gives false, since all_of holds for it.
      return !std::all_of(nodes.begin(), nodes.end(), selected);
  }
  return false;
}

bool TreeSelectionContainer::deselectable(const std::vector<TreeNode*>& nodes) const {
  if (mode_ == SelectionMode::NO_SELECTION) return false;
  // A PARTIALLY_SELECTED node also makes the list deselectable.
  return !std::all_of(nodes.begin(), nodes.end(), [this](const TreeNode* n) {
    return selection_type(*n) == SelectionType::DESELECTED;
  });
}

const std::unordered_set<TreeNode*>& TreeSelectionContainer::get_selection_nodes(
    SelectionType type) const {
  // The enum's value indexes sets_ directly.
  return sets_[static_cast<std::size_t>(type)];
}

std::vector<TreeNode*> TreeSelectionContainer::iter_nodes(SelectionType type) const {
  const auto& set = get_selection_nodes(type);
  std::vector<TreeNode*> out;
  if (set.empty()) return out;
  // The result follows iter_down order, not the set's hash order; an empty set skips the walk.
  for (TreeNode* n : tree_->iter_down())
    if (set.count(n) != 0) out.push_back(n);
  return out;
}

std::vector<TreeNode*> TreeSelectionContainer::iter_leaf_nodes(SelectionType type) const {
  std::vector<TreeNode*> out = iter_nodes(type);
  out.erase(std::remove_if(out.begin(), out.end(), [](const TreeNode* n) { return !n->is_leaf(); }),
            out.end());
  return out;
}

NodeSelection::NodeSelection(TreeNode& node, TreeSelectionContainer& container)
    : node_(&node), container_(&container) {
  container_->set_of(type_).insert(node_);
}

NodeSelection::~NodeSelection() { container_->set_of(type_).erase(node_); }

void NodeSelection::set_selection_type(SelectionType type) {
  // Setting the same type does nothing; otherwise the node joins the new set before leaving the
  // old one.
  if (type == type_) return;
  container_->set_of(type).insert(node_);
  container_->set_of(type_).erase(node_);
  type_ = type;
}

void TreeSelectionContainer::make_records(const std::vector<TreeNode*>& nodes) {
  try {
    // If a record fails partway, nodes handled before the failure end up with no record at all,
    // because make_record had already reset their old ones.
    for (TreeNode* n : nodes) make_record(*n);
  } catch (...) {
    // No record may outlive the container it joined.
    for (TreeNode* n : nodes)
      if (n->selection() != nullptr && &n->selection()->container() == this)
        n->selection_record_.reset();
    throw;
  }
}

TreeSelectionContainer& init_selection(Tree& tree) {
  auto fresh = std::make_unique<TreeSelectionContainer>(tree);
  // All records are made before the swap, so if make_records throws, the tree keeps its old
  // container.
  fresh->make_records(tree.iter_down());
  // Every record of the old container has just been replaced, so it can go.
  tree.selection_ = std::move(fresh);
  return *tree.selection_;
}

}  // namespace revoziz::datamodel
