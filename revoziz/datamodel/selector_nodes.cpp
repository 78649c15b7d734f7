#include "revoziz/datamodel/selector_nodes.hpp"

#include <array>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

namespace {

// Flags 1..11, and the same types inverted at 129..139.
const std::array<const Type*, 11>& flag_types() {
  static const std::array<const Type*, 11> types{&u8,  &i8,  &u16,    &i16,    &u32,   &i32,
                                                 &i4,  &bit, &fp1616, &fp0824, &fp0412};
  return types;
}

MemoryNode& member(const Tree& node, std::string_view name) {
  auto* n = dynamic_cast<MemoryNode*>(&node[name]);
  if (n == nullptr) throw builtin::KeyError(std::string(name));
  return *n;
}

std::int64_t integer_value(const MemoryNode& n) {
  const Value v = n.value();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*u);
  throw builtin::TypeError("Selector member " + n.name() + " is not an integer");
}

}  // namespace

const Type* flag_to_type(std::uint8_t flag) noexcept {
  const unsigned base = flag & 0x7FU;
  if (base >= 1 && base <= 11) return flag_types()[base - 1];
  return nullptr;
}

bool is_flag_disabled(std::uint8_t flag) noexcept { return flag == 0 || flag == 128; }

std::uint8_t AbstractSelectorNode::type_flag() const {
  return static_cast<std::uint8_t>(integer_value(type_node()));
}

ValueSelectorNode::ValueSelectorNode(std::string name, std::size_t addr)
    : AbstractSelectorNode(std::move(name), addr, 4, struct_, std::string(CLASS_NAME)) {}

std::int64_t ValueSelectorNode::group_number() const { return integer_value(member(*this, "group")); }
MemoryNode& ValueSelectorNode::type_node() const { return member(*this, "flagsAndType"); }
std::int64_t ValueSelectorNode::index_value() const { return integer_value(member(*this, "index")); }

FunctionBlockNode::FunctionBlockNode(std::string name, std::size_t addr, std::size_t size,
                                     const Type& type, std::optional<std::string> class_name,
                                     std::int64_t group_number, std::int64_t function_index,
                                     std::string display_name)
    : AbstractSelectorNode(std::move(name), addr, size, type, std::move(class_name)),
      group_(group_number),
      function_index_(function_index),
      display_name_(std::move(display_name)) {}

MemoryNode& FunctionBlockNode::type_node() const {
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

}  // namespace revoziz::datamodel
