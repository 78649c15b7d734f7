/*
 * Reads version-2 settings maps into settings trees and block lists, and writes trees back out.
 * datadict_to_tree fetches the definition named by the header's digest and checks the definition's
 * own digest. It then builds the tree with a TreeFactory and applies the data rows, then the
 * masks. gen_settings_block_list copies each tree block into a SettingsDataBlockList and hands it
 * to check_writable, which throws before a bad list is returned; tree_to_datadict walks the leaves
 * to produce the map again.
 */
#include "revoziz/datamodel/settings_v2.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "revoziz/fw/package.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/datetime.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::datamodel {

namespace doc = util::doc;

namespace {

auto& log = util::logging::module_logger("revoziz.datamodel.settings_v2");

// KeyError when the key is absent.
const doc::Value& required(const doc::Value& map, std::string_view key) {
  const doc::Value* v = map.as_map().find(key);
  if (v == nullptr) throw builtin::KeyError(std::string(key));
  return *v;
}

// A base64 field given as text or as the bytes of that text.
Bytes decode_base64(const doc::Value& field, std::string_view what, std::string_view path) {
  std::optional<Bytes> decoded;
  if (field.is_text()) {
    decoded = util::from_base64(field.as_text());
  } else if (field.is_bytes()) {
    const Bytes& b = field.as_bytes();
    // A byte string is read as the characters of that base64 text, byte for byte.
    decoded = util::from_base64(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  } else {
    throw builtin::TypeError(fmt::format("The {} of {} is neither text nor bytes.", what,
                                         util::quoted_literal(path)));
  }
  // from_base64 yields none for invalid input; the error names the field and the row's path.
  if (!decoded)
    throw InvalidFormatError(
        fmt::format("The {} of {} is not valid base64.", what, util::quoted_literal(path)));
  return std::move(*decoded);
}

// A substring test anywhere in the path, so "a.__pad3" and "b__myPad" are both padding.
bool is_padding(std::string_view path) {
  return path.find("__pad") != std::string_view::npos || path.find("__myPad") != std::string_view::npos;
}

// Null unless the path finds a MemoryNode.
MemoryNode* find_memory_node(const SettingsTree& tree, std::string_view path) {
  return dynamic_cast<MemoryNode*>(tree.find(path));
}

// True for empty bytes, which is why an empty mask counts as whole below.
bool all_of(const Bytes& b, std::uint8_t value) {
  return std::all_of(b.begin(), b.end(), [&](std::uint8_t x) { return x == value; });
}

bool writes_whole(const SettingsDataBlock& b) { return !b.mask || all_of(*b.mask, 0xFF); }
// Example: mask FF 00 is partly masked; 00 00 and an empty mask are not, so check_writable tests
// neither CRC nor parameters for them.
bool is_partly_masked(const SettingsDataBlock& b) {
  return b.mask && !b.mask->empty() && !all_of(*b.mask, 0xFF) && !all_of(*b.mask, 0x00);
}

// The CRC is stored low byte first: for 6 bytes it covers bytes 0 to 3, byte 4 holds its low and
// byte 5 its high byte. Fewer than two bytes never match, so such a block written whole is
// refused.
bool closing_crc_matches(const Bytes& data) {
  if (data.size() < 2) return false;
  const std::size_t n = data.size();
  const std::uint16_t crc = util::calculate_crc(ByteView(data.data(), n - 2));
  return data[n - 2] == static_cast<std::uint8_t>(crc) && data[n - 1] == static_cast<std::uint8_t>(crc >> 8);
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& n : names) quoted.push_back("“" + n + "”");
  return fmt::format("{}", fmt::join(quoted, ", "));
}

}  // namespace

// ------------------------------------------------------------------------------ lists

void SettingsDataBlockList::add_block(std::int64_t index, Bytes data, std::optional<Bytes> mask,
                                      std::string name, bool has_safety_crc) {
  // An absent mask is allowed; only a present one must match the data length.
  if (mask && mask->size() != data.size())
    throw builtin::ValueError(fmt::format("A mask of {} bytes for a block of {}.", mask->size(), data.size()));
  SettingsDataBlock b;
  b.index = index;
  b.data = std::move(data);
  b.name = std::move(name);
  b.mask = std::move(mask);
  b.has_safety_crc = has_safety_crc;
  // append throws ValueError for a duplicate name before anything is stored.
  append(std::move(b));
}

devset::BlockList SettingsDataBlockList::to_block_list() const {
  devset::BlockList out;
  for (const SettingsDataBlock& b : *this)
    out.emplace_back(b.index, b.data, std::nullopt, b.mask.value_or(Bytes{}), b.has_safety_crc);
  return out;
}

void check_writable(const SettingsDataBlockList& list) {
  std::vector<std::string> stale, unrenewable;
  // Both parameters are needed; one alone counts as missing.
  const bool have_params = list.safety_crc_init && list.safety_crc_xor;
  for (const SettingsDataBlock& b : list) {
    // The whole-write test comes first, so a block lands in at most one list.
    if (writes_whole(b) && !closing_crc_matches(b.data)) {
      log.error("Settings block “{}” would be written whole, but its closing CRC does not match its bytes.",
                b.name);
      stale.push_back(b.name);
    } else if (is_partly_masked(b) && !have_params) {
      log.error("Settings block “{}” is partly masked, but no safety-CRC parameters are configured.", b.name);
      unrenewable.push_back(b.name);
    }
  }
  // Every bad block is logged first; when both lists are non-empty only the CRC error is thrown.
  if (!stale.empty())
    throw DataIntegrityError(fmt::format(
        "Settings not written: the closing CRC of block(s) {} does not match the block's bytes.",
        quoted_names(stale)));
  if (!unrenewable.empty())
    throw DataIntegrityError(fmt::format(
        "Settings not written: block(s) {} are partly masked and need the safety-CRC parameters, "
        "which are not configured.",
        quoted_names(unrenewable)));
}

// ---------------------------------------------------------------------------- reading

DefinitionSource lookup_definition(user_platform::DigestLookup lookup,
                                   std::optional<user_platform::DataRoots> roots) {
  // The caller's caching and kind are overridden, so only legacy-definition files are looked up.
  lookup.legacy_caching = true;
  lookup.kind = user_platform::DigestFileKind::legacy_definition;
  return [lookup = std::move(lookup), roots = std::move(roots)](pd::meta::DomainID domain,
                                                                 std::string_view digest) {
    // Without roots, the current user's roots are taken at each call, not when the source is made.
    const auto file = user_platform::get_file_from_digest(
        domain, digest, lookup, roots ? *roots : user_platform::DataRoots::current());
    return fw::interpret_korvant_file(file);
  };
}

std::vector<DataRow> generate_data(const doc::Value& rows) {
  std::vector<DataRow> out;
  std::size_t i = 0;
  for (const doc::Value& row : rows.as_array()) {
    // Padding rows are counted too, so the number in the error is the row's position in the file,
    // from 0.
    const std::size_t at = i++;
    if (!row.is_array() || row.as_array().size() < 3)
      throw InvalidFormatError(fmt::format("Row {} of the settings data is no list of at least 3 fields.", at));
    const auto& fields = row.as_array();
    // Only the path and the data field are used; the type name and default data are ignored on
    // reading.
    std::string path = fix_path(fields[0].as_text());
    if (is_padding(path)) continue;
    Bytes data = decode_base64(fields[2], "data", path);
    out.push_back(DataRow{std::move(path), std::move(data)});
  }
  return out;
}

TreeDataUpdate update_tree_data(SettingsTree& tree, const doc::Value& rows) {
  TreeDataUpdate out;
  // Rows apply in file order, so a later row for the same path overwrites an earlier one; a length
  // error stops the loop with earlier rows already written.
  for (DataRow& row : generate_data(rows)) {
    MemoryNode* node = find_memory_node(tree, row.path);
    if (node == nullptr) {
      out.failed_data.push_back(FailedRow{std::move(row.path), std::move(row.data)});
      continue;
    }
    // Only bit nodes are length-checked here: a 2-byte row for a bit throws.
    if (dynamic_cast<BitNode*>(node) != nullptr && row.data.size() != 1)
      throw builtin::ValueError("Length != node length");
    node->set_data(row.data);
  }
  if (!out.failed_data.empty()) {
    std::vector<std::string> paths;
    for (const auto& f : out.failed_data) paths.push_back(util::quoted_literal(f.path));
    log.warning("{} value(s) of the settings file match no setting of its definition and are not "
                "written: {}.",
                out.failed_data.size(), fmt::join(paths, ", "));
  }
  return out;
}

void update_mask(SettingsTree& tree, const doc::Value* mask_data) {
  if (mask_data == nullptr || mask_data->is_null()) {
    for (std::size_t i = 0; i < tree.size(); ++i) tree.block_at(i).mask_container().remove_mask();
    return;
  }
  for (const auto& entry : mask_data->as_map()) {
    const std::string& path = entry.key.as_text();
    const Bytes mask = decode_base64(entry.value, "mask", path);
    MemoryNode* node = find_memory_node(tree, path);
    // Entries handled before a path naming no node keep their new masks when KeyError is thrown.
    if (node == nullptr) throw builtin::KeyError(path);
    node->mask_container().set_mask(mask);
  }
  // Mask types are recomputed once, after all masks are set.
  tree.update_all_mask_types();
}

TreeDataUpdate mutate_tree_from_datadict(SettingsTree& tree, const doc::Value& datadict) {
  TreeDataUpdate out = update_tree_data(tree, required(datadict, "data"));
  // Masks are applied after the data; find gives null when mask_data is absent.
  update_mask(tree, datadict.as_map().find("mask_data"));
  return out;
}

FilledSettingsTree datadict_to_tree(const doc::Value& datadict, bool build_struct_tree_and_schematic,
                                    pd::meta::DomainID domain, const DefinitionSource& source) {
  const std::string digest = required(required(datadict, "header"), "sha1").as_text();
  const doc::Value definition = source ? source(domain, digest) : lookup_definition()(domain, digest);
  // A definition that is no map, or lacks a text SHA1, counts as a mismatch.
  const doc::Value* own = definition.is_map() ? definition.as_map().find("SHA1") : nullptr;
  if (own == nullptr || !own->is_text() || !user_platform::same_digest(own->as_text(), digest))
    throw SHA1Error(fmt::format(
        "The settings definition found for digest {} is another one ({}).", util::quoted_literal(digest),
        own != nullptr && own->is_text() ? util::quoted_literal(own->as_text()) : std::string("no digest")));
  // On the heap so the result can take it over; otherwise it is destroyed on return, after the
  // settings tree has been taken out.
  auto factory = std::make_unique<TreeFactory>(definition);
  factory->make_settings_tree();
  if (build_struct_tree_and_schematic) {
    factory->make_struct_tree();
    factory->make_schematic();
  }
  FilledSettingsTree out{nullptr, factory->take_settings_tree(), {}};
  if (build_struct_tree_and_schematic) out.factory = std::move(factory);
  out.failed_data = mutate_tree_from_datadict(*out.tree, datadict).failed_data;
  return out;
}

SettingsDataBlockList gen_settings_block_list(const SettingsTree& tree) {
  SettingsDataBlockList list;
  list.sha1 = tree.sha1;
  list.safety_crc_init = tree.SAFETY_CRC_INIT_VALUE;
  list.safety_crc_xor = tree.SAFETY_CRC_XOR_VALUE;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const SettingsBlockNode& b = tree.block_at(i);
    // The index comes from tree.index by the block's name, not from the loop counter.
    list.add_block(static_cast<std::int64_t>(tree.index(b.name())), b.data(), b.mask(), b.name(),
                   b.has_safety_crc());
  }
  // Run last, so a refused list is never returned.
  check_writable(list);
  return list;
}

SettingsDataBlockList datadict_to_blocklist(const doc::Value& datadict, const DefinitionSource& source) {
  FilledSettingsTree filled = datadict_to_tree(datadict, false, pd::meta::DomainID::fwparam, source);
  SettingsDataBlockList list = gen_settings_block_list(*filled.tree);
  list.failed_data = std::move(filled.failed_data);
  return list;
}

// ---------------------------------------------------------------------------- writing

doc::Value tree_to_datadict(const SettingsTree& tree, const doc::Value* comments) {
  doc::Array rows;
  doc::Map masks;
  // Leaves that are no MemoryNode get neither row nor mask.
  for (TreeNode* n : tree.iter_leafs()) {
    const auto* leaf = dynamic_cast<const MemoryNode*>(n);
    if (leaf == nullptr) continue;
    // The row path is turned back into short form, while the mask key stays in tree form.
    rows.push_back(doc::Array{unfix_array_path(leaf->path()), std::string(leaf->type().name()),
                              util::to_base64(leaf->data()), util::to_base64(leaf->default_data())});
    masks.push_back(leaf->path(), util::to_base64(leaf->mask_container().mask()));
  }
  // saved is the local time of writing; modified and device_read start empty, modified_from_file
  // null.
  doc::Map header{{"sha1", tree.sha1},
                  {"saved", util::format_iso_datetime(util::local_now())},
                  {"modified", doc::Map{}},
                  {"device_read", doc::Map{}},
                  {"modified_from_file", nullptr}};
  return doc::Map{{"header", std::move(header)},
                  {"data", std::move(rows)},
                  {"comments", comments != nullptr ? *comments : doc::Value(doc::Map{})},
                  {"mask_data", std::move(masks)}};
}

}  // namespace revoziz::datamodel
