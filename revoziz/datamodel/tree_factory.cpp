/*
 * Builds a SettingsTree from a parsed settings definition: first the enum, bit-definition and unit
 * tables, then one settings block per collection entry, then each block's members, expanded
 * recursively from class definitions, and finally union selectors, inherited access levels,
 * safe-block flags and masks. make_settings_tree drives this order. The function-block and output
 * maps must be filled before any member is made, because create_node looks paths up in them to
 * pick a node class. Several members are shared across one build: node_count_ and select_values_
 * cap the definition's size, unions_ holds union nodes until the selectors they name exist, and
 * tables_ points at the tree whose tables the nodes reference. take_settings_tree hands the built
 * tree to the caller.
 */
#include "revoziz/datamodel/tree_factory.hpp"

#include "revoziz/datamodel/doc_transform.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/datamodel/definition_access.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::datamodel {

namespace doc = util::doc;

namespace {

using definition::decode_default;
using definition::item;
using definition::non_negative;
using definition::opt;
using definition::req;

// Rows, masks and lookups find a node by its dotted path, array elements by "name[i]".
void check_node_name(const std::string& name, const std::string& where) {
  // Otherwise a name such as "a.b" would be looked up as child b of a, and "x[0]" would look like
  // an array element.
  if (name.find_first_of(".[") != std::string::npos)
    throw DataInputError(fmt::format("Name {} in {} holds \".\" or \"[\"", name, where));
}

// The table that holds the class of a struct or union node; empty for other nodes.
std::string_view class_table(const MemoryNode& node) {
  if (node.type() == union_) return "unions";
  if (node.type() == struct_) return "structs";
  return {};
}

// Keeps a bound as exact as the definition gives it: reals stay double, an integer too large for
// int64 (such as 18446744073709551615) stays uint64, and every other integer is int64.
Bound bound_of(const doc::Value& v) {
  if (v.is_real()) return v.as_real();
  if (v.is_large_unsigned()) return v.as_uint64();
  return v.as_int64();
}

}  // namespace

// All three trees start empty; nothing is parsed until make_settings_tree is called.
TreeFactory::TreeFactory(doc::Value def_settings, doc::Value def_memmap, bool parse_images,
                         std::string image_folder)
    : def_settings_(std::move(def_settings)),
      def_memmap_(std::move(def_memmap)),
      tree_settings_(std::make_unique<SettingsTree>()),
      tree_memmap_(std::make_shared<MemoryTree>()),
      tree_struct_(std::make_shared<MemoryTree>()),
      parse_images_(parse_images),
      image_folder_(std::move(image_folder)) {}

// Documentation passes through unchanged unless image parsing was requested; the images found are
// gathered in images_ across every node of the build.
std::string TreeFactory::transform_doc(std::string documentation) {
  if (!parse_images_ || documentation.empty()) return documentation;
  TransformResult result = doc_transform(documentation, image_folder_);
  images_.insert(result.images.begin(), result.images.end());
  return std::move(result.text);
}

// A fresh empty tree takes the place of the one handed out, so tree_settings_ is never left null.
std::unique_ptr<SettingsTree> TreeFactory::take_settings_tree() {
  auto t = std::move(tree_settings_);
  tree_settings_ = std::make_unique<SettingsTree>();
  return t;
}

// Drops both definitions and everything derived from them; the trees start empty again.
void TreeFactory::reset() {
  def_settings_ = doc::Value();
  def_memmap_ = doc::Value();
  tree_settings_ = std::make_unique<SettingsTree>();
  tree_memmap_ = std::make_shared<MemoryTree>();
  tree_struct_ = std::make_shared<MemoryTree>();
  schematic_.reset();
  unions_.clear();
  class_map_.clear();
  function_block_map_.clear();
  output_block_map_.clear();
}

void TreeFactory::reset_memmap_info() {
  def_memmap_ = doc::Value();
  tree_memmap_ = std::make_shared<MemoryTree>();
}

// Accepts an integer key as it is, or decimal text that stoll consumes completely: "12" gives 12,
// while "12a" stops after two characters and is refused. std::logic_error catches both
// invalid_argument and out_of_range, so non-numeric text and values beyond int64 both become
// DataInputError.
std::int64_t TreeFactory::group_number_of(const doc::Value& key) {
  if (key.is_integer()) return key.as_int64();
  const std::string& number_text = key.as_text();
  try {
    std::size_t used = 0;
    const std::int64_t number = std::stoll(number_text, &used);
    if (used != number_text.size()) throw std::invalid_argument(number_text);
    return number;
  } catch (const std::logic_error&) {
    throw DataInputError(fmt::format("Group number {} is not an integer", number_text));
  }
}

// An entry is [name, description, value] or [name, value]; the value comes last in both forms. The
// map is keyed by value, so a later entry with the same value replaces an earlier one.
DefinedValueMap TreeFactory::make_defval_map(const doc::Value& entries) {
  DefinedValueMap out;
  for (const doc::Value& e : entries.as_array()) {
    const auto& a = e.as_array();
    DefinedValue d;
    if (a.size() == 3) {
      d = DefinedValue{a[0].as_text(), a[2].as_int64(), a[1].as_text()};
    } else if (a.size() == 2) {
      d = DefinedValue{a[0].as_text(), a[1].as_int64(), {}};
    } else {
      throw builtin::KeyError(fmt::format("A value entry has {} elements", a.size()));
    }
    out.insert_or_assign(d.value, std::move(d));
  }
  return out;
}

// The spec is [multiplier, offset, format text]. "%d V" splits into format "%d" and symbol "V" and
// gives an integer unit; "%.2f" has no space, so the symbol is empty and the unit is real. Text
// with two spaces is refused.
Unit TreeFactory::make_unit(const std::string& name, const doc::Value& spec) {
  const doc::Value& multiplier = item(spec, 0);
  const doc::Value& offset = item(spec, 1);
  const std::string& text = item(spec, 2).as_text();
  const auto real = [](const doc::Value& v) {
    return v.is_real() ? v.as_real() : static_cast<double>(v.as_int64());
  };
  std::string format = text, symbol;
  if (const auto space = text.find(' '); space != std::string::npos) {
    if (text.find(' ', space + 1) != std::string::npos)
      throw builtin::KeyError(fmt::format("Unit {}: format text has more than one space", name));
    format = text.substr(0, space);
    symbol = text.substr(space + 1);
  }
  return Unit(name, format == "%d", symbol, real(multiplier), real(offset));
}

// With no memberSelect triples, children are selected by 1-based position: value 1 picks the first
// child. Each triple [first, last, member] maps every value from first to last inclusive.
// `expanded` counts the values of every union in one build.
void TreeFactory::create_active_child_map(UnionNode& node, const doc::Value& member_select,
                                          std::uint64_t& expanded) {
  node.active_child_map.clear();
  const auto& triples = member_select.as_array();
  if (triples.empty()) {
    const auto children = node.children();
    for (std::size_t i = 0; i < children.size(); ++i)
      node.active_child_map[static_cast<std::int64_t>(i) + 1] = static_cast<MemoryNode*>(children[i]);
    return;
  }
  for (const doc::Value& t : triples) {
    const std::int64_t first = item(t, 0).as_int64();
    const std::int64_t last = item(t, 1).as_int64();
    auto* member = dynamic_cast<MemoryNode*>(&node[std::string_view(item(t, 2).as_text())]);
    // node[...] resolves dotted paths too, so the parent check is what restricts a triple to a
    // direct member.
    if (member == nullptr || member->parent() != &node)
      throw builtin::KeyError("memberSelect names no member of " + node.name());
    // In unsigned arithmetic the distance between any two 64-bit values is exact.
    const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    // The test `expanded > MAX_SELECT_VALUES` comes first so that the subtraction after it cannot
    // wrap. Were the cap 100 with 90 values already used, a triple 1..10 (span 9) passes and
    // expanded becomes 100; any further triple has span >= 0 and is refused.
    if (last < first || expanded > MAX_SELECT_VALUES || span >= MAX_SELECT_VALUES - expanded)
      throw DataInputError(fmt::format(
          "memberSelect of {} expands to too many values: the unions of a definition select with at most {}",
          node.name(), MAX_SELECT_VALUES));
    expanded += span + 1;
    // Stepping in uint64 means a range ending at INT64_MAX cannot overflow a signed counter. A
    // value covered by two triples goes to the later one.
    for (std::uint64_t i = 0; i <= span; ++i)
      node.active_child_map[static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + i)] = member;
  }
}

// "functions" is required and "outputs_new" optional. Each symbol entry is [display name, path]. A
// symbol's index is its position within its group, and a path listed again later replaces the
// earlier entry. The map is not cleared here; make_settings_tree clears it first.
void TreeFactory::make_function_block_map() {
  const doc::Value& schematic = req(def_settings_, "schematic");
  for (std::string_view key : {"functions", "outputs_new"}) {
    const doc::Value* groups = key == "functions" ? &req(schematic, key) : opt(schematic, key);
    if (groups == nullptr) continue;
    for (const auto& group : groups->as_map()) {
      const std::int64_t number = group_number_of(group.key);
      const auto& symbols = req(group.value, "symbols").as_array();
      for (std::size_t i = 0; i < symbols.size(); ++i) {
        const std::string path = fix_path(item(symbols[i], 1).as_text());
        function_block_map_.insert_or_assign(
            path, FunctionBlockInfo{number, static_cast<std::int64_t>(i), item(symbols[i], 0).as_text()});
      }
    }
  }
}

// Maps each output's fixed path to its name, entries given as [name, path]; unlike
// make_function_block_map it clears its map itself.
void TreeFactory::make_output_block_map() {
  output_block_map_.clear();
  const doc::Value* outputs = opt(req(def_settings_, "schematic"), "outputs");
  if (outputs == nullptr) return;
  for (const auto& block : outputs->as_map())
    for (const doc::Value& e : block.value.as_array())
      output_block_map_.insert_or_assign(fix_path(item(e, 1).as_text()), item(e, 0).as_text());
}

// Called for every node made, array and bit-element nodes included; make_settings_tree resets the
// count, so the cap holds across a whole build.
void TreeFactory::count_node() {
  if (++node_count_ > MAX_NODES)
    throw DataInputError(fmt::format("The definition has more than {} nodes", MAX_NODES));
}

// Checks run in order: block type, union (kept in unions_ so its selector can be resolved once the
// whole tree exists), value-selector class, special output classes, and only then the path
// lookups. Where a path is in both maps, the function-block map wins.
std::unique_ptr<MemoryNode> TreeFactory::create_node(const std::string& name, std::size_t addr,
                                                     std::size_t size, const Type& type,
                                                     const std::optional<std::string>& class_name,
                                                     const std::string* path) {
  count_node();
  if (type == block) return std::make_unique<SettingsBlockNode>(name, size, class_name);
  if (type == union_) {
    auto u = std::make_unique<UnionNode>(name, addr, size, type, class_name);
    unions_.push_back(u.get());
    return u;
  }
  if (class_name == ValueSelectorNode::CLASS_NAME) return std::make_unique<ValueSelectorNode>(name, addr);
  if (class_name && std::find(SPECIAL_OUTPUT_CLASSES.begin(), SPECIAL_OUTPUT_CLASSES.end(),
                              *class_name) != SPECIAL_OUTPUT_CLASSES.end())
    return std::make_unique<OutputBlockNode>(name, addr, size, type, class_name, name,
                                             OutputTypes::SPECIAL);
  if (path != nullptr) {
    if (const auto it = function_block_map_.find(*path); it != function_block_map_.end())
      return std::make_unique<FunctionBlockNode>(name, addr, size, type, class_name,
                                                 it->second.group_number,
                                                 it->second.function_index, it->second.display_name);
    if (const auto it = output_block_map_.find(*path); it != output_block_map_.end())
      return std::make_unique<OutputBlockNode>(name, addr, size, type, class_name, it->second);
  }
  return std::make_unique<MemoryNode>(name, addr, size, type, class_name);
}

// Only struct and union nodes with a non-empty class name have a class dict; req throws when the
// table or the class entry is missing.
const doc::Value* TreeFactory::get_class_dict(const MemoryNode& node) const {
  if (!node.class_name() || node.class_name()->empty()) return nullptr;
  const std::string_view table = class_table(node);
  if (table.empty()) return nullptr;
  return &req(req(def_settings_, table), *node.class_name());
}

// Each name is checked against all three tables, so one name can set an enum, a bit definition and
// a unit together; a later name overrides an earlier one of the same kind.
void TreeFactory::add_unit_enum_or_bitdef_data(MemoryNode& node, const doc::Value& names) {
  for (const doc::Value& n : item(names, 0).as_array()) {
    const std::string& name = n.as_text();
    if (auto it = tables_->enums.find(name); it != tables_->enums.end()) node.enum_map = &it->second;
    if (auto it = tables_->bitdefs.find(name); it != tables_->bitdefs.end())
      node.bitdef = &it->second;
    if (auto it = tables_->units.find(name); it != tables_->units.end()) node.unit = &it->second;
  }
}

void TreeFactory::add_data_from_dict(MemoryNode& node, const doc::Map& extra) {
  const doc::Value extra_value(extra);
  if (const auto* access = opt(extra_value, "access")) {
    // Levels are clamped to -1..1000, so 5000 becomes 1000.
    node.access_level_read = static_cast<int>(std::clamp<std::int64_t>(item(*access, 0).as_int64(), -1, 1000));
    node.access_level_write = static_cast<int>(std::clamp<std::int64_t>(item(*access, 1).as_int64(), -1, 1000));
  }
  if (const auto* display = opt(extra_value, "display"))
    node.display = display_type_from_string(display->as_text());
  if (const auto* d = opt(extra_value, "doc")) node.documentation = transform_doc(d->as_text());
  if (const auto* d = opt(extra_value, "descr")) node.description = d->as_text();

  // For an array, range and unit data go to each element, not to the array node, while access,
  // display, doc and description stay on the node itself.
  const bool is_array = node.type() == array;
  std::vector<MemoryNode*> targets;
  if (is_array) {
    for (TreeNode* c : node.children()) targets.push_back(static_cast<MemoryNode*>(c));
  } else {
    targets.push_back(&node);
  }
  if (const auto* r = opt(extra_value, "range")) {
    std::vector<Range> ranges;
    for (const doc::Value& pair : r->as_array())
      ranges.push_back(Range{bound_of(item(pair, 0)), bound_of(item(pair, 1))});
    for (MemoryNode* t : targets) t->own_ranges = ranges;
  }
  // Elements are named by position; surplus names or elements are ignored, and index_names on a
  // non-array node has no effect.
  if (const auto* names = opt(extra_value, "index_names")) {
    const auto& list = names->as_array();
    if (is_array)
      for (std::size_t i = 0; i < targets.size() && i < list.size(); ++i)
        targets[i]->description = list[i].as_text();
  }
  if (const auto* u = opt(extra_value, "unitEnumOrBitdef"))
    for (MemoryNode* t : targets) add_unit_enum_or_bitdef_data(*t, *u);
}

// Makes the members of a struct, union or block from its class dict, then recurses into each
// member. class_stack holds the (table, class) pairs being expanded on the current path: a pair
// met again means a type contains itself, and the stack's size bounds the nesting depth.
void TreeFactory::make_class_member_nodes(MemoryNode& node, const doc::Value* class_map,
                                          ClassStack& class_stack) {
  if (class_map == nullptr) return;
  ClassStack::value_type class_key{class_table(node), node.class_name().value_or(std::string())};
  if (std::find(class_stack.begin(), class_stack.end(), class_key) != class_stack.end())
    throw DataInputError(fmt::format("Type {} contains itself", class_key.second));
  if (class_stack.size() >= MAX_DEPTH)
    throw DataInputError(fmt::format("Types nest deeper than {} levels", MAX_DEPTH));
  class_stack.push_back(std::move(class_key));

  if (const auto* d = opt(*class_map, "descr"); d != nullptr && !d->as_text().empty())
    node.description = d->as_text();
  if (const auto* d = opt(*class_map, "doc")) node.documentation = transform_doc(d->as_text());
  Bytes own_default = decode_default(*class_map);
  const std::size_t node_size = node.size().value_or(0);
  // The decoded default must cover the node exactly, byte for byte.
  if (own_default.size() != node_size)
    throw DataInputError(fmt::format("Default data of {} are {} bytes, the node {}", node.path(),
                                     own_default.size(), node_size));
  // A settings block keeps its default bytes itself.
  if (dynamic_cast<BlockNode*>(&node) == nullptr) node.own_default_data = std::move(own_default);

  // Members must lie inside the block; a struct-tree node has none and bounds them itself.
  const MemoryNode* bound = &node;
  // Walks up to the nearest block, stopping there; with no block above, bound ends at the topmost
  // node.
  for (const TreeNode* up = &node; up != nullptr; up = up->parent()) {
    bound = static_cast<const MemoryNode*>(up);
    if (dynamic_cast<const BlockNode*>(up) != nullptr) break;
  }
  const std::size_t block_size = bound->size().value_or(0);
  const bool in_block = dynamic_cast<const BlockNode*>(&node) != nullptr;
  std::vector<std::unique_ptr<TreeNode>> members;
  std::vector<MemoryNode*> to_fill;
  std::set<std::string> names;

  for (const doc::Value& entry : req(*class_map, "members").as_array()) {
    const auto& e = entry.as_array();
    if (e.size() != 6) throw builtin::KeyError(fmt::format("A member entry has {} elements", e.size()));
    const Type& type = type_by_key(e[0].as_text());
    std::optional<std::string> member_class;
    if (!e[1].is_null() && !e[1].as_text().empty()) member_class = e[1].as_text();
    const std::string& name = e[2].as_text();
    std::size_t length = e[3].is_null() ? 0 : non_negative(e[3], "array length");
    const std::size_t offset = non_negative(item(e[4], 0), "offset");
    const std::size_t size = non_negative(item(e[4], 1), "size");
    // Written so that no sum can overflow: with node_size 8, offset 6 and size 4, the test is 4 >
    // 8 - 6 and the member is refused.
    if (offset > node_size || size > node_size - offset)
      throw DataInputError(fmt::format("Member {} of {} lies outside it", name, node.path()));
    const std::size_t addr = node.addr() + offset;
    if (addr > block_size || size > block_size - addr)
      throw DataInputError(fmt::format("Member {} of {} lies outside its block", name, node.path()));
    // Padding members are still bounds-checked but get no node.
    if (name.find("__pad") != std::string::npos || name.find("__myPad") != std::string::npos) continue;
    // Only the tree's top holds blocks: a nested one would keep its rows in a buffer of its own.
    if (type == block) throw DataInputError(fmt::format("Member {} of {} is a block", name, node.path()));
    check_node_name(name, node.path());
    if (!names.insert(name).second)
      throw DataInputError(fmt::format("Member name {} is given twice in {}", name, node.path()));
    // A string or binary whose element count equals its byte size is one value, not an array: 16
    // characters in 16 bytes become a single node.
    if ((type == str_ || type == bin_) && length == size) length = 0;

    std::unique_ptr<MemoryNode> made;
    if (length > 0) {
      if (length > MAX_NODES) throw DataInputError(fmt::format("Array {} is too long", name));
      count_node();
      auto array_node = std::make_unique<MemoryNode>(name, addr, size, datamodel::array, member_class);
      std::vector<std::unique_ptr<TreeNode>> elements;
      if (type == bit) {
        // Element i sits at byte addr + i/8, bit i%8; ten bits need two bytes, and element 9 is
        // bit 1 of byte addr+1.
        if ((length + 7) / 8 > size)
          throw DataInputError(fmt::format("Bit array {} has more bits than its bytes hold", name));
        for (std::size_t i = 0; i < length; ++i) {
          count_node();
          elements.push_back(std::make_unique<BitNode>(fmt::format("{}[{}]", name, i), addr + i / 8,
                                                       static_cast<int>(i % 8)));
        }
        array_node->set_children(std::move(elements));
      } else {
        // A size of 12 with length 3 gives 4-byte elements at addr, addr+4 and addr+8.
        if (size % length != 0)
          throw DataInputError(fmt::format("Array {} of {} bytes is no multiple of {}", name, size, length));
        const std::size_t element_size = size / length;
        std::vector<MemoryNode*> made_elements;
        for (std::size_t i = 0; i < length; ++i) {
          const std::string element_name = fmt::format("{}[{}]", name, i);
          std::string path;
          // Only a "symbols" array directly inside a block gets element paths. They take the tree
          // form "Block.symbols.symbols[i]" that fix_path produces, which is the form the function
          // and output maps are keyed by.
          if (in_block && name == "symbols") path = node.path() + ".symbols." + element_name;
          auto element = create_node(element_name, addr + element_size * i, element_size, type,
                                     member_class, path.empty() ? nullptr : &path);
          made_elements.push_back(element.get());
          elements.push_back(std::move(element));
        }
        array_node->set_children(std::move(elements));
        to_fill.insert(to_fill.end(), made_elements.begin(), made_elements.end());
      }
      made = std::move(array_node);
    } else {
      made = create_node(name, addr, size, type, member_class, nullptr);
      to_fill.push_back(made.get());
    }
    // Checks every node just made, elements and bits included, against the block; a node without a
    // size counts as one byte.
    for (TreeNode* n : made->iter_nodes()) {
      const auto* m = static_cast<const MemoryNode*>(n);
      if (m->type() == block) continue;
      const std::size_t extent = m->size().value_or(1);
      if (m->addr() > block_size || extent > block_size - m->addr())
        throw DataInputError(fmt::format("Node {} lies outside its block", m->name()));
    }
    // Applied after the elements exist, so array data reach each element.
    if (const auto* extra = &e[5]; !extra->is_null()) add_data_from_dict(*made, extra->as_map());
    members.push_back(std::move(made));
  }
  // Children are attached before recursing, so paths in error messages and the parent chain used
  // to find the block are complete. to_fill holds plain members and non-bit elements but never
  // array nodes, whose members are their elements.
  node.set_children(std::move(members));
  for (MemoryNode* m : to_fill) make_class_member_nodes(*m, get_class_dict(*m), class_stack);
  class_stack.pop_back();
}

// Finds a node's entry in the definition's "tree" section: the top-level entry at the root's row,
// then, level by level, the child whose item 2 matches the name within item 5. Union selectors are
// read from item 4 of the result.
const doc::Value& TreeFactory::find_node_in_tree(const MemoryNode& node) const {
  const TreeNode& top = node.root();
  const doc::Value* entry = &item(req(def_settings_, "tree"), top.row());
  std::vector<const TreeNode*> chain;
  for (const TreeNode* n = &node; n != &top; n = n->parent()) chain.push_back(n);
  std::reverse(chain.begin(), chain.end());
  for (const TreeNode* n : chain) {
    const doc::Value* next = nullptr;
    for (const doc::Value& child : item(*entry, 5).as_array()) {
      if (item(child, 2).as_text() == n->name()) {
        next = &child;
        break;
      }
    }
    if (next == nullptr)
      throw builtin::KeyError(fmt::format("The tree entry of {} has no child {}", node.path(), n->name()));
    entry = next;
  }
  return *entry;
}

// Each call replaces the factory's settings tree and resets the per-build counters and the union
// list.
SettingsTree& TreeFactory::make_settings_tree() {
  auto tree = std::make_unique<SettingsTree>();
  tree_settings_ = std::move(tree);
  SettingsTree& t = *tree_settings_;
  unions_.clear();
  node_count_ = 0;
  select_values_ = 0;
  // Set before any node is made, since add_unit_enum_or_bitdef_data stores pointers into these
  // tables.
  tables_ = &t;
  const doc::Value& def = def_settings_;

  t.sha1 = req(def, "SHA1").as_text();
  const doc::Value& consts = req(def, "consts");
  if (const auto* v = opt(consts, "SIGN_OFF_CRC_CLEARED")) t.SIGN_OFF_CRC_CLEARED = v->as_int64();
  // The safety CRC parameters stay none unless a default is configured.
  if (const auto params = comm::nurvbus::configured_default_safety_crc()) {
    t.SAFETY_CRC_INIT_VALUE = params->init;
    t.SAFETY_CRC_XOR_VALUE = params->xor_out;
  }

  // emplace keeps the first enum or bitdef under a repeated name, whereas units use
  // insert_or_assign and keep the last.
  for (const auto& e : req(def, "enums").as_map()) t.enums.emplace(e.key.as_text(), make_defval_map(e.value));
  for (const auto& e : req(def, "bitdefs").as_map())
    t.bitdefs.emplace(e.key.as_text(), make_defval_map(e.value));
  for (const auto& e : req(def, "units").as_map())
    t.units.insert_or_assign(e.key.as_text(), make_unit(e.key.as_text(), e.value));

  function_block_map_.clear();
  make_function_block_map();
  make_output_block_map();

  const doc::Value& blocks = req(def, "blocks");
  std::vector<std::unique_ptr<TreeNode>> made;
  std::vector<const doc::Value*> class_maps;
  std::set<std::string> names;
  for (const doc::Value& entry : req(def, "collection").as_array()) {
    const std::int64_t id = item(entry, 0).as_int64();
    const std::string& name = item(entry, 1).as_text();
    if (!names.insert(name).second) throw DataInputError(fmt::format("Block name {} is not unique", name));
    check_node_name(name, "the collection");
    // A block class is looked up by its id as an integer key, then as decimal text.
    const doc::Value* class_map = blocks.as_map().find(doc::Value(id));
    if (class_map == nullptr) class_map = blocks.as_map().find(std::string_view(std::to_string(id)));
    if (class_map == nullptr) throw builtin::KeyError(fmt::format("No block {}", id));
    const Bytes default_data = decode_default(*class_map);
    count_node();
    auto b = std::make_unique<SettingsBlockNode>(name, default_data.size(),
                                                 req(*class_map, "typName").as_text());
    // A block's size, live data and default data all come from the decoded default bytes.
    b->set_data(default_data);
    b->set_default_data(default_data);
    b->description = item(entry, 2).as_text();
    b->block_id = id;
    class_maps.push_back(class_map);
    made.push_back(std::move(b));
  }
  t.set_children(std::move(made));

  // Members are built only after every block is a child of the tree, so root(), row() and path()
  // resolve; each block starts with an empty class stack.
  for (std::size_t i = 0; i < t.size(); ++i) {
    ClassStack stack;
    make_class_member_nodes(t.block_at(i), class_maps[i], stack);
  }

  // Unions are resolved last because a selector may lie anywhere in the tree, even in another
  // block.
  for (UnionNode* u : unions_) {
    const doc::Value* class_map = get_class_dict(*u);
    if (class_map == nullptr) throw builtin::KeyError("A union without a class: " + u->path());
    create_active_child_map(*u, req(*class_map, "memberSelect"), select_values_);
    const doc::Value& entry = find_node_in_tree(*u);
    const std::string selector_path = fix_path(req(item(entry, 4), "selector").as_text());
    auto* selector = dynamic_cast<MemoryNode*>(&t[std::string_view(selector_path)]);
    if (selector == nullptr) throw builtin::KeyError(selector_path);
    u->selector = selector;
  }
  unions_.clear();

  // Looking up every function-block path throws KeyError when the definition names a node that was
  // never made.
  for (const auto& [path, info] : function_block_map_) (void)t[std::string_view(path)];

  // Post-order visits children first, so each inner node takes the lowest read and write level of
  // its children, which already hold their own inherited levels.
  for (TreeNode* n : t.iter_down_post_order()) {
    if (n->is_leaf()) continue;
    auto* m = static_cast<MemoryNode*>(n);
    int read = std::numeric_limits<int>::max(), write = std::numeric_limits<int>::max();
    for (TreeNode* c : n->children()) {
      read = std::min(read, static_cast<MemoryNode*>(c)->access_level_read);
      write = std::min(write, static_cast<MemoryNode*>(c)->access_level_write);
    }
    m->access_level_read = read;
    m->access_level_write = write;
  }
  // A block holding a sign-off CRC child is a safe block.
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t.block_at(i).contains(SETTINGS_BLOCK_SAFE_SIGN_OFF_CRC)) t.block_at(i).safe_block = true;
  // Every block's mask starts all 0xFF, so everything is written.
  t.init_mask();
  return t;
}

}  // namespace revoziz::datamodel
