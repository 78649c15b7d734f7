// Filtered views of a tree: a tree of FilterNodes that mirrors the nodes of a source tree for
// which a predicate holds, each match placed under its nearest matching ancestor.
#pragma once

#include <memory>

#include "revoziz/datamodel/tree.hpp"

namespace revoziz::datamodel {

// Named after its source node, which it refers to without owning: a filter tree must not
// outlive its source.
class FilterNode : public TreeNode {
 public:
  explicit FilterNode(TreeNode& source) : TreeNode(source.name()), source_(&source) {}
  TreeNode& source_node() const noexcept { return *source_; }

 private:
  TreeNode* source_;
};

// A FilterNode of the source whose children are FilterNodes of its nearest descendants that
// satisfy the predicate, each in turn filtered the same way; a child that does not satisfy it
// passes its matches up. RevozizException "Filtered nodes not unique." when two matches under
// one filter node share a name.
std::unique_ptr<FilterNode> make_filter_tree(TreeNode& source, const NodePredicate& predicate);

}  // namespace revoziz::datamodel
