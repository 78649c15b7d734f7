// Finding a node by its place in memory, for the value finders of the schematic.
#include "revoziz/datamodel/tree.hpp"

#include <cstdint>

namespace revoziz::datamodel {

MemoryNode* MemoryNode::find_node_in_space(std::size_t relative_addr, const Type& type,
                                           int bit_index, std::optional<std::size_t> size) const {
  if (relative_addr > SIZE_MAX - addr()) return nullptr;
  const std::size_t target = addr() + relative_addr;
  for (TreeNode* c : children()) {
    auto* child = dynamic_cast<MemoryNode*>(c);
    if (child == nullptr) continue;
    // Members are declared in address order: the search ends at the first one past the target.
    if (child->addr() > target) break;
    if (child->addr() == target && child->type() == type && child->bit_index() == bit_index &&
        (!size || child->size() == size))
      return child;
    if (MemoryNode* found = child->find_node_in_space(target - child->addr(), type, bit_index))
      return found;
  }
  return nullptr;
}

}  // namespace revoziz::datamodel
