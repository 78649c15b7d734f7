// The schematic of a settings tree: value-select groups (inputs, functions and outputs that a
// selector may point at), each with its struct in the struct tree, its live struct in the
// memory-map tree and the settings nodes that configure its outputs.
//
// A schematic shares ownership of the struct and memory-map trees its groups point into, so
// those nodes live as long as the schematic; the settings nodes belong to the settings tree
// that holds the schematic.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/datamodel/node_finder.hpp"
#include "revoziz/datamodel/tree.hpp"

namespace revoziz::datamodel {

enum class GROUP_TYPE { INPUT = 0, FUNCTION = 1, OUTPUT = 2, FALSE = 3 };

class ValueSelectGroup {
 public:
  ValueSelectGroup(std::string name, GROUP_TYPE type, std::optional<std::int64_t> number,
                   std::string description = {}, std::string documentation = {},
                   MemoryNode* memmap_node = nullptr, MemoryNode* struct_node = nullptr);
  ValueSelectGroup(const ValueSelectGroup&) = delete;
  ValueSelectGroup& operator=(const ValueSelectGroup&) = delete;
  virtual ~ValueSelectGroup() = default;

  // False for the FalseValueSelectGroups: a group a selector can really use is true.
  virtual explicit operator bool() const noexcept { return true; }

  std::string name;
  GROUP_TYPE type;
  std::optional<std::int64_t> number;
  std::string description;
  std::string documentation;
  MemoryNode* memmap_node;  // the live struct in the memory-map tree, or none
  MemoryNode* struct_node;  // the struct in the struct tree
  NodeFinder memmap_finder;
  NodeFinder struct_finder;
  const Type* output_node_type = nullptr;
  std::optional<std::size_t> output_node_size;
  std::vector<MemoryNode*> settings_nodes;

  // The index of a node of this group's struct as a value of the node's own type: its bit
  // offset from the struct divided by the type's bit size (floor). ValueError for a type
  // without a bit size (a struct) or a group without a struct.
  std::int64_t index_value(const MemoryNode& node) const;
  // The settings nodes that configure the value (type, index): as many as the type's bits
  // fill outputs, from the output holding the value's first bit; clamped to the list.
  std::vector<MemoryNode*> get_active_settings_nodes(std::int64_t index, const Type* type) const;
};

class FalseValueSelectGroup : public ValueSelectGroup {
 public:
  FalseValueSelectGroup(std::string name, std::optional<std::int64_t> number)
      : ValueSelectGroup(std::move(name), GROUP_TYPE::FALSE, number) {}
  explicit operator bool() const noexcept override { return false; }
};

extern const FalseValueSelectGroup UNDEFINED_VALUE_SELECT_GROUP;  // "Undefined", no number
extern const FalseValueSelectGroup DISABLED_VALUE_SELECT_GROUP;   // "Disabled", 0
extern const FalseValueSelectGroup DUMMY_VALUE_SELECT_GROUP;      // "Dummy", 255

struct OutputGroup {
  std::string name;
  std::vector<MemoryNode*> settings_nodes;
  GROUP_TYPE type = GROUP_TYPE::OUTPUT;
};

class Schematic {
 public:
  Schematic(std::shared_ptr<MemoryTree> struct_tree, std::shared_ptr<MemoryTree> memmap_tree);
  Schematic(const Schematic&) = delete;
  Schematic& operator=(const Schematic&) = delete;

  // Number to group, ascending.
  std::map<std::int64_t, const ValueSelectGroup*> groups;
  // Number to the group's name, number and description, for display.
  DefinedValueMap defval_map;
  std::vector<OutputGroup> groups_output;

  // The group of that number, or UNDEFINED_VALUE_SELECT_GROUP.
  const ValueSelectGroup& group(std::int64_t number) const;
  // Keeps a group made for this schematic and files it under its number.
  ValueSelectGroup& add_group(std::unique_ptr<ValueSelectGroup> group);

  const MemoryTree* struct_tree() const noexcept { return struct_tree_.get(); }
  const MemoryTree* memmap_tree() const noexcept { return memmap_tree_.get(); }

 private:
  std::shared_ptr<MemoryTree> struct_tree_;
  std::shared_ptr<MemoryTree> memmap_tree_;
  std::vector<std::unique_ptr<ValueSelectGroup>> owned_;
};

}  // namespace revoziz::datamodel
