#include "revoziz/datamodel/filter.hpp"

#include <set>
#include <string>
#include <vector>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

namespace {

// The children of a filter node are the nearest matches below its source, each filtered in turn.
void fill(FilterNode& filter, const NodePredicate& predicate) {
  std::vector<std::unique_ptr<TreeNode>> children;
  for (TreeNode* child : filter.source_node().children()) {
    for (TreeNode* match : child->iter_nodes_to_callback(predicate)) {
      auto f = std::make_unique<FilterNode>(*match);
      fill(*f, predicate);
      children.push_back(std::move(f));
    }
  }
  std::set<std::string> names;
  for (const auto& c : children)
    if (!names.insert(c->name()).second) throw RevozizException("Filtered nodes not unique.");
  filter.set_children(std::move(children));
}

}  // namespace

std::unique_ptr<FilterNode> make_filter_tree(TreeNode& source, const NodePredicate& predicate) {
  auto root = std::make_unique<FilterNode>(source);
  fill(*root, predicate);
  return root;
}

}  // namespace revoziz::datamodel
