/*
 * Masks for memory nodes. Each MaskContainer reads and writes its node's slice of the block's mask
 * buffer, where a 0xFF byte means unmasked and 0x00 means masked. A bit node's mask is one byte.
 * Each container caches a MaskType, and every enable_mask recomputes the types bottom-up over the
 * whole block. Nodes whose names are unmaskable are left out of every maskable walk, along with
 * their subtrees.
 */
#include <algorithm>

#include <fmt/format.h>

#include "revoziz/datamodel/tree.hpp"
#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

namespace {

bool is_bit(const MemoryNode& n) noexcept { return dynamic_cast<const BitNode*>(&n) != nullptr; }

// Keeps only the MemoryNode children; any other kind of child is ignored.
std::vector<MemoryNode*> memory_children(const MemoryNode& n) {
  std::vector<MemoryNode*> out;
  for (TreeNode* c : n.children())
    if (auto* m = dynamic_cast<MemoryNode*>(c)) out.push_back(m);
  return out;
}

// Pre-order walk. A child that is not maskable is skipped together with its whole subtree.
void collect_maskable(const MemoryNode& n, std::vector<MemoryNode*>& out) {
  for (MemoryNode* c : memory_children(n)) {
    if (!c->mask_container().is_maskable()) continue;
    out.push_back(c);
    collect_maskable(*c, out);
  }
}

// Post-order walk, with children before their parent, so that each own_type reads child types that
// are already up to date.
void collect_post(MemoryNode& n, std::vector<MemoryNode*>& out) {
  for (MemoryNode* c : memory_children(n)) collect_post(*c, out);
  out.push_back(&n);
}

}  // namespace

// Maskability is fixed when the container is built: only names listed in UNMASKABLE_NAMES are
// excluded.
MaskContainer::MaskContainer(MemoryNode& node)
    : node_(&node),
      maskable_(std::find(UNMASKABLE_NAMES.begin(), UNMASKABLE_NAMES.end(), node.name()) ==
                UNMASKABLE_NAMES.end()) {}

Bytes& MaskContainer::buffer() const {
  BlockNode& b = node_->block();
  Bytes* mask = b.mask_buffer();
  if (mask == nullptr) throw RevozizException(fmt::format("Block {} has no mask.", b.name()));
  return *mask;
}

Bytes MaskContainer::mask() const {
  const Bytes& layer = buffer();
  // The bit's value in the layer becomes a whole byte. A set bit yields {0xFF} and a clear bit
  // yields {0x00}.
  if (is_bit(*node_)) return Bytes{static_cast<std::uint8_t>(node_->get_data(layer)[0] != 0 ? 0xFF : 0x00)};
  return node_->get_data(layer);
}

void MaskContainer::set_mask(ByteView mask) {
  Bytes& layer = buffer();
  // A bit node accepts exactly one mask byte.
  if (is_bit(*node_) && mask.size() != 1) throw builtin::ValueError("Length != node length");
  node_->set_data(std::span<std::uint8_t>(layer), mask);
}

// Unmasking, or masking a leaf, fills the node's own slice. Masking a non-leaf sets 0x00 only on
// its maskable leaves, so unmaskable parts stay untouched. An unsized node gets an empty mask.
void MaskContainer::enable_mask(bool masked) {
  const auto fill = [](MemoryNode& n, std::uint8_t byte) {
    n.mask_container().set_mask(Bytes(is_bit(n) ? 1 : n.size().value_or(0), byte));
  };
  if (!masked || node_->is_leaf()) {
    fill(*node_, masked ? 0x00 : 0xFF);
  } else {
    for (MemoryNode* leaf : iter_maskable_leafs()) fill(*leaf, 0x00);
  }
  // The whole block is retyped, not only this node, because the ancestors' types depend on it.
  node_->block().mask_container().update_all_mask_types();
}

// Relies on the cached type, which holds only after update_all_mask_types has run.
void MaskContainer::remove_mask() {
  if (type_ != MaskType::NO_MASK) enable_mask(false);
}

MaskType MaskContainer::own_type() const {
  // For a leaf, all 0xFF is NO_MASK, all 0x00 is ALL_MASK, and any mix is HAS_MASK.
  if (node_->is_leaf()) {
    const Bytes m = mask();
    if (std::all_of(m.begin(), m.end(), [](std::uint8_t b) { return b == 0xFF; })) return MaskType::NO_MASK;
    if (std::all_of(m.begin(), m.end(), [](std::uint8_t b) { return b == 0x00; })) return MaskType::ALL_MASK;
    return MaskType::HAS_MASK;
  }
  // A non-leaf takes its type from its maskable children's cached types. With no such children,
  // all_of holds and the type is NO_MASK. Children of NO_MASK and ALL_MASK together give HAS_MASK.
  const auto types = children_mask_types();
  if (std::all_of(types.begin(), types.end(), [](MaskType t) { return t == MaskType::NO_MASK; }))
    return MaskType::NO_MASK;
  if (std::all_of(types.begin(), types.end(), [](MaskType t) { return t == MaskType::ALL_MASK; }))
    return MaskType::ALL_MASK;
  return MaskType::HAS_MASK;
}

void MaskContainer::update_all_mask_types() {
  std::vector<MemoryNode*> order;
  collect_post(*node_, order);  // ends with this node
  for (MemoryNode* n : order) n->mask_container().type_ = n->mask_container().own_type();
}

std::vector<MemoryNode*> MaskContainer::iter_down_maskable_nodes() const {
  std::vector<MemoryNode*> out;
  collect_maskable(*node_, out);
  return out;
}

// The maskable pre-order walk, filtered down to its leaves.
std::vector<MemoryNode*> MaskContainer::iter_maskable_leafs() const {
  std::vector<MemoryNode*> out;
  for (MemoryNode* n : iter_down_maskable_nodes())
    if (n->is_leaf()) out.push_back(n);
  return out;
}

std::vector<MemoryNode*> MaskContainer::maskable_children() const {
  std::vector<MemoryNode*> out;
  for (MemoryNode* c : memory_children(*node_))
    if (c->mask_container().is_maskable()) out.push_back(c);
  return out;
}

// Reads the children's cached types, not their bytes.
std::vector<MaskType> MaskContainer::children_mask_types() const {
  std::vector<MaskType> out;
  for (MemoryNode* c : maskable_children()) out.push_back(c->mask_container().mask_type());
  return out;
}

}  // namespace revoziz::datamodel
