// Builds the legacy settings tree from a settings definition map (read from JSON or
// MessagePack into the document tree).
//
// A definition is untrusted: every node must lie inside its block and every bit inside its
// node, structs may not contain themselves nor nest deeper than MAX_DEPTH, the tree may not
// exceed MAX_NODES nodes nor its unions' memberSelect lists MAX_SELECT_VALUES values, and
// every name a definition refers to must exist. Blocks stand only at the top of the tree, and
// a block or member name holds no "." or "[" and is unique among its siblings, so that every
// dotted path names one node. Any fault is an error of the library's hierarchy (KeyError for
// a missing key or name, DataInputError for an inconsistent definition) and no tree is built.
// The same holds for the memory-map definition, whose blocks are further bounded by
// MAX_MEMMAP_SIZE bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "revoziz/datamodel/schematic.hpp"
#include "revoziz/datamodel/selector_nodes.hpp"
#include "revoziz/datamodel/tree.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::datamodel {

inline constexpr std::array<std::string_view, 3> SPECIAL_OUTPUT_CLASSES = {
    "AnalogVirtualCruise", "AnalogVirtualInhibit", "AnalogVirtualReduction"};

struct FunctionBlockInfo {
  std::int64_t group_number = 0;
  std::int64_t function_index = 0;
  std::string display_name;
  friend bool operator==(const FunctionBlockInfo&, const FunctionBlockInfo&) = default;
};

class TreeFactory {
 public:
  static constexpr std::size_t MAX_DEPTH = 32;
  static constexpr std::size_t MAX_NODES = std::size_t{1} << 20;
  // Values that the memberSelect lists of all unions of one tree may expand to together.
  static constexpr std::uint64_t MAX_SELECT_VALUES = std::uint64_t{1} << 16;
  // Bytes of one memory map.
  static constexpr std::size_t MAX_MEMMAP_SIZE = std::size_t{1} << 24;

  // The safety-CRC parameters come from the bus session's deployment configuration
  // (comm::nurvbus::configure_default_safety_crc), read here; a definition's own values for
  // them are not used. With `parse_images`, every documentation text passes through
  // doc_transform with `image_folder`, and the images it names are collected in images().
  explicit TreeFactory(util::doc::Value def_settings = {}, util::doc::Value def_memmap = {},
                       bool parse_images = false, std::string image_folder = {});

  const util::doc::Value& def_settings() const noexcept { return def_settings_; }
  const util::doc::Value& def_memmap() const noexcept { return def_memmap_; }

  // Builds, keeps as tree_settings and returns the settings tree.
  SettingsTree& make_settings_tree();
  SettingsTree& tree_settings() const noexcept { return *tree_settings_; }
  std::unique_ptr<SettingsTree> take_settings_tree();

  const std::map<std::string, FunctionBlockInfo>& function_block_map() const noexcept {
    return function_block_map_;
  }
  const std::map<std::string, std::string>& output_block_map() const noexcept {
    return output_block_map_;
  }
  const std::set<std::string>& images() const noexcept { return images_; }

  // Builds, keeps as tree_memmap and returns the memory-map tree of def_memmap (memmap_factory.cpp).
  // Its enums and bit definitions also join the settings tree's tables, so build the settings
  // tree first when both are wanted.
  MemoryTree& make_memmap_tree();
  // Builds, keeps as tree_struct and returns one struct node per struct that a schematic
  // group names.
  MemoryTree& make_struct_tree();
  // After the struct tree (and the memory-map tree, when wanted): builds the schematic and
  // makes it the settings tree's. KeyError without an "outputs" entry.
  Schematic& make_schematic();
  MemoryTree& tree_memmap() const noexcept { return *tree_memmap_; }
  MemoryTree& tree_struct() const noexcept { return *tree_struct_; }
  // The last schematic made, or none.
  Schematic* schematic() const noexcept { return schematic_.get(); }
  // Tree-form memory-map path to the struct name of its group.
  const std::map<std::string, std::string>& class_map() const noexcept { return class_map_; }
  // The tree-form memory-map paths that a reference names, each starting with its block
  // ("Input", or "Debug" for the kind "D"); DataInputError when it names more than `limit`.
  static std::vector<std::string> memmap_reference_paths(const util::doc::Value& reference,
                                                         std::size_t limit = MAX_NODES);

  void reset();
  // Empties the memory-map definition and tree only.
  void reset_memmap_info();

  static DefinedValueMap make_defval_map(const util::doc::Value& entries);
  static Unit make_unit(const std::string& name, const util::doc::Value& spec);
  // `expanded` counts the values that the tree's earlier unions expanded to; the bound
  // MAX_SELECT_VALUES holds for the sum.
  static void create_active_child_map(UnionNode& node, const util::doc::Value& member_select,
                                      std::uint64_t& expanded);

 private:
  // The documentation as this factory keeps it: passed through doc_transform when images are
  // parsed, the images met collected.
  std::string transform_doc(std::string documentation);
  void make_function_block_map();
  void make_output_block_map();
  // The classes being filled, outermost first, each by its table ("structs", "unions") and
  // name: a struct and a union of one name are two classes.
  using ClassStack = std::vector<std::pair<std::string_view, std::string>>;
  void make_class_member_nodes(MemoryNode& node, const util::doc::Value* class_map,
                               ClassStack& class_stack);
  std::unique_ptr<MemoryNode> create_node(const std::string& name, std::size_t addr,
                                          std::size_t size, const Type& type,
                                          const std::optional<std::string>& class_name,
                                          const std::string* path);
  const util::doc::Value* get_class_dict(const MemoryNode& node) const;
  void add_data_from_dict(MemoryNode& node, const util::doc::Map& extra);
  void add_unit_enum_or_bitdef_data(MemoryNode& node, const util::doc::Value& names);
  const util::doc::Value& find_node_in_tree(const MemoryNode& node) const;
  void count_node();
  static std::int64_t group_number_of(const util::doc::Value& key);
  // Active-child maps of the unions made outside the settings tree; they have no selector.
  void finish_detached_unions();

  // Memory-map and struct trees (memmap_factory.cpp).
  void make_class_map();
  void make_memmap_items(MemoryNode& parent, const std::string& parent_path,
                         const util::doc::Value& items, std::size_t depth,
                         std::vector<std::pair<MemoryNode*, const util::doc::Value*>>& classed);
  std::unique_ptr<MemoryNode> make_memmap_node(
      const std::string& name, const std::string& path, std::size_t addr, std::size_t size,
      const Type& type, const util::doc::Value& item, std::size_t depth,
      std::vector<std::pair<MemoryNode*, const util::doc::Value*>>& classed);
  void attach_value_maps(MemoryNode& node, const util::doc::Value& item) const;
  void add_bitdef_children(MemoryTree& tree);

  util::doc::Value def_settings_;
  util::doc::Value def_memmap_;
  std::unique_ptr<SettingsTree> tree_settings_;
  std::shared_ptr<MemoryTree> tree_memmap_;
  std::shared_ptr<MemoryTree> tree_struct_;
  std::shared_ptr<Schematic> schematic_;
  std::map<std::string, std::string> class_map_;
  // The tree whose unit, enum and bit-definition tables the nodes being made refer to.
  MemoryTree* tables_ = nullptr;
  std::vector<UnionNode*> unions_;
  std::map<std::string, FunctionBlockInfo> function_block_map_;
  std::map<std::string, std::string> output_block_map_;
  std::set<std::string> images_;
  std::size_t node_count_ = 0;
  std::uint64_t select_values_ = 0;
  bool parse_images_ = false;
  std::string image_folder_;
};

}  // namespace revoziz::datamodel
