// Per-node extensions for interactive editors: a factory makes one extension for the tree and
// one for each node, which the tree and the node then own.
#pragma once

#include <memory>

#include "revoziz/datamodel/tree.hpp"

namespace revoziz::datamodel {

class TreeExtensionFactory {
 public:
  virtual ~TreeExtensionFactory() = default;
  // The base makes none.
  virtual std::unique_ptr<TreeExtension> make_extension(Tree& /*node*/) const { return nullptr; }
};

// An extension is also the factory of extensions of its own class; one made without a node
// serves as the prototype that init_extension is given.
class TreeExtension : public TreeExtensionFactory {
 public:
  explicit TreeExtension(Tree* node = nullptr) : node(node) {}

  std::unique_ptr<TreeExtension> make_extension(Tree& target) const override {
    return std::make_unique<TreeExtension>(&target);
  }

  // The tree or node that owns this extension; none for a prototype.
  Tree* node;
};

// Gives a subclass the factory of its own class: class Notes : public TreeExtensionOf<Notes>.
template <class Derived>
class TreeExtensionOf : public TreeExtension {
 public:
  using TreeExtension::TreeExtension;
  std::unique_ptr<TreeExtension> make_extension(Tree& target) const override {
    return std::make_unique<Derived>(&target);
  }
};

// The tree's and every node's extension, made by the factory (replacing earlier ones).
void init_extension(Tree& tree, const TreeExtensionFactory& factory);

}  // namespace revoziz::datamodel
