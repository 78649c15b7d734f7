/*
 * Implements a tree of named nodes laid over byte buffers, plus helpers for dotted paths, numeric
 * values and units. Tree holds its children as unique_ptr together with a name-to-index map, and
 * set_children hooks each child back through adopt, so that upward walks (root, path, depth) end
 * at a top-level node whose parent_ is null. A MemoryNode reads and writes the slice [addr, addr +
 * size) of the buffer held by its nearest BlockNode, and its Type packs and unpacks leaf values; a
 * BitNode narrows this to one bit of one byte. Default bytes come from the nearest ancestor that
 * holds its own defaults, and SettingsBlockNode adds default storage and CRC fields that
 * SettingsTree::legitimize refreshes block by block.
 */
#include "revoziz/datamodel/tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "revoziz/datamodel/extension.hpp"
#include "revoziz/datamodel/selection.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/user_platform/userinfo.hpp"
#include "revoziz/util/crc.hpp"

namespace revoziz::datamodel {

namespace {

// Splits at every dot and keeps empty pieces, so "a..b" gives "a", "", "b" and an empty path gives
// one empty piece; the result is never an empty vector.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    // When no dot remains, npos as the length takes the rest of the string.
    parts.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Appends descendants in pre-order, each node before its subtree; with active set it follows
// active_children(), so a UnionNode contributes only its selected member.
void collect_down(const Tree& t, std::vector<TreeNode*>& out, bool active) {
  for (TreeNode* c : active ? t.active_children() : t.children()) {
    out.push_back(c);
    collect_down(*c, out, active);
  }
}

// Post-order: each child is appended only after all of its descendants, so the deepest nodes of a
// branch come first.
void collect_post(const Tree& t, std::vector<TreeNode*>& out) {
  for (TreeNode* c : t.children()) {
    collect_post(*c, out);
    out.push_back(c);
  }
}

}  // namespace

// Puts the bare array name before every bracketed part: "a.b[2].c" becomes parts a, b[2], c, then
// "a", "b", "b[2]", "c", joined as "a.b.b[2].c".
std::string fix_path(std::string_view path) {
  std::vector<std::string> out;
  for (auto part : split_path(path)) {
    const auto bracket = part.find('[');
    if (bracket != std::string_view::npos) out.emplace_back(part.substr(0, bracket));
    out.emplace_back(part);
  }
  return fmt::format("{}", fmt::join(out, "."));
}

// Undoes fix_path: each bracketed part replaces the part before it, so "a.b.b[2].c" gives back
// "a.b[2].c"; a bracketed first part has nothing to drop.
std::string unfix_array_path(std::string_view path) {
  std::vector<std::string> out;
  for (auto part : split_path(path)) {
    if (part.find('[') != std::string_view::npos && !out.empty()) out.pop_back();
    out.emplace_back(part);
  }
  return fmt::format("{}", fmt::join(out, "."));
}

// Exact, case-sensitive match; any other text gives nullopt instead of throwing.
std::optional<DisplayType> display_type_from_string(std::string_view text) noexcept {
  if (text == "hex") return DisplayType::HEX;
  if (text == "ZV-RX") return DisplayType::ZORVAN_RX;
  return std::nullopt;
}

// Accepts only the three numeric alternatives of Value; bytes or any other alternative throws
// TypeError.
double to_real(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  throw builtin::TypeError("Value is not a number");
}

namespace {
// The generic lambda widens whichever alternative the Bound holds, so integer and real bounds
// compare in one domain.
double bound_real(const Bound& b) {
  return std::visit([](auto x) { return static_cast<double>(x); }, b);
}
}  // namespace

// Both ends are inclusive and one matching range is enough: 5 against [0,3] and [5,9] is true by
// the second. An empty list gives false, and a non-numeric value throws from to_real.
bool is_value_in_ranges(const Value& value, const std::vector<Range>& ranges) {
  const double v = to_real(value);
  return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) {
    return bound_real(r.min) <= v && v <= bound_real(r.max);
  });
}

// Key and numeric value are both the bit index, and both name fields read "bit i": n = 3 gives
// "bit 0" to "bit 2"; n = 0 gives an empty map.
DefinedValueMap gen_generic_bit_defs(std::size_t n) {
  DefinedValueMap out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "bit " + std::to_string(i);
    out.emplace(static_cast<std::int64_t>(i), DefinedValue{name, static_cast<std::int64_t>(i), name});
  }
  return out;
}

Unit::Unit(std::string name, bool integer_kind, std::string symbol, double multiplier, double offset)
    : name_(std::move(name)),
      integer_(integer_kind),
      symbol_(std::move(symbol)),
      multiplier_(multiplier),
      offset_(offset) {
  // A zero multiplier is refused because convert_from divides by it; non-finite parts would make
  // every conversion non-finite.
  if (multiplier_ == 0 || !std::isfinite(multiplier_) || !std::isfinite(offset_))
    throw builtin::ValueError(fmt::format("Unit {} has an unusable multiplier or offset.", name_));
}

namespace {
// Truncates toward zero, then checks against ±2^63 with the top end exclusive, since 2^63 does not
// fit int64; NaN fails both comparisons and throws as well. Example: -3.7 gives -3.
std::int64_t truncate_to_int(double d) {
  const double t = std::trunc(d);
  if (!(t >= -9.2233720368547758e18 && t < 9.2233720368547758e18))
    throw builtin::ValueError("Converted value is out of the integer range");
  return static_cast<std::int64_t>(t);
}
}  // namespace

// raw * multiplier + offset: with multiplier 0.1 and offset -40, raw 500 gives 10.0, or 10 for an
// integer unit.
Value Unit::convert_to(const Value& raw) const {
  const double v = to_real(raw) * multiplier_ + offset_;
  if (integer_) return Value(truncate_to_int(v));
  return Value(v);
}

// Inverse of convert_to, always truncated to an integer: 10.0 with the same unit gives (10 + 40) /
// 0.1 = 500.
std::int64_t Unit::convert_from(const Value& value) const {
  return truncate_to_int((to_real(value) - offset_) / multiplier_);
}

std::string Unit::render(const Value& value) const {
  std::string text;
  if (const auto* d = std::get_if<double>(&value)) {
    // Reals keep a fraction (10.0), so they read apart from integers.
    text = fmt::format("{}", *d);
    // fmt prints 10.0 as "10", so ".0" is added; forms such as "1e+20", "inf" or "nan" already
    // contain e, i or n and stay as they are.
    if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) text = std::to_string(*i);
  else if (const auto* u = std::get_if<std::uint64_t>(&value)) text = std::to_string(*u);
  else throw builtin::TypeError("Value is not a number");
  // The symbol follows a space even when it is empty, which leaves a trailing space.
  return text + " " + symbol_;
}

// ---------------------------------------------------------------------------------- Tree

Tree::Tree() = default;
Tree::~Tree() = default;

// Negative positions count from the end: with 3 children, -1 is 2 and -3 is 0, while -4 or 3 throw
// IndexError naming the position as given.
TreeNode& Tree::operator[](std::ptrdiff_t position) const {
  const auto n = static_cast<std::ptrdiff_t>(children_.size());
  const std::ptrdiff_t i = position < 0 ? position + n : position;
  if (i < 0 || i >= n) throw builtin::IndexError(fmt::format("Index {} out of range", position));
  return *children_[static_cast<std::size_t>(i)];
}

// Resolves one name per level through that level's names_ map and returns the deepest node, or
// nullptr as soon as any part is missing.
TreeNode* Tree::find(std::string_view path) const noexcept {
  const Tree* at = this;
  TreeNode* node = nullptr;
  for (auto part : split_path(path)) {
    const auto it = at->names_.find(std::string(part));
    if (it == at->names_.end()) return nullptr;
    node = at->children_[it->second].get();
    at = node;
  }
  return node;
}

// Same lookup as find, but a miss throws KeyError carrying the whole path, not the part that
// failed.
TreeNode& Tree::operator[](std::string_view path) const {
  TreeNode* node = find(path);
  if (node == nullptr) throw builtin::KeyError(std::string(path));
  return *node;
}

std::vector<std::string> Tree::names() const {
  std::vector<std::string> out;
  for (const auto& c : children_) out.push_back(c->name());
  return out;
}

std::vector<TreeNode*> Tree::children() const {
  std::vector<TreeNode*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

// Uses names_, so with duplicate sibling names this returns the last one (see set_children).
std::size_t Tree::index(std::string_view name) const {
  const auto it = names_.find(std::string(name));
  if (it == names_.end()) throw builtin::KeyError(std::string(name));
  return it->second;
}

// Compares addresses, not names, so it finds the exact child even among duplicates; linear in the
// number of children.
std::size_t Tree::index(const TreeNode& child) const {
  for (std::size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == &child) return i;
  throw builtin::ValueError("Not a child of this node");
}

// Moving in the new vector destroys the previous children. names_ and the back links are rebuilt
// from scratch, and only the direct children are adopted here; deeper nodes were linked by their
// own parents.
void Tree::set_children(std::vector<std::unique_ptr<TreeNode>> children) {
  children_ = std::move(children);
  names_.clear();
  for (std::size_t i = 0; i < children_.size(); ++i) {
    names_[children_[i]->name()] = i;  // a later sibling of the same name wins
    adopt(*children_[i]);
  }
}

// A top-level child keeps parent_ null, which ends the walks in root(), path() and depth(); its
// tree_ is how every node below it finds the tree.
void Tree::adopt(TreeNode& child) {
  child.tree_ = this;
  child.parent_ = nullptr;
}

// Inside a node both links point at that node, so tree_ of a deeper node is its parent, not the
// containing Tree; tree() goes through root() for that reason.
void TreeNode::adopt(TreeNode& child) {
  child.tree_ = this;
  child.parent_ = this;
}

// All descendants in pre-order, without the Tree itself.
std::vector<TreeNode*> Tree::iter_down() const {
  std::vector<TreeNode*> out;
  collect_down(*this, out, false);
  return out;
}

std::vector<TreeNode*> Tree::iter_down_post_order() const {
  std::vector<TreeNode*> out;
  collect_post(*this, out);
  return out;
}

std::vector<TreeNode*> Tree::iter_leafs() const {
  std::vector<TreeNode*> out;
  for (TreeNode* n : iter_down())
    if (n->is_leaf()) out.push_back(n);
  return out;
}

std::vector<TreeNode*> Tree::iter_down_active_children() const {
  std::vector<TreeNode*> out;
  collect_down(*this, out, true);
  return out;
}

// Unlike find, a missing name throws KeyError from index(); every node along the path is returned,
// topmost first.
std::vector<TreeNode*> Tree::iter_path_nodes(std::string_view path) const {
  std::vector<TreeNode*> out;
  const Tree* at = this;
  for (auto part : split_path(path)) {
    // The index is passed back through operator[], which checks bounds a second time.
    TreeNode& node = (*at)[std::ptrdiff_t{0} + static_cast<std::ptrdiff_t>(at->index(part))];
    out.push_back(&node);
    at = &node;
  }
  return out;
}

// ------------------------------------------------------------------------------ TreeNode

TreeNode::TreeNode(std::string name) : name_(std::move(name)) {}
TreeNode::~TreeNode() = default;

// Reads tree_ of the topmost node, the only one whose tree_ is the containing Tree; nullptr if
// that node was never adopted.
Tree* TreeNode::tree() const noexcept { return root().tree_; }

// Follows parent_ until null and returns the topmost node, which is this node itself at the top
// level.
const TreeNode& TreeNode::root() const noexcept {
  const TreeNode* n = this;
  while (n->parent_ != nullptr) n = n->parent_;
  return *n;
}

// The result includes this node; a top-level node returns an empty list even when the Tree has
// other children.
std::vector<TreeNode*> TreeNode::siblings() const {
  return parent_ == nullptr ? std::vector<TreeNode*>{} : parent_->children();
}

// Position among siblings; a top-level node asks its Tree, and a node attached to nothing reports
// 0.
std::size_t TreeNode::row() const {
  if (parent_ != nullptr) return parent_->index(*this);
  if (tree_ != nullptr) return tree_->index(*this);
  return 0;
}

// Joins names from the topmost node down, so c under b under top-level a gives "a.b.c", the form
// find() resolves from the Tree.
std::string TreeNode::path() const {
  std::string out = name_;
  for (const TreeNode* n = parent_; n != nullptr; n = n->parent_) out = n->name_ + "." + out;
  return out;
}

// Counts ancestor nodes, so a top-level node has depth 0.
std::size_t TreeNode::depth() const noexcept {
  std::size_t d = 0;
  for (const TreeNode* n = parent_; n != nullptr; n = n->parent_) ++d;
  return d;
}

// Ancestors nearest first, excluding this node and the Tree.
std::vector<TreeNode*> TreeNode::iter_up() const {
  std::vector<TreeNode*> out;
  for (TreeNode* n = parent_; n != nullptr; n = n->parent_) out.push_back(n);
  return out;
}

// Path below the ancestor without its name: for d in "a.b.c.d" with ancestor b the result is
// "c.d". Passing this node itself, or a node off the chain, throws.
std::string TreeNode::relative_path(const TreeNode& ancestor) const {
  std::string out = name_;
  for (const TreeNode* n = parent_; n != nullptr; n = n->parent_) {
    if (n == &ancestor) return out;
    out = n->name_ + "." + out;
  }
  throw RevozizException("Not a parent of this node.");
}

// This node first, then all descendants in pre-order.
std::vector<TreeNode*> TreeNode::iter_nodes() {
  std::vector<TreeNode*> out{this};
  collect_down(*this, out, false);
  return out;
}

// Stops descending at the first match on each branch, so only the topmost matches come back; if
// this node matches, the result is just this node.
std::vector<TreeNode*> TreeNode::iter_nodes_to_callback(const NodePredicate& predicate) {
  if (predicate(*this)) return {this};
  std::vector<TreeNode*> out;
  for (TreeNode* c : children()) {
    auto sub = c->iter_nodes_to_callback(predicate);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// A node that fails the filter drops its whole subtree, even descendants that would pass.
std::vector<TreeNode*> TreeNode::iter_nodes_with_filter(const NodePredicate& filter) {
  if (!filter(*this)) return {};
  std::vector<TreeNode*> out{this};
  for (TreeNode* c : children()) {
    auto sub = c->iter_nodes_with_filter(filter);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// ---------------------------------------------------------------------------- MemoryTree

std::vector<BlockNode*> MemoryTree::blocks() const {
  // Only direct children that are BlockNodes, in order; positions here can therefore differ from
  // positions in operator[].
  std::vector<BlockNode*> out;
  for (TreeNode* c : children())
    if (auto* b = dynamic_cast<BlockNode*>(c)) out.push_back(b);
  return out;
}

// One copy of each block's bytes, in the order of blocks().
std::vector<Bytes> MemoryTree::data() const {
  std::vector<Bytes> out;
  for (BlockNode* b : blocks()) out.push_back(b->data());
  return out;
}

// Pairs blocks and buffers by position and ignores surplus on either side; a length mismatch
// throws from BlockNode::set_data after earlier blocks were already written.
void MemoryTree::set_data(const std::vector<Bytes>& data) {
  const auto all = blocks();
  for (std::size_t i = 0; i < all.size() && i < data.size(); ++i) all[i]->set_data(data[i]);
}

// Pairs nodes by their pre-order position, so the result is meaningful only when both trees have
// the same shape. Pairs where either side is not a MemoryNode are skipped, and each entry maps
// this tree's path to (mine, theirs).
std::map<std::string, std::pair<Bytes, Bytes>> MemoryTree::get_diff_data_paths(
    const MemoryTree& other) const {
  std::map<std::string, std::pair<Bytes, Bytes>> out;
  const auto mine = iter_down();
  const auto theirs = other.iter_down();
  for (std::size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
    const auto* a = dynamic_cast<const MemoryNode*>(mine[i]);
    const auto* b = dynamic_cast<const MemoryNode*>(theirs[i]);
    if (a == nullptr || b == nullptr) continue;
    Bytes da = a->data(), db = b->data();
    if (da != db) out.emplace(a->path(), std::make_pair(std::move(da), std::move(db)));
  }
  return out;
}

// Each block resets its own mask and the mask types of its nodes.
void MemoryTree::init_mask() {
  for (BlockNode* b : blocks()) b->init_mask();
}

void MemoryTree::update_all_mask_types() {
  for (BlockNode* b : blocks()) b->mask_container().update_all_mask_types();
}

// operator[] checks the position (IndexError); a child that is not a SettingsBlockNode throws
// TypeError.
SettingsBlockNode& SettingsTree::block_at(std::size_t position) const {
  auto* b = dynamic_cast<SettingsBlockNode*>(&(*this)[static_cast<std::ptrdiff_t>(position)]);
  if (b == nullptr) throw builtin::TypeError("Not a settings block");
  return *b;
}

// The first pass only checks CRC parameters, so a missing configuration throws DataIntegrityError
// before any block is changed; the second pass resets ids and rewrites CRCs.
void SettingsTree::legitimize() {
  for (std::size_t i = 0; i < size(); ++i) (void)block_at(i).safety_crc_parameters();
  for (std::size_t i = 0; i < size(); ++i) block_at(i).legitimize();
}

// Every child must be a SettingsBlockNode, or block_at throws TypeError.
std::vector<std::size_t> SettingsTree::safety_indexes() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < size(); ++i)
    if (block_at(i).safe_block) out.push_back(i);
  return out;
}

// Safe blocks whose sign-off field currently holds the tree's cleared value.
std::vector<std::size_t> SettingsTree::cleared_safety_indexes() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < size(); ++i)
    if (block_at(i).safe_block && block_at(i).is_safety_sign_off_cleared()) out.push_back(i);
  return out;
}

// ---------------------------------------------------------------------------- MemoryNode

MemoryNode::MemoryNode(std::string name, std::size_t addr, std::optional<std::size_t> size,
                       const Type& type, std::optional<std::string> class_name)
    : TreeNode(std::move(name)),
      access_level_read(user_platform::DEFAULT_SETTINGS_ACCESS_READ),
      access_level_write(user_platform::DEFAULT_SETTINGS_ACCESS_WRITE),
      addr_(addr),
      size_(size),
      type_(&type),
      class_(std::move(class_name)) {}

// The walk starts at this node, so a BlockNode returns itself; the const_cast lets const readers
// reach the live buffer. No BlockNode above throws.
BlockNode& MemoryNode::block() const {
  for (const TreeNode* n = this; n != nullptr; n = n->parent())
    if (const auto* b = dynamic_cast<const BlockNode*>(n)) return const_cast<BlockNode&>(*b);
  throw RevozizException("Node has no block.");
}

// nullptr when the node is unattached or its tree is not a MemoryTree.
const MemoryTree* MemoryNode::memory_tree() const noexcept {
  return dynamic_cast<const MemoryTree*>(tree());
}

// An empty string stands for "no memory tree".
std::string MemoryNode::sha1() const {
  const MemoryTree* t = memory_tree();
  return t == nullptr ? std::string() : t->sha1;
}

// A node without a size counts as length 0.
void MemoryNode::check_length(std::size_t n) const {
  if (n != size_.value_or(0)) throw builtin::ValueError("Length != node length");
}

// Checks addr_ first and then compares n with the space left, so addr_ + n cannot overflow: in a
// 16-byte buffer, addr 12 with size 4 gives [12, 16), while size 5 throws.
std::span<const std::uint8_t> MemoryNode::range_of(ByteView buffer) const {
  const std::size_t n = size_.value_or(0);
  if (addr_ > buffer.size() || n > buffer.size() - addr_)
    throw builtin::ValueError(fmt::format("Node {} lies outside its block", name()));
  return std::span<const std::uint8_t>(buffer.data() + addr_, n);
}

Bytes MemoryNode::get_data(ByteView layer) const {
  const auto r = range_of(layer);
  return Bytes(r.begin(), r.end());
}

// Length and range are both checked before copying, so a failing call leaves the layer untouched.
void MemoryNode::set_data(std::span<std::uint8_t> layer, ByteView data) const {
  check_length(data.size());
  (void)range_of(ByteView(layer.data(), layer.size()));
  std::copy(data.begin(), data.end(), layer.begin() + static_cast<std::ptrdiff_t>(addr_));
}

// Reads from the enclosing block's live buffer, not from defaults.
Bytes MemoryNode::data() const { return get_data(block().buffer()); }

void MemoryNode::set_data(ByteView data) { set_data(std::span<std::uint8_t>(block().buffer()), data); }

namespace {
// The default bytes [addr, addr + n) of a node, from the nearest ancestor that holds default
// data of its own (a struct, union or settings block). Addresses are absolute within the
// block, so one slice of that ancestor equals the chain of slices through every level.
Bytes inherited_default(const MemoryNode& node, std::size_t n) {
  // Stops at the first ancestor that is not a MemoryNode. A block ancestor always takes its
  // default from default_data(), which throws for a plain BlockNode and returns stored bytes for a
  // settings block.
  for (const TreeNode* up = node.parent(); up != nullptr; up = up->parent()) {
    const auto* m = dynamic_cast<const MemoryNode*>(up);
    if (m == nullptr) break;
    const Bytes* source = m->own_default_data ? &*m->own_default_data : nullptr;
    Bytes block_default;
    if (dynamic_cast<const BlockNode*>(m) != nullptr) {
      block_default = m->default_data();  // a plain block fails here, as it should
      source = &block_default;
    }
    if (source == nullptr) continue;
    // Offset inside the source, clamped at 0: a struct at 8 with 6 default bytes and a child at 10
    // of size 2 gives start 2, bytes [2, 4) of the source.
    const std::size_t start = node.addr() - std::min(node.addr(), m->addr());
    if (start > source->size() || n > source->size() - start)
      throw builtin::ValueError(fmt::format("Default data of {} lie outside its parent's", node.name()));
    return Bytes(source->begin() + static_cast<std::ptrdiff_t>(start),
                 source->begin() + static_cast<std::ptrdiff_t>(start + n));
  }
  // Reached only when no ancestor gives default bytes.
  throw RevozizException("Node has no block.");
}
}  // namespace

// Own defaults win; otherwise the slice comes from the nearest ancestor holding defaults.
Bytes MemoryNode::default_data() const {
  if (own_default_data) return *own_default_data;
  return inherited_default(*this, size_.value_or(0));
}

// Edits a copy of the settings block's default bytes, writes this node's slice into it, then
// stores the whole copy back; own_default_data is not changed.
void MemoryNode::set_default_data(ByteView data) {
  auto* b = dynamic_cast<SettingsBlockNode*>(&block());
  if (b == nullptr) throw builtin::NotImplementedError("BlockNode does not have default_data");
  check_length(data.size());
  Bytes def = b->default_data();
  set_data(std::span<std::uint8_t>(def), data);
  b->set_default_data(def);
}

// Decoded from the live block buffer through get_value.
Value MemoryNode::value() const { return get_value(block().buffer()); }

void MemoryNode::set_value(const Value& value) {
  set_value(std::span<std::uint8_t>(block().buffer()), value);
}

// Non-leaf nodes yield their raw bytes; leaves are unpacked by their Type.
Value MemoryNode::get_value(ByteView layer) const {
  Bytes d = get_data(layer);
  if (!is_leaf()) return Value(std::move(d));
  return type_->unpack(d);
}

// Non-leaf nodes accept only Bytes, and set_data checks their length; leaf values are packed by
// the Type first.
void MemoryNode::set_value(std::span<std::uint8_t> layer, const Value& value) const {
  if (!is_leaf()) {
    const auto* bytes = std::get_if<Bytes>(&value);
    if (bytes == nullptr) throw builtin::TypeError("Must be bytes or bytearray");
    set_data(layer, *bytes);
    return;
  }
  set_data(layer, type_->pack(value));
}

// Node ranges override the type's range; an empty result makes is_value_in_ranges false for every
// value.
std::vector<Range> MemoryNode::ranges() const {
  if (!own_ranges.empty()) return own_ranges;
  if (type_->range()) return {*type_->range()};
  return {};
}

// Checks the given value or, if none, the value now stored.
bool MemoryNode::is_value_in_ranges(const std::optional<Value>& value) const {
  return datamodel::is_value_in_ranges(value ? *value : this->value(), ranges());
}

// Each bound is converted through the unit on its own, so an integer unit truncates the bounds;
// with no unit the list is empty.
std::vector<Range> MemoryNode::unit_ranges() const {
  std::vector<Range> out;
  if (unit == nullptr) return out;
  for (const Range& r : ranges()) {
    out.push_back(Range{to_real(unit->convert_to(Value(bound_real(r.min)))),
                        to_real(unit->convert_to(Value(bound_real(r.max))))});
  }
  return out;
}

namespace {
// Linear search by name; the first match in key order wins, and a null map gives nullptr.
const DefinedValue* find_defined(const DefinedValueMap* map, std::string_view name) {
  if (map == nullptr) return nullptr;
  for (const auto& [v, d] : *map)
    if (d.name == name) return &d;
  return nullptr;
}

// A uint64 above the int64 maximum wraps to a negative value but keeps its bit pattern, which the
// bit operations below rely on.
std::int64_t integer_of(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*u);
  throw builtin::TypeError("Value is not an integer");
}
}  // namespace

bool MemoryNode::has_bitdef_value(std::string_view name) const {
  return find_defined(bitdef, name) != nullptr;
}

bool MemoryNode::has_enum_value(std::string_view name) const {
  return find_defined(enum_map, name) != nullptr;
}

// Stores the enum's numeric value; an unknown name throws KeyError.
void MemoryNode::enable_enum(std::string_view name) {
  const DefinedValue* d = find_defined(enum_map, name);
  if (d == nullptr) throw builtin::KeyError(std::string(name));
  set_value(make_integer(d->value));
}

// A bit definition's value is the bit index, as gen_generic_bit_defs builds it.
void MemoryNode::enable_bit(std::string_view name, bool enable) {
  const DefinedValue* d = find_defined(bitdef, name);
  if (d == nullptr) throw builtin::KeyError(std::string(name));
  enable_bit_from_index(static_cast<int>(d->value), enable);
}

// Bounding by 64 keeps the shift defined. Example: value 0b0101 with index 1 enabled gives 0b0111
// = 7, and index 2 disabled gives 0b0001.
void MemoryNode::enable_bit_from_index(int index, bool enable) {
  if (index < 0 || static_cast<std::size_t>(index) >= bit_size() || index >= 64)
    throw builtin::ValueError(fmt::format("Bit {} lies outside node {}", index, name()));
  const std::int64_t v = integer_of(value());
  const std::uint64_t bit = std::uint64_t{1} << index;
  const std::uint64_t u = static_cast<std::uint64_t>(v);
  set_value(make_integer(static_cast<std::int64_t>(enable ? (u | bit) : (u & ~bit))));
}

// nullopt when there is no map or the stored value matches no entry.
std::optional<DefinedValue> MemoryNode::enabled_enum() const {
  if (enum_map == nullptr) return std::nullopt;
  const auto it = enum_map->find(integer_of(value()));
  if (it == enum_map->end()) return std::nullopt;
  return it->second;
}

// Lists every defined bit with its state; an index outside 0..63 is reported as off. Value 5 marks
// bits 0 and 2 as on.
std::map<std::int64_t, std::pair<DefinedValue, bool>> MemoryNode::bitdef_enabled_mapping() const {
  std::map<std::int64_t, std::pair<DefinedValue, bool>> out;
  if (bitdef == nullptr) return out;
  const auto v = static_cast<std::uint64_t>(integer_of(value()));
  for (const auto& [index, d] : *bitdef) {
    const bool set = index >= 0 && index < 64 && ((v >> index) & 1U) != 0;
    out.emplace(index, std::make_pair(d, set));
  }
  return out;
}

// ----------------------------------------------------------------------------- BlockNode

BlockNode::BlockNode(std::string name, std::size_t size, std::optional<std::string> class_name)
    : MemoryNode(std::move(name), 0, size, datamodel::block, std::move(class_name)),
      data_(size, 0) {}

// The block owns the buffer that every node below slices; the new data must match the block size
// exactly.
void BlockNode::set_data(ByteView data) {
  check_length(data.size());
  data_.assign(data.begin(), data.end());
}

// Plain blocks have no defaults; inherited_default relies on this throwing.
Bytes BlockNode::default_data() const {
  throw builtin::NotImplementedError("BlockNode does not have default_data");
}

void BlockNode::set_default_data(ByteView) {
  throw builtin::NotImplementedError("BlockNode does not have default_data");
}

// The mask must be as long as the block.
void BlockNode::set_mask(ByteView mask) {
  check_length(mask.size());
  mask_ = Bytes(mask.begin(), mask.end());
}

void BlockNode::init_mask() {
  mask_ = Bytes(size().value_or(0), 0xFF);
  // The types described the old mask: the block and every node below start as NO_MASK.
  mask_container().set_mask_type(MaskType::NO_MASK);
  for (TreeNode* n : iter_down())
    if (auto* m = dynamic_cast<MemoryNode*>(n)) m->mask_container().set_mask_type(MaskType::NO_MASK);
}

// --------------------------------------------------------------------- SettingsBlockNode

void SettingsBlockNode::set_default_data(ByteView data) {
  // Only the length is checked; these bytes are the source that nodes below slice for their
  // defaults.
  check_length(data.size());
  default_.assign(data.begin(), data.end());
}

namespace {
// Resolved relative to the block, so dotted names work; a missing node or one that is not a
// MemoryNode throws KeyError.
MemoryNode& member(const Tree& block, std::string_view name) {
  auto* n = dynamic_cast<MemoryNode*>(&block[name]);
  if (n == nullptr) throw builtin::KeyError(std::string(name));
  return *n;
}
}  // namespace

Value SettingsBlockNode::crc16() const { return crc_16_node().value(); }
MemoryNode& SettingsBlockNode::crc_16_node() const { return member(*this, SETTINGS_BLOCK_CRC_16); }
MemoryNode& SettingsBlockNode::safety_crc_node() const {
  return member(*this, SETTINGS_BLOCK_SAFETY_CRC);
}
MemoryNode& SettingsBlockNode::safety_sign_off_node() const {
  return member(*this, SETTINGS_BLOCK_SAFE_SIGN_OFF_CRC);
}

// CRC fields present in this block, in the order of ALL_SETTINGS_BLOCK_CRC.
std::vector<MemoryNode*> SettingsBlockNode::all_crc_nodes() const {
  std::vector<MemoryNode*> out;
  for (auto name : ALL_SETTINGS_BLOCK_CRC)
    if (contains(name)) out.push_back(&member(*this, name));
  return out;
}

// Restores the id field to its default bytes; a block without that field is left alone.
void SettingsBlockNode::reset_block_id() {
  if (!contains(SETTINGS_BLOCK_ID_NAME)) return;
  MemoryNode& id = member(*this, SETTINGS_BLOCK_ID_NAME);
  id.set_data(id.default_data());
}

const SettingsTree* SettingsBlockNode::settings_tree() const noexcept {
  return dynamic_cast<const SettingsTree*>(tree());
}

// A block without a safety CRC returns {0, 0} and needs no tree settings; otherwise both
// configured values are required.
std::pair<std::uint16_t, std::uint16_t> SettingsBlockNode::safety_crc_parameters() const {
  if (!has_safety_crc()) return {0, 0};
  const SettingsTree* t = settings_tree();
  if (t == nullptr || !t->SAFETY_CRC_INIT_VALUE || !t->SAFETY_CRC_XOR_VALUE)
    throw DataIntegrityError(fmt::format(
        "Block {} has a safety CRC, but no safety-CRC parameters are configured.", name()));
  return {*t->SAFETY_CRC_INIT_VALUE, *t->SAFETY_CRC_XOR_VALUE};
}

// Parameters are read first, so a missing configuration throws before mutate_crc rewrites the
// buffer in place.
void SettingsBlockNode::update_crc16() {
  const auto [init, xor_value] = safety_crc_parameters();
  util::mutate_crc(std::span<std::uint8_t>(buffer()), has_safety_crc(), init, xor_value);
}

// The id is reset before update_crc16, so the CRC pass sees the restored id bytes.
void SettingsBlockNode::legitimize() {
  (void)safety_crc_parameters();
  reset_block_id();
  update_crc16();
}

// Only safe blocks may be cleared; an unattached block writes 0.
void SettingsBlockNode::set_safety_sign_off_cleared() {
  if (!safe_block) throw RevozizException(fmt::format("Block {} is not a safe block.", name()));
  const SettingsTree* t = settings_tree();
  safety_sign_off_node().set_value(make_integer(t == nullptr ? 0 : t->SIGN_OFF_CRC_CLEARED));
}

// Compares against the same cleared value the setter writes, without checking safe_block.
bool SettingsBlockNode::is_safety_sign_off_cleared() const {
  const SettingsTree* t = settings_tree();
  const Value v = safety_sign_off_node().value();
  return v == make_integer(t == nullptr ? 0 : t->SIGN_OFF_CRC_CLEARED);
}

// ------------------------------------------------------------------------------- BitNode

BitNode::BitNode(std::string name, std::size_t addr, int bit_index)
    : MemoryNode(std::move(name), addr, std::nullopt, datamodel::bit), index_(0) {
  // Goes through the setter so the constructor enforces the same 0..7 range.
  set_bit_index(bit_index);
}

// A bit index inside one byte.
void BitNode::set_bit_index(int index) {
  if (index < 0 || index > 7) throw builtin::ValueError(fmt::format("Bit index {} outside 0..7", index));
  index_ = index;
}

// One byte holding 0 or 1; only the address is checked, since the node has no size. Byte
// 0b10100000 with index 5 gives 1.
Bytes BitNode::get_data(ByteView layer) const {
  if (addr() >= layer.size()) throw builtin::ValueError(fmt::format("Node {} lies outside its block", name()));
  return Bytes{static_cast<std::uint8_t>((layer[addr()] >> index_) & 1U)};
}

// Any nonzero byte turns the bit on; only that one bit of the target byte changes.
void BitNode::set_data(std::span<std::uint8_t> layer, ByteView data) const {
  if (addr() >= layer.size()) throw builtin::ValueError(fmt::format("Node {} lies outside its block", name()));
  const bool on = std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; });
  const auto mask = static_cast<std::uint8_t>(1U << index_);
  layer[addr()] = on ? static_cast<std::uint8_t>(layer[addr()] | mask)
                     : static_cast<std::uint8_t>(layer[addr()] & ~mask);
}

Bytes BitNode::data() const { return get_data(block().buffer()); }
void BitNode::set_data(ByteView data) { set_data(std::span<std::uint8_t>(block().buffer()), data); }

// Takes the default byte at this address from the ancestors, then extracts this node's bit.
Bytes BitNode::default_data() const {
  const Bytes byte = inherited_default(*this, 1);
  return Bytes{static_cast<std::uint8_t>((byte[0] >> index_) & 1U)};
}

// No length check here: any data with a nonzero byte sets the default bit.
void BitNode::set_default_data(ByteView data) {
  auto* b = dynamic_cast<SettingsBlockNode*>(&block());
  if (b == nullptr) throw builtin::NotImplementedError("BlockNode does not have default_data");
  Bytes def = b->default_data();
  set_data(std::span<std::uint8_t>(def), data);
  b->set_default_data(def);
}

// The stored bit as the integer 0 or 1.
Value BitNode::get_value(ByteView layer) const { return make_integer(std::int64_t{get_data(layer)[0]}); }
Value BitNode::value() const { return get_value(block().buffer()); }

// Any nonzero number sets the bit; a non-numeric value throws TypeError from to_real.
void BitNode::set_value(std::span<std::uint8_t> layer, const Value& value) const {
  const bool on = to_real(value) != 0;
  set_data(layer, Bytes{static_cast<std::uint8_t>(on ? 1 : 0)});
}

void BitNode::set_value(const Value& value) { set_value(std::span<std::uint8_t>(block().buffer()), value); }

// ----------------------------------------------------------------------------- UnionNode

MemoryNode* UnionNode::active_child() const {
  // Without a selector no member is active.
  if (selector == nullptr) return nullptr;
  const Value v = selector->value();
  std::int64_t key;
  // Integer selector values are used directly as keys.
  if (const auto* i = std::get_if<std::int64_t>(&v)) key = *i;
  else if (const auto* u = std::get_if<std::uint64_t>(&v)) {
    // A uint64 beyond the int64 range cannot be a key, so no member is active; non-integer values
    // likewise give nullptr.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return nullptr;
    key = static_cast<std::int64_t>(*u);
  } else return nullptr;
  const auto it = active_child_map.find(key);
  return it == active_child_map.end() ? nullptr : it->second;
}

// Zero or one child, which is what the active pre-order walk follows.
std::vector<TreeNode*> UnionNode::active_children() const {
  MemoryNode* c = active_child();
  if (c == nullptr) return {};
  return {c};
}

}  // namespace revoziz::datamodel
