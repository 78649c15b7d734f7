/*
 * Defines the value-select groups of a schematic and the registry that owns them. index_value
 * turns a node's bit address into an index relative to the group's struct.
 * get_active_settings_nodes maps an index and a type onto the run of settings nodes whose outputs
 * that value covers. Schematic keeps each added group alive in owned_ and files a pointer to it
 * under its number in groups.
 */
#include "revoziz/datamodel/schematic.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

namespace {

// Floor division, as bit offsets below the struct divide downward.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // C++ division truncates toward zero, so -5 / 8 gives 0; the correction gives -1, which puts a
  // node just below the struct at index -1.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

const FalseValueSelectGroup UNDEFINED_VALUE_SELECT_GROUP{"Undefined", std::nullopt};
const FalseValueSelectGroup DISABLED_VALUE_SELECT_GROUP{"Disabled", 0};
const FalseValueSelectGroup DUMMY_VALUE_SELECT_GROUP{"Dummy", 255};

ValueSelectGroup::ValueSelectGroup(std::string name_, GROUP_TYPE type_,
                                   std::optional<std::int64_t> number_, std::string description_,
                                   std::string documentation_, MemoryNode* memmap_node_,
                                   MemoryNode* struct_node_)
    : name(std::move(name_)),
      type(type_),
      number(number_),
      description(std::move(description_)),
      documentation(std::move(documentation_)),
      memmap_node(memmap_node_),
      struct_node(struct_node_),
      memmap_finder(memmap_node_),
      struct_finder(struct_node_) {}

std::int64_t ValueSelectGroup::index_value(const MemoryNode& node) const {
  if (struct_node == nullptr)
    throw builtin::ValueError(fmt::format("The group {} has no struct.", name));
  const auto bits = node.type().bit_size();
  if (!bits || *bits <= 0)
    throw builtin::ValueError(
        fmt::format("A {} node has no bit size to index by: {}", node.type().name(), node.path()));
  // A 16-bit node at bit address 48, in a struct at bit 16, has index (48 - 16) / 16 = 2.
  return floor_div(node.bit_addr() - struct_node->bit_addr(), *bits);
}

std::vector<MemoryNode*> ValueSelectGroup::get_active_settings_nodes(std::int64_t index,
                                                                     const Type* type) const {
  std::int64_t output_bits = 0;
  // An explicit output size in bytes wins if it times 8 fits in int64; otherwise the output type's
  // bit size is used.
  if (output_node_size && *output_node_size > 0 &&
      *output_node_size <= static_cast<std::size_t>(INT64_MAX / 8))
    output_bits = static_cast<std::int64_t>(*output_node_size) * 8;
  else if (output_node_type != nullptr && output_node_type->bit_size())
    output_bits = *output_node_type->bit_size();
  // No usable output width, no type, a type that tests false, or a negative index all give an
  // empty list.
  if (output_bits <= 0 || type == nullptr || !*type || index < 0) return {};
  const auto type_bits_opt = type->bit_size();
  if (!type_bits_opt || *type_bits_opt <= 0) return {};
  const std::int64_t type_bits = *type_bits_opt;
  // This guards the product type_bits * index against overflow.
  if (index > INT64_MAX / type_bits) return {};
  const std::int64_t count = (type_bits + output_bits - 1) / output_bits;
  // A 32-bit type at index 3 with 8-bit outputs gives count 4 and first 96 / 8 = 12, so nodes 12
  // to 15; a 16-bit type at index 1 with 32-bit outputs gives count 1 and first 0.
  const std::int64_t first = type_bits * index / output_bits;
  const auto n = static_cast<std::int64_t>(settings_nodes.size());
  // A first index past the list gives an empty range, and the end never passes the list.
  const std::int64_t begin = std::min(first, n), end = begin + std::min(count, n - begin);
  return {settings_nodes.begin() + begin, settings_nodes.begin() + end};
}

Schematic::Schematic(std::shared_ptr<MemoryTree> struct_tree, std::shared_ptr<MemoryTree> memmap_tree)
    : struct_tree_(std::move(struct_tree)), memmap_tree_(std::move(memmap_tree)) {}

const ValueSelectGroup& Schematic::group(std::int64_t number) const {
  const auto it = groups.find(number);
  return it == groups.end() ? UNDEFINED_VALUE_SELECT_GROUP : *it->second;
}

ValueSelectGroup& Schematic::add_group(std::unique_ptr<ValueSelectGroup> group) {
  // A group without a number cannot be filed.
  if (!group->number) throw builtin::ValueError("A schematic group needs a number.");
  ValueSelectGroup& g = *group;
  owned_.push_back(std::move(group));
  // A later group with the same number replaces the map entry, while the earlier one stays in
  // owned_, so references to it remain valid.
  groups.insert_or_assign(*g.number, &g);
  return g;
}

}  // namespace revoziz::datamodel
