// The tree factory's memory-map tree, struct tree and schematic.
#include <algorithm>

#include <fmt/format.h>

#include "revoziz/datamodel/definition_access.hpp"
#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::datamodel {

namespace doc = util::doc;

namespace {

util::logging::Logger& logger() {
  static auto& l = util::logging::module_logger("revoziz.datamodel");
  return l;
}

using definition::decode_default;
using definition::item;
using definition::non_negative;
using definition::opt;
using definition::req;

// Looks the path up and accepts only a memory node; any other kind of node raises a KeyError
// naming the path.
MemoryNode& memory_node(const Tree& tree, std::string_view path) {
  auto* n = dynamic_cast<MemoryNode*>(&tree[path]);
  if (n == nullptr) throw builtin::KeyError(std::string(path));
  return *n;
}

// The schematic's group maps that name a struct and a memory-map place, with their kinds.
struct GroupKind {
  std::string_view key;
  GROUP_TYPE type;
};
// make_class_map, make_struct_tree and make_schematic each scan the kinds in this order: inputs,
// functions, outputs_new.
constexpr GroupKind GROUP_KINDS[] = {
    {"inputs", GROUP_TYPE::INPUT}, {"functions", GROUP_TYPE::FUNCTION}, {"outputs_new", GROUP_TYPE::OUTPUT}};

// A group entry that lacks any of these is left out of the schematic.
bool is_complete_group(const doc::Value& entry) {
  // A non-map entry is incomplete, and so is any entry that lacks even one of the five keys.
  if (!entry.is_map()) return false;
  for (std::string_view key : {"name", "descr", "doc", "memmap", "struct"})
    if (entry.as_map().find(key) == nullptr) return false;
  return true;
}

// "Input.a.b" to "a.b": the path below the block.
std::string local_part(const std::string& path) {
  // Splits at the first dot; a path without a dot gives an empty string.
  const auto dot = path.find('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

// insert_or_assign lets the later source win on a shared name, so the order of merges decides
// which definition is kept.
void merge_tables(MemoryTree& into, const MemoryTree& from) {
  for (const auto& [name, map] : from.enums) into.enums.insert_or_assign(name, map);
  for (const auto& [name, map] : from.bitdefs) into.bitdefs.insert_or_assign(name, map);
  for (const auto& [name, unit] : from.units) into.units.insert_or_assign(name, unit);
}

}  // namespace

// The first element is a pair of block letter and local path: "D" means Debug and anything else
// means Input. Three elements name an inclusive range over an array named after the last part of
// the local path. For example, [["I","x.arr"],2,4] gives Input.x.arr.arr[2], [3] and [4].
std::vector<std::string> TreeFactory::memmap_reference_paths(const doc::Value& reference,
                                                             std::size_t limit) {
  const auto& parts = reference.as_array();
  const doc::Value& pair = item(reference, 0);
  const std::string block_name = item(pair, 0).as_text() == "D" ? "Debug" : "Input";
  const std::string& local = item(pair, 1).as_text();
  const std::string base = block_name + "." + local;
  if (parts.size() == 1) {
    // A single path still needs a budget of at least one.
    if (limit == 0) throw DataInputError("Memory-map references name more paths than a tree holds");
    return {base};
  }
  if (parts.size() != 3)
    throw DataInputError(fmt::format("A memory-map reference has {} elements", parts.size()));
  const std::int64_t first = parts[1].as_int64();
  const std::int64_t last = parts[2].as_int64();
  // The count is last - first + 1. last = first - 1 gives an empty list, and a count above limit
  // is rejected. With first 0, last 2 and limit 3, 2 >= 3 is false, so it passes.
  if (first < 0 || last < first - 1 || last - first >= static_cast<std::int64_t>(limit))
    throw DataInputError(fmt::format("A memory-map reference names elements {} to {}", first, last));
  const auto dot = local.rfind('.');
  const std::string array_name = dot == std::string::npos ? local : local.substr(dot + 1);
  std::vector<std::string> paths;
  for (std::int64_t i = first; i <= last; ++i)
    paths.push_back(fmt::format("{}.{}[{}]", base, array_name, i));
  return paths;
}

// Maps memory-map paths to struct names. A path named twice keeps the later group's struct. Each
// call gets only the remaining budget, so MAX_NODES - named never goes below zero.
void TreeFactory::make_class_map() {
  class_map_.clear();
  const doc::Value& schematic = req(def_settings_, "schematic");
  // Each path names a node of the tree, so together they are bounded as its nodes are.
  std::size_t named = 0;
  for (const GroupKind& kind : GROUP_KINDS) {
    const doc::Value* groups = opt(schematic, kind.key);
    if (groups == nullptr) continue;
    for (const auto& group : groups->as_map()) {
      const doc::Value* reference = opt(group.value, "memmap");
      const doc::Value* struct_name = opt(group.value, "struct");
      if (reference == nullptr || struct_name == nullptr) continue;
      auto paths = memmap_reference_paths(*reference, MAX_NODES - named);
      named += paths.size();
      for (std::string& path : paths)
        class_map_.insert_or_assign(std::move(path), struct_name->as_text());
    }
  }
}

// An empty name, as null, names no table.
void TreeFactory::attach_value_maps(MemoryNode& node, const doc::Value& item) const {
  // Looks the names up in tables_, the tables of the tree being built; an unknown name raises a
  // KeyError.
  if (const auto* name = opt(item, "enum"); name != nullptr && !name->as_text().empty()) {
    const auto it = tables_->enums.find(name->as_text());
    if (it == tables_->enums.end()) throw builtin::KeyError("No enum " + name->as_text());
    node.enum_map = &it->second;
  }
  if (const auto* name = opt(item, "bitdef"); name != nullptr && !name->as_text().empty()) {
    const auto it = tables_->bitdefs.find(name->as_text());
    if (it == tables_->bitdefs.end()) throw builtin::KeyError("No bit definition " + name->as_text());
    node.bitdef = &it->second;
  }
}

std::unique_ptr<MemoryNode> TreeFactory::make_memmap_node(
    const std::string& name, const std::string& path, std::size_t addr, std::size_t size,
    const Type& type, const doc::Value& item, std::size_t depth,
    std::vector<std::pair<MemoryNode*, const doc::Value*>>& classed) {
  // Counted before the kind of node is chosen, so classed nodes count too.
  count_node();
  std::unique_ptr<MemoryNode> node;
  if (const auto it = class_map_.find(path); it != class_map_.end()) {
    // Its members come from the settings definition's struct, once the node is in the tree.
    node = std::make_unique<MemoryNode>(name, addr, size, struct_, it->second);
    // The struct definition is looked up now, so a missing struct fails before any members are
    // made; the members are added later from classed.
    classed.emplace_back(node.get(), &req(req(def_settings_, "structs"), it->second));
  } else {
    node = std::make_unique<MemoryNode>(name, addr, size, type);
    if (const auto* members = opt(item, "members"))
      make_memmap_items(*node, path, req(*members, "items"), depth + 1, classed);
  }
  attach_value_maps(*node, item);
  return node;
}

void TreeFactory::make_memmap_items(MemoryNode& parent, const std::string& parent_path,
                                    const doc::Value& items, std::size_t depth,
                                    std::vector<std::pair<MemoryNode*, const doc::Value*>>& classed) {
  // The depth grows with each members level and each item level, which bounds the recursion on
  // nested definitions.
  if (depth > MAX_DEPTH)
    throw DataInputError(fmt::format("Memory-map items nest deeper than {} levels", MAX_DEPTH));
  // An unsized parent has size 0, so any item under it lies outside it.
  const std::size_t parent_size = parent.size().value_or(0);
  std::vector<std::unique_ptr<TreeNode>> made;
  for (const doc::Value& entry : items.as_array()) {
    const std::string& name = req(entry, "name").as_text();
    const std::size_t offset = non_negative(req(entry, "addr"), "address");
    const std::size_t size = non_negative(req(entry, "totSize"), "size");
    const Type& type = type_by_key(req(entry, "typ").as_text());
    std::optional<std::size_t> length;
    // An empty array list means a scalar item.
    if (const auto* a = opt(entry, "array"); a != nullptr && !a->as_array().empty())
      length = non_negative(item(*a, 0), "array length");
    // Zero-size items are checked before padding, so a zero-size pad still logs a warning; other
    // pads are dropped silently.
    if (size == 0 || length == std::size_t{0}) {
      logger().warning("Memdef contains zero-size node: {}", name);
      continue;
    }
    if (name.find("__pad") != std::string::npos) continue;
    // Written so that it cannot overflow: the offset is checked first, then size against the room
    // left. With a parent of 8 bytes, offset 6 and size 4, 4 > 2 raises.
    if (offset > parent_size || size > parent_size - offset)
      throw DataInputError(fmt::format("Item {} of {} lies outside it", name, parent_path));
    const std::size_t addr = parent.addr() + offset;
    const std::string path = parent_path + "." + name;

    std::string description, documentation;
    if (const auto* d = opt(entry, "doc")) {
      description = item(*d, 0).as_text();
      documentation = item(*d, 1).as_text();
    }

    // A node the class map names is its struct, whatever its items say.
    const bool classed_node = class_map_.count(path) != 0;
    if (type == bit && !classed_node) {
      // Bits sit directly under the parent; an item without a length is a single bit.
      const std::size_t count = length.value_or(1);
      // Every bit must fit in the item's bytes. For 10 bits, (10 + 7) / 8 = 2 bytes; bit i lies at
      // byte i / 8, bit i % 8, so bit 9 is byte 1, bit 1.
      if ((count + 7) / 8 > size)
        throw DataInputError(fmt::format("Bit item {} has more bits than its bytes hold", name));
      for (std::size_t i = 0; i < count; ++i) {
        count_node();
        // The names are indexed only when the item has a length; a single bit keeps the bare name.
        auto b = std::make_unique<BitNode>(length ? fmt::format("{}[{}]", name, i) : name,
                                           addr + i / 8, static_cast<int>(i % 8));
        attach_value_maps(*b, entry);
        made.push_back(std::move(b));
      }
      continue;
    }

    std::unique_ptr<MemoryNode> node;
    if (length && !classed_node) {
      // With size 12 and length 3, the elements are 4 bytes each at addr, addr + 4 and addr + 8. A
      // classed array path becomes one struct node instead.
      if (size % *length != 0)
        throw DataInputError(fmt::format("Array {} of {} bytes is no multiple of {}", name, size, *length));
      count_node();
      node = std::make_unique<MemoryNode>(name, addr, size, datamodel::array);
      const std::size_t element_size = size / *length;
      std::vector<std::unique_ptr<TreeNode>> elements;
      for (std::size_t i = 0; i < *length; ++i) {
        const std::string element_name = fmt::format("{}[{}]", name, i);
        // Each element gets its own full path, so the class map can name a single element.
        elements.push_back(make_memmap_node(element_name, path + "." + element_name,
                                            addr + element_size * i, element_size, type, entry,
                                            depth, classed));
      }
      node->set_children(std::move(elements));
    } else {
      node = make_memmap_node(name, path, addr, size, type, entry, depth, classed);
    }
    node->description = std::move(description);
    // The documentation goes through transform_doc; the description is kept as given.
    node->documentation = transform_doc(std::move(documentation));
    made.push_back(std::move(node));
  }
  // The parent's children are replaced once, after all its items are made.
  parent.set_children(std::move(made));
}

// Gives each sized leaf that has a bit definition one BitNode per defined index. A non-leaf is
// only warned about.
void TreeFactory::add_bitdef_children(MemoryTree& tree) {
  for (TreeNode* n : tree.iter_down()) {
    auto* node = dynamic_cast<MemoryNode*>(n);
    if (node == nullptr || node->bitdef == nullptr) continue;
    if (!node->is_leaf()) {
      logger().warning("Node with bitdef is not a leaf.");
      continue;
    }
    // A bit node is one bit already: its definition names no further bits.
    if (!node->size()) continue;
    const std::size_t bits = *node->size() * 8;
    std::vector<std::unique_ptr<TreeNode>> children;
    for (const auto& [index, defined] : *node->bitdef) {
      // The index must lie below 8 times the node's size. For a 2-byte node, index 9 becomes addr
      // + 1, bit 1, and index 16 raises.
      if (index < 0 || static_cast<std::uint64_t>(index) >= bits)
        throw DataInputError(fmt::format("Bit {} of {} lies outside its {} bytes", index,
                                         node->path(), *node->size()));
      count_node();
      auto b = std::make_unique<BitNode>(defined.name, node->addr() + static_cast<std::size_t>(index) / 8,
                                         static_cast<int>(index % 8));
      b->description = defined.description;
      children.push_back(std::move(b));
    }
    node->set_children(std::move(children));
  }
}

// Every union noted during the build needs a class definition whose memberSelect builds its
// active-child map. The list is cleared so that the next build starts empty.
void TreeFactory::finish_detached_unions() {
  for (UnionNode* u : unions_) {
    const doc::Value* class_map = get_class_dict(*u);
    if (class_map == nullptr) throw builtin::KeyError("A union without a class: " + u->path());
    create_active_child_map(*u, req(*class_map, "memberSelect"), select_values_);
  }
  unions_.clear();
}

// The counters and the union list are reset per build. tables_ points at the new tree so that
// value maps resolve in it. The tree replaces tree_memmap_ only at the end, so a failed build
// leaves the earlier tree in place.
MemoryTree& TreeFactory::make_memmap_tree() {
  auto tree = std::make_shared<MemoryTree>();
  const doc::Value& def = def_memmap_;
  unions_.clear();
  node_count_ = 0;
  select_values_ = 0;
  tree->sha1 = req(def, "SHA1").as_text();

  // One namespace: the memory map's tables join the settings tree's, and the memory-map tree
  // keeps its own copy of the union so that its nodes never point into another tree.
  MemoryTree own;
  for (const auto& e : req(def, "enums").as_map())
    own.enums.insert_or_assign(e.key.as_text(), make_defval_map(item(e.value, 0)));
  for (const auto& e : req(def, "bitdefs").as_map())
    own.bitdefs.insert_or_assign(e.key.as_text(), make_defval_map(item(e.value, 0)));
  // Settings tables first, then the memory map's own, so the memory map's win on a shared name.
  merge_tables(*tree, *tree_settings_);
  merge_tables(*tree, own);

  const bool has_settings = def_settings_.is_map() && !def_settings_.as_map().empty();
  if (has_settings) make_class_map();
  else class_map_.clear();

  tables_ = tree.get();
  std::vector<std::pair<MemoryNode*, const doc::Value*>> classed;
  std::vector<std::unique_ptr<TreeNode>> blocks;
  for (const auto& m : req(def, "memmaps").as_map()) {
    const std::string& name = m.key.as_text();
    const std::size_t size = non_negative(req(m.value, "totSize"), "memory-map size");
    // Caps each block's size before its items are walked.
    if (size > MAX_MEMMAP_SIZE)
      throw DataInputError(fmt::format("Memory map {} of {} bytes is too large", name, size));
    count_node();
    auto block_node = std::make_unique<BlockNode>(name, size);
    make_memmap_items(*block_node, name, req(m.value, "items"), 0, classed);
    blocks.push_back(std::move(block_node));
  }
  tree->set_children(std::move(blocks));
  // Members of classed nodes are built only after set_children, once every node has its place in
  // the tree.
  for (const auto& [node, class_map] : classed) {
    ClassStack stack;
    make_class_member_nodes(*node, class_map, stack);
  }
  finish_detached_unions();
  add_bitdef_children(*tree);

  // The settings tree also receives the memory map's tables, so both trees share one set of names.
  merge_tables(*tree_settings_, own);
  tree_memmap_ = std::move(tree);
  return *tree_memmap_;
}

// One root per distinct struct name across the groups, in first-seen order, each at address 0 with
// the size of its decoded default.
MemoryTree& TreeFactory::make_struct_tree() {
  auto tree = std::make_shared<MemoryTree>();
  unions_.clear();
  node_count_ = 0;
  select_values_ = 0;
  merge_tables(*tree, *tree_settings_);
  tables_ = tree.get();

  const doc::Value& schematic = req(def_settings_, "schematic");
  const doc::Value& structs = req(def_settings_, "structs");
  std::vector<std::string> names;
  for (const GroupKind& kind : GROUP_KINDS) {
    const doc::Value* groups = opt(schematic, kind.key);
    if (groups == nullptr) continue;
    for (const auto& group : groups->as_map()) {
      const doc::Value* struct_name = opt(group.value, "struct");
      if (struct_name == nullptr) continue;
      const std::string& name = struct_name->as_text();
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  std::vector<std::unique_ptr<TreeNode>> roots;
  std::vector<const doc::Value*> class_maps;
  for (const std::string& name : names) {
    const doc::Value& class_map = req(structs, name);
    const std::size_t size = decode_default(class_map).size();
    count_node();
    roots.push_back(std::make_unique<MemoryNode>(name, 0, size, struct_, name));
    class_maps.push_back(&class_map);
  }
  tree->set_children(std::move(roots));
  // Roots and class_maps were filled in the same order, so index i pairs each root with its
  // definition.
  for (std::size_t i = 0; i < tree->size(); ++i) {
    ClassStack stack;
    make_class_member_nodes(static_cast<MemoryNode&>((*tree)[static_cast<std::ptrdiff_t>(i)]),
                            class_maps[i], stack);
  }
  finish_detached_unions();
  add_bitdef_children(*tree);
  tree_struct_ = std::move(tree);
  return *tree_struct_;
}

// Dereferences tree_memmap_ and tree_struct_, so both trees must be built first. Groups 0 and 255
// start as the fixed disabled and dummy groups.
Schematic& TreeFactory::make_schematic() {
  const doc::Value& def = req(def_settings_, "schematic");
  auto schematic = std::make_shared<Schematic>(tree_struct_, tree_memmap_);
  schematic->groups[0] = &DISABLED_VALUE_SELECT_GROUP;
  schematic->groups[255] = &DUMMY_VALUE_SELECT_GROUP;
  const bool has_memmap = !tree_memmap_->is_empty();

  // The groups made, by their kind's map and number, for the output pass.
  std::map<std::pair<std::string_view, std::int64_t>, ValueSelectGroup*> made;
  // Paths the symbols' references name, bounded as a tree's nodes are.
  std::size_t named = 0;
  for (const GroupKind& kind : GROUP_KINDS) {
    const doc::Value* groups = opt(def, kind.key);
    if (groups == nullptr) continue;
    for (const auto& entry : groups->as_map()) {
      if (!is_complete_group(entry.value)) continue;
      const std::int64_t number = group_number_of(entry.key);
      const doc::Value& g = entry.value;
      MemoryNode* memmap_node = nullptr;
      if (has_memmap) {
        const auto paths = memmap_reference_paths(req(g, "memmap"));
        // Only the first path of a reference becomes the group's memory-map node.
        if (!paths.empty()) memmap_node = &memory_node(*tree_memmap_, paths.front());
      }
      MemoryNode& struct_node = memory_node(*tree_struct_, req(g, "struct").as_text());
      // Keyed by kind and number so that the pass below can find its functions and outputs_new
      // groups.
      made[{kind.key, number}] = &schematic->add_group(std::make_unique<ValueSelectGroup>(
          req(g, "name").as_text(), kind.type, number, req(g, "descr").as_text(),
          transform_doc(req(g, "doc").as_text()), memmap_node, &struct_node));
    }
  }

  // Input groups take no part here. The output type and size are reset for each symbol, so after
  // the loop they reflect the last symbol handled.
  for (std::string_view key : {"functions", "outputs_new"}) {
    const doc::Value* groups = opt(def, key);
    if (groups == nullptr) continue;
    for (const auto& entry : groups->as_map()) {
      const auto it = made.find({key, group_number_of(entry.key)});
      if (it == made.end()) continue;
      ValueSelectGroup& group = *it->second;
      const doc::Value* symbols = opt(entry.value, "symbols");
      if (symbols == nullptr) continue;
      for (const doc::Value& symbol : symbols->as_array()) {
        static const doc::Array no_references;
        const doc::Value& references = item(symbol, 2);
        // A null reference list counts as empty.
        const doc::Array& refs = references.is_null() ? no_references : references.as_array();
        group.output_node_type = nullptr;
        group.output_node_size.reset();
        if (!refs.empty()) {
          const auto paths = memmap_reference_paths(refs[0], MAX_NODES - named);
          named += paths.size();
          if (!paths.empty()) {
            const MemoryNode* node = &memory_node(*group.struct_node, local_part(paths.front()));
            // With more than one reference, the node's parent (the array holding the element)
            // gives the output type and size.
            if (refs.size() > 1 && node->parent() != nullptr)
              node = static_cast<const MemoryNode*>(node->parent());
            group.output_node_type = &node->type();
            group.output_node_size = node->size();
          }
        }
        auto* settings_node =
            dynamic_cast<MemoryNode*>(tree_settings_->find(fix_path(item(symbol, 1).as_text())));
        // The first symbol whose settings node is missing ends that group's list; the earlier
        // nodes stay.
        if (settings_node == nullptr) break;
        group.settings_nodes.push_back(settings_node);
      }
    }
  }

  for (const auto& output : req(def, "outputs").as_map()) {
    OutputGroup group{output.key.as_text(), {}};
    for (const doc::Value& e : output.value.as_array()) {
      auto* n = dynamic_cast<MemoryNode*>(tree_settings_->find(fix_path(item(e, 1).as_text())));
      // One missing path empties the whole output group, but the group is still added.
      if (n == nullptr) {
        group.settings_nodes.clear();
        break;
      }
      group.settings_nodes.push_back(n);
    }
    schematic->groups_output.push_back(std::move(group));
  }

  // A defined value for each group number, including 0 and 255.
  for (const auto& [number, group] : schematic->groups)
    schematic->defval_map.insert_or_assign(number, DefinedValue{group->name, number, group->description});

  tree_settings_->schematic = schematic;
  schematic_ = std::move(schematic);
  return *schematic_;
}

}  // namespace revoziz::datamodel
