/*
 * Gives the tree, then every node that iter_down yields, a fresh extension made by one factory.
 */
#include "revoziz/datamodel/extension.hpp"

namespace revoziz::datamodel {

void init_extension(Tree& tree, const TreeExtensionFactory& factory) {
  tree.extension = factory.make_extension(tree);
  for (TreeNode* n : tree.iter_down()) n->extension = factory.make_extension(*n);
}

}  // namespace revoziz::datamodel
