// The legacy settings tree: blocks that own bytes, and named nodes below them that are views
// onto byte ranges of their block.
//
// Ownership: a `Tree` owns its top-level nodes and every node owns its children through
// std::unique_ptr. The parent and tree links are plain non-owning pointers back up the same
// structure; a node never outlives its owner, so a link can never dangle. Trees and nodes are
// neither copyable nor movable, since children point back at them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "revoziz/datamodel/types.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::datamodel {

// Short form (Block.levels[2].max) to tree form (Block.levels.levels[2].max); apply once.
std::string fix_path(std::string_view path);
// Tree form back to the short form.
std::string unfix_array_path(std::string_view path);

struct DefinedValue {
  std::string name;
  std::int64_t value = 0;
  std::string description;
  friend bool operator==(const DefinedValue&, const DefinedValue&) = default;
};
using DefinedValueMap = std::map<std::int64_t, DefinedValue>;

enum class DisplayType { HEX = 1, ZORVAN_RX = 2 };
// "hex" and "ZV-RX"; none for any other text.
std::optional<DisplayType> display_type_from_string(std::string_view text) noexcept;

// A physical unit: converted = raw x multiplier + offset.
class Unit {
 public:
  // A multiplier of 0 cannot be converted back and is refused (ValueError).
  Unit(std::string name, bool integer_kind, std::string symbol, double multiplier, double offset);

  const std::string& name() const noexcept { return name_; }
  // The converted kind: integer (truncating toward zero) or real.
  bool integer_kind() const noexcept { return integer_; }
  const std::string& symbol() const noexcept { return symbol_; }
  double multiplier() const noexcept { return multiplier_; }
  double offset() const noexcept { return offset_; }

  Value convert_to(const Value& raw) const;
  // Truncated toward zero; ValueError when the result lies outside the int64 range.
  std::int64_t convert_from(const Value& value) const;
  // The value, one space, the symbol.
  std::string render(const Value& value) const;

 private:
  std::string name_;
  bool integer_;
  std::string symbol_;
  double multiplier_;
  double offset_;
};

// A number of a Value as a real; TypeError for a value that is not a number.
double to_real(const Value& v);
// Whether a value lies, ends included, in at least one range.
bool is_value_in_ranges(const Value& value, const std::vector<Range>& ranges);
// Bits 0..n-1, each named and described "bit <i>".
DefinedValueMap gen_generic_bit_defs(std::size_t n);

inline constexpr std::string_view SETTINGS_BLOCK_CRC_16 = "crc16";
inline constexpr std::string_view SETTINGS_BLOCK_SAFETY_CRC = "_safetyCRC";
inline constexpr std::string_view SETTINGS_BLOCK_SAFE_SIGN_OFF_CRC = "_safeSignOffCRC";
inline constexpr std::string_view SETTINGS_BLOCK_ID_NAME = "settingDataId";
inline constexpr std::array<std::string_view, 3> ALL_SETTINGS_BLOCK_CRC = {
    SETTINGS_BLOCK_SAFE_SIGN_OFF_CRC, SETTINGS_BLOCK_CRC_16, SETTINGS_BLOCK_SAFETY_CRC};

class TreeNode;
class MemoryNode;
class BlockNode;
class TreeSelectionContainer;
class NodeSelection;
class TreeExtension;
class Schematic;

using NodePredicate = std::function<bool(const TreeNode&)>;

class Tree {
 public:
  Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  virtual ~Tree();

  // Made by init_extension (extension.hpp); none before.
  std::unique_ptr<TreeExtension> extension;
  // Made by init_selection (selection.hpp); none before.
  TreeSelectionContainer* selection_container() const noexcept { return selection_.get(); }

  std::size_t size() const noexcept { return children_.size(); }
  bool is_empty() const noexcept { return children_.empty(); }
  explicit operator bool() const noexcept { return !children_.empty(); }
  // Negative positions count from the end; IndexError outside.
  TreeNode& operator[](std::ptrdiff_t position) const;
  // A direct child by name, or a dotted path from here down; KeyError for an unknown name.
  TreeNode& operator[](std::string_view path) const;
  TreeNode* find(std::string_view path) const noexcept;
  bool contains(std::string_view name) const noexcept { return names_.count(std::string(name)) != 0; }
  bool has_path(std::string_view path) const noexcept { return find(path) != nullptr; }
  std::vector<std::string> names() const;

  std::vector<TreeNode*> children() const;
  virtual std::vector<TreeNode*> active_children() const { return children(); }
  // KeyError / ValueError when not a child.
  std::size_t index(std::string_view name) const;
  std::size_t index(const TreeNode& child) const;

  // Replaces the children and points their links here; the old children are destroyed.
  void set_children(std::vector<std::unique_ptr<TreeNode>> children);

  // Depth-first walks of the descendants (not this node).
  std::vector<TreeNode*> iter_down() const;
  std::vector<TreeNode*> iter_down_post_order() const;
  std::vector<TreeNode*> iter_leafs() const;
  std::vector<TreeNode*> iter_down_active_children() const;
  // Each node along a dotted path, top first; KeyError for an unknown name.
  std::vector<TreeNode*> iter_path_nodes(std::string_view path) const;

 protected:
  virtual void adopt(TreeNode& child);

 private:
  friend TreeSelectionContainer& init_selection(Tree& tree);
  // Declared before the children, so that it outlives their selection records.
  std::unique_ptr<TreeSelectionContainer> selection_;
  std::vector<std::unique_ptr<TreeNode>> children_;
  std::unordered_map<std::string, std::size_t> names_;
};

class TreeNode : public Tree {
 public:
  explicit TreeNode(std::string name);
  ~TreeNode() override;

  const std::string& name() const noexcept { return name_; }
  TreeNode* parent() const noexcept { return parent_; }
  // The holding tree, reached through the top-level node; none while detached.
  Tree* tree() const noexcept;
  // The top-level node above (this node itself at the top).
  const TreeNode& root() const noexcept;
  std::vector<TreeNode*> siblings() const;
  bool is_leaf() const noexcept { return is_empty(); }
  bool is_root() const noexcept { return parent_ == nullptr; }
  std::size_t row() const;
  std::string path() const;
  std::size_t depth() const noexcept;
  std::vector<TreeNode*> iter_up() const;
  // RevozizException "Not a parent of this node." when `ancestor` is not above this node.
  std::string relative_path(const TreeNode& ancestor) const;
  virtual std::string display_name() const { return name_; }
  // This node's record in its tree's selection container; none before init_selection.
  NodeSelection* selection() const noexcept { return selection_record_.get(); }

  // This node, then its descendants.
  std::vector<TreeNode*> iter_nodes();
  // The topmost nodes (this one or below) for which the predicate holds.
  std::vector<TreeNode*> iter_nodes_to_callback(const NodePredicate& predicate);
  // This node and its subtree while the filter holds; a failing node prunes its subtree.
  std::vector<TreeNode*> iter_nodes_with_filter(const NodePredicate& filter);

  // Nodes are equal when their paths are, across trees too.
  friend bool operator==(const TreeNode& a, const TreeNode& b) { return a.path() == b.path(); }

 protected:
  void adopt(TreeNode& child) override;

 private:
  friend class Tree;
  friend class TreeSelectionContainer;
  std::string name_;
  TreeNode* parent_ = nullptr;
  Tree* tree_ = nullptr;
  std::unique_ptr<NodeSelection> selection_record_;
};

class MemoryTree : public Tree {
 public:
  std::string sha1;
  std::map<std::string, Unit> units;
  std::map<std::string, DefinedValueMap> enums;
  std::map<std::string, DefinedValueMap> bitdefs;
  // Made by the tree factory (schematic.hpp); shared with the factory that built it.
  std::shared_ptr<Schematic> schematic;

  // The top-level blocks, in order.
  std::vector<BlockNode*> blocks() const;
  // The data of every top-level block, in order.
  std::vector<Bytes> data() const;
  // Assigns to the blocks in order; surplus entries on either side are ignored.
  void set_data(const std::vector<Bytes>& data);
  std::vector<TreeNode*> iter_active_nodes() const { return iter_down_active_children(); }
  // Path to (this tree's data, the other's) for every node whose data differ.
  std::map<std::string, std::pair<Bytes, Bytes>> get_diff_data_paths(const MemoryTree& other) const;
  // Every block's mask to all 0xFF, and every node's mask type to NO_MASK.
  void init_mask();
  void update_all_mask_types();

  // Data layers of every block (data_layers.cpp). Each checks every block before it changes
  // one, so a failure leaves all blocks as they were.
  // A layer added to every block; its index, which is the same in every block (ValueError
  // when the blocks' freed slots differ, IndexError for a tree without blocks).
  std::size_t add_data_layer();
  // Block position to data; IndexError for an unknown position or layer, ValueError for data
  // of another length than the block's.
  void set_data_from_mapping(std::size_t layer, const std::map<std::size_t, Bytes>& data);
  // In block order; surplus entries on either side are ignored, as set_data does.
  void set_data_from_list(std::size_t layer, const std::vector<Bytes>& data);
  void remove_data_layer(std::size_t layer);
  void copy_layer(std::size_t from, std::size_t to);
};

class SettingsBlockNode;

class SettingsTree : public MemoryTree {
 public:
  // Start value and final XOR of the safety CRC; none unless the deployment configuration
  // gives them, and then a block with a safety CRC cannot be legitimized.
  std::optional<std::uint16_t> SAFETY_CRC_INIT_VALUE;
  std::optional<std::uint16_t> SAFETY_CRC_XOR_VALUE;
  std::int64_t SIGN_OFF_CRC_CLEARED = 0;

  SettingsBlockNode& block_at(std::size_t position) const;
  // Every block legitimized; a block that cannot be (a safety CRC without configured
  // parameters) fails the call before any block changes.
  void legitimize();
  std::vector<std::size_t> safety_indexes() const;
  std::vector<std::size_t> cleared_safety_indexes() const;
};

// The mask state of a node: NO_MASK when nothing below it is masked (all written), ALL_MASK when
// everything is (nothing written), HAS_MASK in between. The numbers are serialised.
enum class MaskType { NO_MASK = 0, HAS_MASK = 1, ALL_MASK = 2 };

// Nodes whose bytes are always written: the device checks them, and the writer renews them.
inline constexpr std::array<std::string_view, 3> UNMASKABLE_NAMES = {
    SETTINGS_BLOCK_CRC_16, SETTINGS_BLOCK_SAFETY_CRC, SETTINGS_BLOCK_ID_NAME};

// The mask state of one node, owned by the node. The mask itself is not stored here: it is
// the node's range of its block's mask buffer (0xFF writes the byte, 0x00 keeps the device's).
// A bit's mask is its own bit of that buffer, read and set as one byte: 0x00 keeps the device's
// bit, any other value writes it. Every access needs the block's mask buffer (init_mask) and
// fails with RevozizException without it.
class MaskContainer {
 public:
  explicit MaskContainer(MemoryNode& node);
  MaskContainer(const MaskContainer&) = delete;
  MaskContainer& operator=(const MaskContainer&) = delete;

  MemoryNode& node() const noexcept { return *node_; }
  // As last computed; setting the mask does not update it.
  MaskType mask_type() const noexcept { return type_; }
  void set_mask_type(MaskType type) noexcept { type_ = type; }
  // False for the UNMASKABLE_NAMES.
  bool is_maskable() const noexcept { return maskable_; }

  Bytes mask() const;
  // Exactly the node's size (one byte for a bit), else ValueError "Length != node length" and
  // nothing changes. The mask types are left alone: callers update them afterwards.
  void set_mask(ByteView mask);
  // Masking: a leaf's whole mask to 0x00, or below an inner node every maskable leaf's.
  // Unmasking: the node's whole range to 0xFF, unmaskable leaves included. Then the mask types
  // of the node's whole block are updated.
  void enable_mask(bool masked);
  // Unmasks the node unless its type is NO_MASK.
  void remove_mask();
  // The types of every descendant, children before parents, then of this node.
  void update_all_mask_types();

  // Maskable descendants in pre-order; an unmaskable node hides its subtree.
  std::vector<MemoryNode*> iter_down_maskable_nodes() const;
  std::vector<MemoryNode*> iter_maskable_leafs() const;
  std::vector<MemoryNode*> maskable_children() const;
  std::vector<MaskType> children_mask_types() const;

 private:
  Bytes& buffer() const;
  MaskType own_type() const;

  MemoryNode* node_;
  MaskType type_ = MaskType::NO_MASK;
  bool maskable_;
};

class MemoryNode : public TreeNode {
 public:
  MemoryNode(std::string name, std::size_t addr, std::optional<std::size_t> size, const Type& type,
             std::optional<std::string> class_name = std::nullopt);

  std::size_t addr() const noexcept { return addr_; }
  std::optional<std::size_t> size() const noexcept { return size_; }
  const Type& type() const noexcept { return *type_; }
  const std::optional<std::string>& class_name() const noexcept { return class_; }

  const Unit* unit = nullptr;                  // the tree's unit table holds it
  const DefinedValueMap* enum_map = nullptr;   // the tree's enum table holds it
  const DefinedValueMap* bitdef = nullptr;     // the tree's bit-definition table holds it
  std::string description;
  std::string documentation;
  std::optional<DisplayType> display;
  int access_level_read;
  int access_level_write;
  std::optional<Bytes> own_default_data;
  std::vector<Range> own_ranges;

  MaskContainer& mask_container() noexcept { return mask_container_; }
  const MaskContainer& mask_container() const noexcept { return mask_container_; }

  // The nearest block at or above; RevozizException "Node has no block." when none.
  BlockNode& block() const;
  const MemoryTree* memory_tree() const noexcept;
  std::string sha1() const;
  const Schematic* schematic() const noexcept {
    const MemoryTree* t = memory_tree();
    return t == nullptr ? nullptr : t->schematic.get();
  }
  // The first node at this node's address plus `relative_addr` with that type and bit index
  // (and size, when given), searched through the children in order; none when there is none.
  MemoryNode* find_node_in_space(std::size_t relative_addr, const Type& type, int bit_index = 0,
                                 std::optional<std::size_t> size = std::nullopt) const;

  virtual std::int64_t bit_addr() const noexcept { return static_cast<std::int64_t>(addr_) * 8; }
  virtual int bit_index() const noexcept { return 0; }
  virtual std::size_t bit_size() const noexcept { return size_.value_or(0) * 8; }

  virtual Bytes data() const;
  // ValueError "Length != node length" for a length other than the size; nothing written.
  virtual void set_data(ByteView data);
  Bytes data_copy() const { return data(); }
  // The same range of a caller's block-sized buffer (a data layer).
  virtual Bytes get_data(ByteView layer) const;
  virtual void set_data(std::span<std::uint8_t> layer, ByteView data) const;
  virtual Bytes default_data() const;
  virtual void set_default_data(ByteView data);
  bool is_default() const { return default_data() == data(); }

  // A leaf: its type's unpacking of its data; a node with children: its data bytes.
  virtual Value value() const;
  // A leaf packs the value; a node with children takes bytes.
  virtual void set_value(const Value& value);
  virtual Value get_value(ByteView layer) const;
  virtual void set_value(std::span<std::uint8_t> layer, const Value& value) const;
  // The same on the block's data layer `layer` (0 is the data); IndexError for a layer the
  // block does not hold.
  Bytes get_data_from_index(std::size_t layer) const;
  void set_data_from_index(ByteView data, std::size_t layer);
  Value get_value_from_index(std::size_t layer) const;
  void set_value_from_index(const Value& value, std::size_t layer);

  std::vector<Range> ranges() const;
  bool is_value_in_ranges(const std::optional<Value>& value = std::nullopt) const;
  std::vector<Range> unit_ranges() const;

  bool has_bitdef_value(std::string_view name) const;
  bool has_enum_value(std::string_view name) const;
  // KeyError when no value of that name is defined.
  void enable_enum(std::string_view name);
  void enable_bit(std::string_view name, bool enable);
  void enable_bit_from_index(int index, bool enable);
  std::optional<DefinedValue> enabled_enum() const;
  std::map<std::int64_t, std::pair<DefinedValue, bool>> bitdef_enabled_mapping() const;

 protected:
  // [addr, addr + size) of a block-sized buffer, checked against it.
  std::span<const std::uint8_t> range_of(ByteView buffer) const;
  void check_length(std::size_t n) const;

 private:
  std::size_t addr_;
  std::optional<std::size_t> size_;
  const Type* type_;
  std::optional<std::string> class_;
  MaskContainer mask_container_{*this};
};

class BlockNode : public MemoryNode {
 public:
  BlockNode(std::string name, std::size_t size, std::optional<std::string> class_name = std::nullopt);

  // The live buffer; callers may change it in place.
  Bytes& buffer() noexcept { return data_; }
  const Bytes& buffer() const noexcept { return data_; }
  Bytes data() const override { return data_; }
  void set_data(ByteView data) override;
  using MemoryNode::set_data;
  // NotImplementedError "BlockNode does not have default_data".
  Bytes default_data() const override;
  void set_default_data(ByteView data) override;

  const std::optional<Bytes>& mask() const noexcept { return mask_; }
  // The live mask buffer, or none before init_mask.
  Bytes* mask_buffer() noexcept { return mask_ ? &*mask_ : nullptr; }
  void set_mask(ByteView mask);
  void init_mask();

  // Data layers (data_layers.cpp): layer 0 is the data, the others block-sized buffers. A
  // layer index that is freed or beyond the last layer is an IndexError.
  // A zero layer in the first freed slot, else appended; its index.
  std::size_t add_layer();
  // Frees a slot; layer 0 cannot be removed (ValueError).
  void remove_layer(std::size_t layer);
  void copy_layer(std::size_t from, std::size_t to);
  // Replaces a whole layer; ValueError for data of another length than the block's.
  void set_data_from_index(std::size_t layer, ByteView data);
  using MemoryNode::set_data_from_index;
  std::size_t layer_count() const noexcept { return layers_.size() + 1; }
  bool has_layer(std::size_t layer) const noexcept;
  // The live buffer of a layer.
  std::span<std::uint8_t> layer(std::size_t layer);
  ByteView layer(std::size_t layer) const;

 private:
  Bytes data_;
  std::optional<Bytes> mask_;
  std::vector<std::optional<Bytes>> layers_;  // layer i at i - 1; a freed slot is empty
};

class SettingsBlockNode : public BlockNode {
 public:
  using BlockNode::BlockNode;

  bool safe_block = false;
  std::optional<std::int64_t> block_id;

  Bytes default_data() const override { return default_; }
  void set_default_data(ByteView data) override;
  const Bytes& default_buffer() const noexcept { return default_; }

  bool has_safety_crc() const noexcept { return contains(SETTINGS_BLOCK_SAFETY_CRC); }
  // KeyError on a block without the child.
  Value crc16() const;
  MemoryNode& crc_16_node() const;
  MemoryNode& safety_crc_node() const;
  MemoryNode& safety_sign_off_node() const;
  std::vector<MemoryNode*> all_crc_nodes() const;
  void reset_block_id();
  // The configured safety-CRC start and XOR values (0, 0 for a block without a safety CRC);
  // DataIntegrityError for a safety CRC without configured parameters.
  std::pair<std::uint16_t, std::uint16_t> safety_crc_parameters() const;
  // Renews the CRC fields; DataIntegrityError for a safety CRC without configured parameters.
  void update_crc16();
  // The block id to its default and the CRCs renewed; a failure changes nothing.
  void legitimize();
  void set_safety_sign_off_cleared();
  bool is_safety_sign_off_cleared() const;

 private:
  const SettingsTree* settings_tree() const noexcept;
  Bytes default_;
};

class BitNode : public MemoryNode {
 public:
  // ValueError for an index outside 0..7.
  BitNode(std::string name, std::size_t addr, int bit_index);

  std::int64_t bit_addr() const noexcept override { return MemoryNode::bit_addr() + index_; }
  int bit_index() const noexcept override { return index_; }
  void set_bit_index(int index);
  std::size_t bit_size() const noexcept override { return 1; }

  // One byte, 0 or 1.
  Bytes data() const override;
  // Any non-zero byte sets the bit.
  void set_data(ByteView data) override;
  Bytes get_data(ByteView layer) const override;
  void set_data(std::span<std::uint8_t> layer, ByteView data) const override;
  Bytes default_data() const override;
  void set_default_data(ByteView data) override;
  Value value() const override;
  void set_value(const Value& value) override;
  Value get_value(ByteView layer) const override;
  void set_value(std::span<std::uint8_t> layer, const Value& value) const override;

 private:
  int index_;
};

class UnionNode : public MemoryNode {
 public:
  using MemoryNode::MemoryNode;

  MemoryNode* selector = nullptr;
  std::map<std::int64_t, MemoryNode*> active_child_map;

  // The member for the selector's current value, or none.
  MemoryNode* active_child() const;
  std::vector<TreeNode*> active_children() const override;
};

}  // namespace revoziz::datamodel

template <>
struct std::hash<revoziz::datamodel::TreeNode> {
  std::size_t operator()(const revoziz::datamodel::TreeNode& n) const {
    return std::hash<std::string>{}(n.path());
  }
};
