// The settings-tree nodes that point function blocks at values: value selectors, function
// blocks and output blocks. A selector names a value of a schematic group by (type, index);
// the group's finders turn that into nodes and values of the struct and memory-map trees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/datamodel/tree.hpp"
#include "revoziz/fw/memory_space.hpp"

namespace revoziz::datamodel {

class ValueSelectGroup;

// The type, byte size and inversion a selector names.
struct TypeProperties {
  const Type* type = &type_undefined;  // never null; a FalseType when no usable type
  std::optional<std::size_t> size;
  bool inverted = false;
};

class AbstractSelectorNode : public MemoryNode {
 public:
  using MemoryNode::MemoryNode;

  virtual std::int64_t group_number() const = 0;
  virtual MemoryNode& type_node() const = 0;
  virtual std::int64_t index_value() const = 0;
  virtual bool is_dynamic() const = 0;
  // The flag's type; a FalseType when the flag is disabled or undefined.
  virtual const Type& type_object() const { return flag_to_type(type_flag()); }
  virtual bool type_inverted() const { return is_type_inverted(type_flag()); }
  // The value held by the type node.
  std::int64_t type_flag() const;

  TypeProperties get_type_properties() const;
  // The schematic's group of the group number; UNDEFINED_VALUE_SELECT_GROUP when the tree has
  // no schematic or the schematic no such group.
  const ValueSelectGroup& group() const;
  // True when the group or the type is not usable; otherwise whether the value starts inside
  // the group's struct.
  bool is_inside_struct() const;
  // Each none when the group or the type is not usable or the value lies outside the struct.
  std::optional<Value> memmap_value() const;
  std::optional<Value> memmap_data() const;
  std::optional<fw::MemorySpace> memmap_memory_space() const;
  MemoryNode* memmap_node() const;
  MemoryNode* struct_node() const;

 private:
  // The group and properties when both are usable and the value lies inside the struct.
  bool resolvable(const ValueSelectGroup*& group, TypeProperties& props) const;
};

// A 4-byte struct of class "ValueSelector" with members "group", "flagsAndType" and "index".
class ValueSelectorNode : public AbstractSelectorNode {
 public:
  static constexpr std::string_view CLASS_NAME = "ValueSelector";
  ValueSelectorNode(std::string name, std::size_t addr);

  std::int64_t group_number() const override;
  MemoryNode& type_node() const override;
  std::int64_t index_value() const override;
  bool is_dynamic() const override { return true; }
  // Both the group and the type are usable.
  bool is_active() const;

  // Points the selector at a node of the group's struct; nothing is written when any of the
  // three values does not fit its member.
  void set_struct_node(const ValueSelectGroup& group, const MemoryNode& node);
  // None unless active; else the nodes of the group's struct whose bit ranges overlap the
  // selected one, parents before children.
  std::optional<std::vector<MemoryNode*>> colliding_struct_nodes() const;
};

// A function block of the schematic; dynamic when it has a member "destIndex".
class FunctionBlockNode : public AbstractSelectorNode {
 public:
  FunctionBlockNode(std::string name, std::size_t addr, std::size_t size, const Type& type,
                    std::optional<std::string> class_name, std::int64_t group_number,
                    std::int64_t function_index, std::string display_name);

  std::int64_t group_number() const override { return group_; }
  std::int64_t function_index() const noexcept { return function_index_; }
  // "destType" / "destIndex"; RevozizException for a static block.
  MemoryNode& type_node() const override;
  MemoryNode& index_node() const;
  // "destIndex" when dynamic, else the function index.
  std::int64_t index_value() const override;
  bool is_dynamic() const override { return contains("destIndex"); }
  // The first of "funcSelect" and "logicFunction" that exists, or none.
  MemoryNode* func_select_node() const;
  std::optional<std::string> func_select_name() const;
  std::string display_name() const override {
    return display_name_.empty() ? name() : display_name_;
  }

 private:
  std::int64_t group_;
  std::int64_t function_index_;
  std::string display_name_;
};

enum class OutputTypes { NORMAL = 1, SPECIAL = 2 };

class OutputBlockNode : public MemoryNode {
 public:
  OutputBlockNode(std::string name, std::size_t addr, std::size_t size, const Type& type,
                  std::optional<std::string> class_name, std::string output_name = {},
                  OutputTypes kind = OutputTypes::NORMAL);

  const std::string& output_name() const noexcept { return output_name_; }
  void set_output_name(std::string name) { output_name_ = std::move(name); }
  OutputTypes kind() const noexcept { return kind_; }
  std::string display_name() const override {
    return output_name_.empty() ? name() : output_name_;
  }

 private:
  std::string output_name_;
  OutputTypes kind_;
};

// The value selectors among the active descendants of a node, in pre-order.
std::vector<ValueSelectorNode*> active_value_selectors_below(const TreeNode& node);

}  // namespace revoziz::datamodel
