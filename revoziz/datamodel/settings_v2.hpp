// Version-2 settings files: a decoded settings map (raw bytes per leaf of the legacy settings
// tree, optional masks) to the settings tree of its definition, and to the list of settings
// blocks that the bus session writes; and the writer of such a map.
//
// The version-2 map: "header" (with "sha1", the definition's digest), "data" (rows [short-form
// path, type name, base64 data, base64 default data]), "comments", and optionally "mask_data"
// (tree-form path to base64 mask bytes). Base64 fields may be text or byte strings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/datamodel/tree.hpp"
#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/devset/block.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/pd/meta/ids.hpp"
#include "revoziz/user_platform/files.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::datamodel {

struct DataBlock {
  std::int64_t index = 0;
  Bytes data;
  std::string name;
  friend bool operator==(const DataBlock&, const DataBlock&) = default;
};

struct SettingsDataBlock : DataBlock {
  // Of the data's length; none for a block written whole.
  std::optional<Bytes> mask;
  // The block carries the safety CRC of the legacy layout.
  bool has_safety_crc = false;
  friend bool operator==(const SettingsDataBlock&, const SettingsDataBlock&) = default;
};

// An ordered list of blocks with the position of each named one.
template <class Block>
class BasicDataBlockList {
 public:
  std::size_t size() const noexcept { return blocks_.size(); }
  bool empty() const noexcept { return blocks_.empty(); }
  const Block& operator[](std::size_t i) const { return blocks_.at(i); }
  auto begin() const noexcept { return blocks_.begin(); }
  auto end() const noexcept { return blocks_.end(); }

  // A plain block whose index is its position, recorded under the name.
  void add_block_by_name(std::string name, Bytes data) {
    Block b;
    b.index = static_cast<std::int64_t>(blocks_.size());
    b.data = std::move(data);
    b.name = std::move(name);
    append(std::move(b));
  }
  // KeyError for a name not recorded.
  const Block& name_to_block(std::string_view name) const {
    const auto it = positions_.find(std::string(name));
    if (it == positions_.end()) throw builtin::KeyError(std::string(name));
    return blocks_[it->second];
  }
  // In the order recorded.
  const std::vector<std::string>& names() const noexcept { return names_; }

 protected:
  // A named block is recorded under its name; ValueError for a name already recorded, since
  // the earlier block could no longer be found.
  void append(Block b) {
    if (!b.name.empty()) {
      if (positions_.count(b.name) != 0)
        throw builtin::ValueError("A block named " + b.name + " is already listed.");
      positions_.emplace(b.name, blocks_.size());
      names_.push_back(b.name);
    }
    blocks_.push_back(std::move(b));
  }

 private:
  std::vector<Block> blocks_;
  std::vector<std::string> names_;
  std::map<std::string, std::size_t> positions_;
};

class DataBlockList : public BasicDataBlockList<DataBlock> {
 public:
  // An unnamed plain block.
  void add_block(std::int64_t index, Bytes data) { append(DataBlock{index, std::move(data), {}}); }
};

// A data row whose path named no node: passed over, in tree form, with its decoded bytes.
struct FailedRow {
  std::string path;
  Bytes data;
  friend bool operator==(const FailedRow&, const FailedRow&) = default;
};

class SettingsDataBlockList : public BasicDataBlockList<SettingsDataBlock> {
 public:
  // The settings definition's own digest.
  std::string sha1;
  // Start value and final XOR of the safety CRC, from the deployment configuration.
  std::optional<std::uint16_t> safety_crc_init;
  std::optional<std::uint16_t> safety_crc_xor;
  // The rows of the settings file that were not written.
  std::vector<FailedRow> failed_data;

  // ValueError for a mask not of the data's length.
  void add_block(std::int64_t index, Bytes data, std::optional<Bytes> mask = std::nullopt,
                 std::string name = {}, bool has_safety_crc = false);

  // The blocks as the bus session takes them: legacy blocks (no key), safe when they carry
  // the safety CRC, an absent mask as an empty one.
  devset::BlockList to_block_list() const;
};

// Refuses a list that must not be handed to a writer, with DataIntegrityError naming the
// blocks: a block written whole (no mask, or all 0xFF) whose closing CRC (the last two bytes,
// CRC-16/ARC of the bytes before them) does not match, since the device would reject it; and
// a partly masked block when the safety-CRC parameters are missing, since its CRCs are renewed
// when written. Each such block is also logged.
void check_writable(const SettingsDataBlockList& list);

// ---------------------------------------------------------------------------- reading

// Returns the decoded settings definition stored under a digest.
using DefinitionSource =
    std::function<util::doc::Value(pd::meta::DomainID domain, std::string_view digest)>;

// The definition through the project-data lookup (legacy cache layout, files holding legacy
// definitions), read with interpret_korvant_file. Without roots, the current user's folders.
DefinitionSource lookup_definition(user_platform::DigestLookup lookup = {},
                                   std::optional<user_platform::DataRoots> roots = std::nullopt);

// One row of "data" ready to apply: tree-form path and decoded bytes.
struct DataRow {
  std::string path;
  Bytes data;
};

// The rows of "data" that are not padding (a tree-form path containing "__pad" or "__myPad").
// InvalidFormatError for a row that is no list of at least three elements or whose data is
// no base64; TypeError for a path that is no text.
std::vector<DataRow> generate_data(const util::doc::Value& rows);

struct TreeDataUpdate {
  std::vector<FailedRow> failed_data;
};

// Writes every row that names a node (ValueError "Length != node length" for a row of another
// size; a bit takes exactly one byte); rows naming no node are returned and logged in one
// warning.
TreeDataUpdate update_tree_data(SettingsTree& tree, const util::doc::Value& rows);

// Without masks (none or null): every block not of type NO_MASK is unmasked whole. Otherwise
// each entry's node gets its mask (KeyError for a path naming no node, ValueError for a mask
// of another length), then every block's mask types are updated.
void update_mask(SettingsTree& tree, const util::doc::Value* mask_data);

// update_tree_data with "data" (KeyError when missing), then update_mask with "mask_data".
TreeDataUpdate mutate_tree_from_datadict(SettingsTree& tree, const util::doc::Value& datadict);

struct FilledSettingsTree {
  // The factory, kept only when it built the struct tree and the schematic: the schematic,
  // which the settings tree holds too, refers into the struct tree that the factory owns.
  std::unique_ptr<TreeFactory> factory;
  std::unique_ptr<SettingsTree> tree;
  std::vector<FailedRow> failed_data;
};

// The settings tree of a version-2 map, filled with its values and masks. The definition is
// the one the header's "sha1" names: SHA1Error when its own "SHA1" differs (case aside), before
// any tree is built. When asked, the struct tree and the schematic are built before the values
// are applied. Without a source, lookup_definition().
FilledSettingsTree datadict_to_tree(const util::doc::Value& datadict,
                                    bool build_struct_tree_and_schematic = false,
                                    pd::meta::DomainID domain = pd::meta::DomainID::fwparam,
                                    const DefinitionSource& source = {});

// The blocks of a tree in tree order, each indexed by its position, with the tree's digest
// and safety-CRC parameters; check_writable refuses what must not be written.
SettingsDataBlockList gen_settings_block_list(const SettingsTree& tree);

// datadict_to_tree, then gen_settings_block_list; the list carries the rows not written.
SettingsDataBlockList datadict_to_blocklist(const util::doc::Value& datadict,
                                            const DefinitionSource& source = {});

// ---------------------------------------------------------------------------- writing

// The version-2 map of a tree: a row per leaf in pre-order (short-form path, type name, base64
// data and default data), the mask of every leaf by tree-form path, the comments given (an
// empty map without). A bit's row and mask are one byte each.
util::doc::Value tree_to_datadict(const SettingsTree& tree,
                                  const util::doc::Value* comments = nullptr);

}  // namespace revoziz::datamodel
