/*
 * Resolves what settings-tree selectors point at. A selector supplies a group number, a type flag
 * (or, when static, its group's output type) and an index. get_type_properties turns these into
 * type, byte size and inversion. resolvable then lets the memmap and struct lookups through only
 * for a usable group and type whose index starts inside the group's struct. ValueSelectorNode
 * reads and rewrites its three members by name, while a FunctionBlockNode without "destIndex"
 * keeps a fixed index.
 */
#include "revoziz/datamodel/selector_nodes.hpp"

#include <climits>
#include <cstdint>

#include "revoziz/datamodel/schematic.hpp"
#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

namespace {

// Insists on a MemoryNode child; KeyError when the child found by that name is of another kind.
MemoryNode& member(const Tree& node, std::string_view name) {
  auto* n = dynamic_cast<MemoryNode*>(&node[name]);
  if (n == nullptr) throw builtin::KeyError(std::string(name));
  return *n;
}

// Either integer alternative of Value is accepted, an unsigned one converted to int64; any other
// alternative gives TypeError naming the member.
std::int64_t integer_value(const MemoryNode& n) {
  const Value v = n.value();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*u);
  throw builtin::TypeError("Selector member " + n.name() + " is not an integer");
}

// The bits of one value: the type's bit size, else its byte size x 8; none when neither.
std::optional<std::int64_t> value_bits(const TypeProperties& p) {
  // A positive bit size wins over the byte size, so a bit field is measured exactly. Example: no
  // bit size and a byte size of 2 gives 16. Capping the byte size at INT32_MAX keeps the product
  // far inside int64.
  if (const auto bits = p.type->bit_size(); bits && *bits > 0) return *bits;
  if (p.size && *p.size > 0 && *p.size <= static_cast<std::size_t>(INT32_MAX))
    return static_cast<std::int64_t>(*p.size) * 8;
  return std::nullopt;
}

}  // namespace

std::int64_t AbstractSelectorNode::type_flag() const { return integer_value(type_node()); }

// Dynamic selectors take type and inversion from the flag, with the size falling back to the
// group's output size when absent or 0 and the group is usable. Static ones keep type_undefined
// unless the group has an output type, and always take the group's output size.
TypeProperties AbstractSelectorNode::get_type_properties() const {
  TypeProperties p;
  const ValueSelectGroup& g = group();
  if (is_dynamic()) {
    const std::int64_t flag = type_flag();
    p.type = &flag_to_type(flag);
    if (*p.type) {
      p.size = p.type->size();
      p.inverted = is_type_inverted(flag);
    }
    if ((!p.size || *p.size == 0) && g) p.size = g.output_node_size;
  } else {
    if (g.output_node_type != nullptr) p.type = g.output_node_type;
    p.size = g.output_node_size;
  }
  return p;
}

const ValueSelectGroup& AbstractSelectorNode::group() const {
  const Schematic* s = schematic();
  // Returning the shared undefined group by reference lets callers test its truth value instead of
  // a pointer.
  if (s == nullptr) return UNDEFINED_VALUE_SELECT_GROUP;
  return s->group(group_number());
}

namespace {
// Whether the value at the index starts inside the group's struct.
bool starts_inside(const ValueSelectGroup& g, const TypeProperties& p, std::int64_t index) {
  const auto bits = value_bits(p);
  if (!bits || g.struct_node == nullptr) return false;
  // A negative index is outside, and the bound keeps bits x index from overflowing. Example: 16
  // bits at index 3 start at bit 48, inside a struct of more than 48 bits; only the start is
  // tested.
  if (index < 0 || index > INT64_MAX / *bits) return false;
  return static_cast<std::uint64_t>(*bits * index) < g.struct_node->bit_size();
}
}  // namespace

bool AbstractSelectorNode::is_inside_struct() const {
  const ValueSelectGroup& g = group();
  const TypeProperties p = get_type_properties();
  // Unlike resolvable, an unusable group or type counts as inside, so only a usable selector can
  // be reported outside.
  if (!g || !*p.type) return true;
  return starts_inside(g, p, index_value());
}

// The one gate of the five memmap and struct accessors; props is always filled, group_out only on
// success.
bool AbstractSelectorNode::resolvable(const ValueSelectGroup*& group_out,
                                      TypeProperties& props) const {
  const ValueSelectGroup& g = group();
  props = get_type_properties();
  if (!g || !*props.type || !starts_inside(g, props, index_value())) return false;
  group_out = &g;
  return true;
}

std::optional<Value> AbstractSelectorNode::memmap_value() const {
  const ValueSelectGroup* g = nullptr;
  TypeProperties p;
  if (!resolvable(g, p)) return std::nullopt;
  // The index is read again from the node; only the value and data lookups take the inversion.
  return g->memmap_finder.get_value(*p.type, index_value(), p.size, p.inverted);
}

std::optional<Value> AbstractSelectorNode::memmap_data() const {
  const ValueSelectGroup* g = nullptr;
  TypeProperties p;
  if (!resolvable(g, p)) return std::nullopt;
  return g->memmap_finder.get_data(*p.type, index_value(), p.size, p.inverted);
}

std::optional<fw::MemorySpace> AbstractSelectorNode::memmap_memory_space() const {
  const ValueSelectGroup* g = nullptr;
  TypeProperties p;
  if (!resolvable(g, p)) return std::nullopt;
  return g->memmap_finder.get_memory_space(*p.type, index_value(), p.size);
}

MemoryNode* AbstractSelectorNode::memmap_node() const {
  const ValueSelectGroup* g = nullptr;
  TypeProperties p;
  if (!resolvable(g, p)) return nullptr;
  return g->memmap_finder.get_node(*p.type, index_value(), p.size);
}

MemoryNode* AbstractSelectorNode::struct_node() const {
  const ValueSelectGroup* g = nullptr;
  TypeProperties p;
  if (!resolvable(g, p)) return nullptr;
  // The only lookup through the struct finder; the others use the memmap finder.
  return g->struct_finder.get_node(*p.type, index_value(), p.size);
}

ValueSelectorNode::ValueSelectorNode(std::string name, std::size_t addr)
    : AbstractSelectorNode(std::move(name), addr, 4, struct_, std::string(CLASS_NAME)) {}

std::int64_t ValueSelectorNode::group_number() const { return integer_value(member(*this, "group")); }
MemoryNode& ValueSelectorNode::type_node() const { return member(*this, "flagsAndType"); }
std::int64_t ValueSelectorNode::index_value() const { return integer_value(member(*this, "index")); }

// Reads the flag through type_object, so an error reading flagsAndType propagates instead of
// giving false.
bool ValueSelectorNode::is_active() const { return group() && type_object(); }

void ValueSelectorNode::set_struct_node(const ValueSelectGroup& group, const MemoryNode& node) {
  if (!group.number) throw builtin::ValueError("The group " + group.name + " has no number.");
  const Value number = make_integer(*group.number);
  const Value index = make_integer(group.index_value(node));
  const Value flag = make_integer(std::int64_t{type_to_flag(node.type())});
  // All three members are fetched before any write, so a missing one throws KeyError with the node
  // unchanged.
  MemoryNode& group_member = member(*this, "group");
  MemoryNode& index_member = member(*this, "index");
  MemoryNode& flag_member = type_node();
  // Packing checks each value against its member before any byte changes.
  (void)group_member.type().pack(number);
  (void)index_member.type().pack(index);
  (void)flag_member.type().pack(flag);
  group_member.set_value(number);
  index_member.set_value(index);
  flag_member.set_value(flag);
}

// An active selector whose struct, bit size or index is unusable yields an empty list rather than
// none.
std::optional<std::vector<MemoryNode*>> ValueSelectorNode::colliding_struct_nodes() const {
  if (!is_active()) return std::nullopt;
  std::vector<MemoryNode*> out;
  const ValueSelectGroup& g = group();
  const auto bits = value_bits(get_type_properties());
  const std::int64_t index = index_value();
  if (g.struct_node == nullptr || !bits || index < 0 || index > INT64_MAX / *bits - 1) return out;
  // Bit addresses count from the struct's own, which is 0 in the struct tree.
  const std::int64_t first = g.struct_node->bit_addr() + *bits * index, last = first + *bits;
  // Half-open ranges: 8 bits at index 2 of a struct at bit 0 give [16, 24); a node at bits 20 to
  // 27 overlaps, one starting at 24 does not.
  const auto overlaps = [&](const MemoryNode& n) {
    const auto size = static_cast<std::int64_t>(n.bit_size());
    return n.bit_addr() < last && first < n.bit_addr() + size;
  };
  // Depth-first from the struct itself, listed too when it overlaps; reversed pushes pop children
  // in order, giving pre-order. Children of a non-overlapping node are never visited.
  std::vector<MemoryNode*> pending{g.struct_node};
  while (!pending.empty()) {
    MemoryNode* n = pending.back();
    pending.pop_back();
    if (!overlaps(*n)) continue;
    out.push_back(n);
    const auto children = n->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (auto* m = dynamic_cast<MemoryNode*>(*it)) pending.push_back(m);
  }
  return out;
}

FunctionBlockNode::FunctionBlockNode(std::string name, std::size_t addr, std::size_t size,
                                     const Type& type, std::optional<std::string> class_name,
                                     std::int64_t group_number, std::int64_t function_index,
                                     std::string display_name)
    : AbstractSelectorNode(std::move(name), addr, size, type, std::move(class_name)),
      group_(group_number),
      function_index_(function_index),
      display_name_(std::move(display_name)) {}

MemoryNode& FunctionBlockNode::type_node() const {
  // Static blocks have no type member; their type comes from the group in get_type_properties.
  if (!is_dynamic()) throw RevozizException("Only available for dynamic FunctionBlockNodes");
  return member(*this, "destType");
}

MemoryNode& FunctionBlockNode::index_node() const {
  if (!is_dynamic()) throw RevozizException("Only available for dynamic FunctionBlockNodes");
  return member(*this, "destIndex");
}

std::int64_t FunctionBlockNode::index_value() const {
  return is_dynamic() ? integer_value(index_node()) : function_index_;
}

// The first name present wins, so a block holding both yields funcSelect.
MemoryNode* FunctionBlockNode::func_select_node() const {
  for (std::string_view name : {"funcSelect", "logicFunction"})
    if (contains(name)) return &member(*this, name);
  return nullptr;
}

std::optional<std::string> FunctionBlockNode::func_select_name() const {
  MemoryNode* n = func_select_node();
  if (n == nullptr) return std::nullopt;
  const auto d = n->enabled_enum();
  if (!d) return std::nullopt;
  return d->name;
}

OutputBlockNode::OutputBlockNode(std::string name, std::size_t addr, std::size_t size,
                                 const Type& type, std::optional<std::string> class_name,
                                 std::string output_name, OutputTypes kind)
    : MemoryNode(std::move(name), addr, size, type, std::move(class_name)),
      output_name_(std::move(output_name)),
      kind_(kind) {}

// Order and which nodes count as active follow iter_down_active_children; other node kinds are
// dropped.
std::vector<ValueSelectorNode*> active_value_selectors_below(const TreeNode& node) {
  std::vector<ValueSelectorNode*> out;
  for (TreeNode* n : node.iter_down_active_children())
    if (auto* vs = dynamic_cast<ValueSelectorNode*>(n)) out.push_back(vs);
  return out;
}

}  // namespace revoziz::datamodel
