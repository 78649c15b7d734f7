// The settings-tree nodes that point function blocks at values: value selectors, function
// blocks and output blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "revoziz/datamodel/tree.hpp"

namespace revoziz::datamodel {

// The value type of a selector's one-byte flag: none for the disabled flags (0, 128) and the
// undefined ones. A flag above 127 marks the value as inverted.
const Type* flag_to_type(std::uint8_t flag) noexcept;
bool is_flag_disabled(std::uint8_t flag) noexcept;
inline bool is_type_inverted(std::uint8_t flag) noexcept { return flag > 127; }

class AbstractSelectorNode : public MemoryNode {
 public:
  using MemoryNode::MemoryNode;

  virtual std::int64_t group_number() const = 0;
  virtual MemoryNode& type_node() const = 0;
  virtual std::int64_t index_value() const = 0;
  virtual bool is_dynamic() const = 0;
  // The type flag held by the type node.
  std::uint8_t type_flag() const;
  // The flag's type; none when disabled or undefined.
  const Type* type_object() const { return flag_to_type(type_flag()); }
  bool type_inverted() const { return is_type_inverted(type_flag()); }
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
  std::string display_name() const override { return display_name_; }

 private:
  std::int64_t group_;
  std::int64_t function_index_;
  std::string display_name_;
};

enum class OutputTypes { NORMAL = 1, SPECIAL = 2 };

class OutputBlockNode : public MemoryNode {
 public:
  OutputBlockNode(std::string name, std::size_t addr, std::size_t size, const Type& type,
                  std::optional<std::string> class_name, std::string output_name,
                  OutputTypes kind = OutputTypes::NORMAL);

  const std::string& output_name() const noexcept { return output_name_; }
  OutputTypes kind() const noexcept { return kind_; }
  std::string display_name() const override {
    return output_name_.empty() ? name() : output_name_;
  }

 private:
  std::string output_name_;
  OutputTypes kind_;
};

}  // namespace revoziz::datamodel
