#include "revoziz/datamodel/filter.hpp"

#include <set>
#include <string>
#include <vector>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

namespace {

void fill(FilterNode& filter, const NodePredicate& predicate);

// The nearest matches below `node`, each already filtered in turn.
void collect(const TreeNode& node, const NodePredicate& predicate,
             std::vector<std::unique_ptr<TreeNode>>& out) {
  for (TreeNode* child : node.children()) {
    if (predicate(*child)) {
      auto f = std::make_unique<FilterNode>(*child);
      fill(*f, predicate);
      out.push_back(std::move(f));
    } else {
      collect(*child, predicate, out);
    }
  }
}

void fill(FilterNode& filter, const NodePredicate& predicate) {
  std::vector<std::unique_ptr<TreeNode>> children;
  collect(filter.source_node(), predicate, children);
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
