// Version-2 settings maps to settings trees and block lists, over a definition and maps written
// by Python's json, msgpack, base64 and zipfile at test time, with the CRCs made by crcmod.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/datamodel/settings_v2.hpp"
#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/util/datetime.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/text.hpp"
#include "support/log_capture.hpp"
#include "fixture_files.hpp"

namespace revoziz::datamodel {
namespace {

namespace doc = util::doc;
namespace fs = std::filesystem;
using comm::nurvbus::configure_default_safety_crc;
using comm::nurvbus::SafetyCrcParams;
using testing::at;
using testing::hex;

// The safety-CRC parameters are passed both to the fixture generator and to
// configure_default_safety_crc, and are read back from generated block lists.
constexpr std::uint16_t SAFETY_INIT = 0x1D0F;
constexpr std::uint16_t SAFETY_XOR = 0x5A5A;
// Compared in lower case: FixedSource lowercases the requested digest, and the lookup test
// uppercases it to name files.
constexpr std::string_view DIGEST = "89abcdef0123456789abcdef0123456789abcdef";

doc::Value from_msgpack_text(const std::string& s) {
  // Reinterprets the string's characters as bytes for the MessagePack reader without copying, so s
  // must outlive the call.
  return doc::from_msgpack(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// A singleton built on the first get() through a function-local static and shared by every test;
// tests copy its values before changing them.
class Fixtures {
 public:
  static const Fixtures& get() {
    static const Fixtures f;
    return f;
  }
  // Path of a generated file, used where a test copies one onto disk.
  fs::path file(const std::string& name) const { return files_.path(name); }
  doc::Value definition, other_definition, full_json, full_msgpack, masked, stale, expected;

  // Reads expected[kind][name] from expected.json and hex-decodes it into the bytes a block or
  // mask should have.
  Bytes expected_block(std::string_view kind, std::string_view name) const {
    return hex(expected.as_map().find(kind)->as_map().find(name)->as_text());
  }
  Bytes expected_stale_main() const { return hex(expected.as_map().find("stale_main")->as_text()); }

 private:
  // FixtureFiles runs the generator with the two CRC parameters spelled in hex, then each
  // generated file is parsed as MessagePack or JSON according to its extension.
  Fixtures() : files_("make_settings_v2.py", {"1D0F", "5A5A"}) {
    definition = from_msgpack_text(files_.text("definition.msgpack"));
    other_definition = from_msgpack_text(files_.text("other_definition.msgpack"));
    full_json = doc::from_json(files_.text("full.json"));
    full_msgpack = from_msgpack_text(files_.text("full.msgpack"));
    masked = from_msgpack_text(files_.text("masked.msgpack"));
    stale = doc::from_json(files_.text("stale.json"));
    expected = doc::from_json(files_.text("expected.json"));
  }
  testing::FixtureFiles files_;
};

struct SafetyCrcConfigured {
  // Installs the default safety-CRC parameters for one scope and clears them again on destruction,
  // so later tests start without them.
  SafetyCrcConfigured() { configure_default_safety_crc(SafetyCrcParams{SAFETY_INIT, SAFETY_XOR}); }
  ~SafetyCrcConfigured() { configure_default_safety_crc(std::nullopt); }
};

// The fixture's definition for its digest, counting the calls.
struct FixedSource {
  // A per-instance copy of the definition, so a test may swap or edit it; the lambda reads this
  // member at call time, so edits made after source() still reach later fetches.
  doc::Value definition = Fixtures::get().definition;
  // Counts definition fetches, letting tests check one fetch per read, or none when the map fails
  // before the definition is needed.
  int calls = 0;
  DefinitionSource source() {
    // Captures this, so the FixedSource must outlive every use of the returned DefinitionSource.
    return [this](pd::meta::DomainID domain, std::string_view digest) {
      ++calls;
      EXPECT_EQ(domain, pd::meta::DomainID::fwparam);
      EXPECT_EQ(util::to_lower(digest), DIGEST);
      return definition;
    };
  }
};

// dynamic_cast on a reference throws std::bad_cast if the node at path is not a MemoryNode;
// type_of then reads that node's mask type.
MemoryNode& node(const Tree& t, std::string_view path) { return dynamic_cast<MemoryNode&>(t[path]); }
MaskType type_of(const Tree& t, std::string_view path) { return node(t, path).mask_container().mask_type(); }

// A settings tree built from the fixture definition alone, with defaults and no settings map
// applied.
std::unique_ptr<SettingsTree> fresh_tree() {
  TreeFactory f(Fixtures::get().definition);
  f.make_settings_tree();
  return f.take_settings_tree();
}

// ------------------------------------------------------------------------------ reading

TEST(SettingsV2Read, RowsOverlayTheDefaultsAndBlocksListInCollectionOrder) {
  doc::Value empty_masks = Fixtures::get().full_json;
  // A copy of the JSON map with an empty mask_data map, which must read the same as the maps
  // without one.
  empty_masks.as_map().push_back("mask_data", doc::Map{});
  for (const doc::Value* map :
       {&Fixtures::get().full_json, &Fixtures::get().full_msgpack, &std::as_const(empty_masks)}) {
    // A new source for each input, so the count shows exactly one fetch per read.
    FixedSource fixed;
    const SettingsDataBlockList list = datadict_to_blocklist(*map, fixed.source());
    EXPECT_EQ(fixed.calls, 1);
    EXPECT_EQ(list.sha1, DIGEST);
    ASSERT_EQ(list.size(), 3u);
    const char* names[] = {"Main", "Safe", "Plain"};
    for (std::size_t i = 0; i < 3; ++i) {
      const SettingsDataBlock& b = list[i];
      // index is the position in the list, not the block id.
      EXPECT_EQ(b.index, static_cast<std::int64_t>(i));  // block ids 7, 3, 5 do not matter
      EXPECT_EQ(b.name, names[i]);
      // Padding keeps its default byte (0xEE) and the block no row names keeps its defaults.
      EXPECT_EQ(b.data, Fixtures::get().expected_block("blocks", names[i])) << names[i];
      ASSERT_TRUE(b.mask.has_value());
      // With no mask entry a block's mask is all 0xFF over its data length.
      EXPECT_EQ(*b.mask, Bytes(b.data.size(), 0xFF)) << "no mask_data: written whole";
      // Only Safe, at position 1, carries a safety CRC.
      EXPECT_EQ(b.has_safety_crc, i == 1);
      EXPECT_EQ(&list.name_to_block(names[i]), &list[i]);
    }
    EXPECT_EQ(list.names(), (std::vector<std::string>{"Main", "Safe", "Plain"}));
    // The unknown row is passed over and reported; the padding row is not applied at all.
    ASSERT_EQ(list.failed_data.size(), 1u);
    EXPECT_EQ(list.failed_data[0], (FailedRow{"Main.gone", Bytes{1, 2}}));
  }
}

TEST(SettingsV2Read, UnknownRowsAreWarnedAbout) {
  // Captures the records of this logger so the warning text can be checked word for word.
  testing::LogCapture log("revoziz.datamodel.settings_v2");
  FixedSource fixed;
  const FilledSettingsTree filled = datadict_to_tree(Fixtures::get().full_json, false,
                                                     pd::meta::DomainID::fwparam, fixed.source());
  EXPECT_TRUE(log.has(util::logging::WARNING,
                      "1 value(s) of the settings file match no setting of its definition and are "
                      "not written: 'Main.gone'."));
  EXPECT_EQ(filled.failed_data.size(), 1u);
  // A bit row sets its bit; the row of an array element in short form lands in tree form.
  EXPECT_EQ(node(*filled.tree, "Main.flags.flags[9]").value(), make_integer(std::int64_t{1}));
  EXPECT_EQ(node(*filled.tree, "Main.flags.flags[8]").value(), make_integer(std::int64_t{0}));
  EXPECT_EQ(node(*filled.tree, "Main.levels.levels[1].max").value(), make_integer(std::int64_t{40}));
}

// A masked map with safety-CRC parameters set, read into a tree, whose block masks and per-node
// mask types are then checked.
TEST(SettingsV2Read, MasksOverLeavesBitsAndBlocks) {
  const SafetyCrcConfigured configured;
  FixedSource fixed;
  const FilledSettingsTree filled = datadict_to_tree(Fixtures::get().masked, false,
                                                     pd::meta::DomainID::fwparam, fixed.source());
  const SettingsTree& t = *filled.tree;
  for (const char* name : {"Main", "Safe", "Plain"})
    EXPECT_EQ(*t.block_at(t.index(name)).mask(), Fixtures::get().expected_block("masks", name)) << name;
  const struct {
    const char* path;
    MaskType type;
  } types[] = {
      {"Main.levels.levels[0].min", MaskType::ALL_MASK},
      {"Main.levels.levels[0].max", MaskType::NO_MASK},
      {"Main.levels.levels[0]", MaskType::HAS_MASK},  // two maskable leaves, one of each
      {"Main.levels.levels[1]", MaskType::ALL_MASK},  // both masked
      {"Main.levels", MaskType::HAS_MASK},
      {"Main.flags.flags[3]", MaskType::ALL_MASK},
      {"Main.flags.flags[4]", MaskType::NO_MASK},
      {"Main.flags", MaskType::HAS_MASK},
      {"Main.name", MaskType::NO_MASK},
      {"Main", MaskType::HAS_MASK},
      {"Safe", MaskType::ALL_MASK},
      {"Safe.crc16", MaskType::ALL_MASK},
      {"Plain", MaskType::NO_MASK},
  };
  for (const auto& c : types) EXPECT_EQ(type_of(t, c.path), c.type) << c.path;

  // The list generated from the tree carries the configured safety-CRC parameters.
  const SettingsDataBlockList list = gen_settings_block_list(t);
  EXPECT_EQ(list.safety_crc_init, SAFETY_INIT);
  EXPECT_EQ(list.safety_crc_xor, SAFETY_XOR);
  const devset::BlockList blocks = list.to_block_list();
  ASSERT_EQ(blocks.size(), 3u);
  // Main is partly masked so not written whole, Safe is fully masked so skipped, and Plain has no
  // mask and is written whole.
  EXPECT_FALSE(blocks[0].writes_whole());
  EXPECT_TRUE(blocks[1].is_skipped());  // all 0x00: the session writes nothing
  EXPECT_TRUE(blocks[1].safe());
  EXPECT_TRUE(blocks[2].writes_whole());
  EXPECT_FALSE(blocks[0].key().has_value());
}

TEST(SettingsV2Read, DefinitionsFoundThroughTheLookup) {
  const Fixtures& fx = Fixtures::get();
  const testing::TempFolder root;
  // The working folder and the kv cache are the two places the lookup is shown searching; the
  // other roots are only given paths.
  const user_platform::DataRoots roots{root.path() / "work", root.path() / "kv", root.path() / "hr",
                                       std::nullopt, root.path() / "pd"};
  fs::create_directories(roots.working);
  fs::create_directories(roots.kv_cache / "settingsdefs");
  // Files are named by the digest as the settings file writes it.
  const std::string digest = util::to_upper(DIGEST);
  // In the working folder, under the digest's name, another definition: passed over.
  fs::copy_file(fx.file("other_definition.msgpack"), roots.working / (digest + ".msgpack"));
  fs::copy_file(fx.file("definition.zip"), roots.kv_cache / "settingsdefs" / (digest + ".zip"));
  testing::LogCapture log("revoziz.user_platform.files");
  const DefinitionSource source = lookup_definition({}, roots);
  const SettingsDataBlockList list = datadict_to_blocklist(fx.full_json, source);
  EXPECT_EQ(list[0].data, fx.expected_block("blocks", "Main"));
  EXPECT_TRUE(log.has_prefix(util::logging::WARNING, "The project data in "));

  fs::remove(roots.kv_cache / "settingsdefs" / (digest + ".zip"));
  // The same source reused after the zip is gone fails with FileNotFoundError, so the earlier
  // definition was not kept between calls.
  EXPECT_THROW(datadict_to_blocklist(fx.full_json, source), builtin::FileNotFoundError);
}

// ------------------------------------------------------------------------------ decisions

TEST(SettingsV2Decisions, TheDefinitionMustBeTheOneNamed) {
  FixedSource other;
  // A definition that does not match the named digest must stop the read with SHA1Error, whose
  // message is checked for a fixed fragment.
  other.definition = Fixtures::get().other_definition;  // also unbuildable: no collection
  try {
    datadict_to_tree(Fixtures::get().full_json, false, pd::meta::DomainID::fwparam, other.source());
    FAIL() << "another definition was used";
  } catch (const SHA1Error& e) {
    EXPECT_NE(std::string(e.what()).find("ffffffff"), std::string::npos) << e.what();
  }
}

TEST(SettingsV2Decisions, PartlyMaskedListsNeedTheSafetyCrcParameters) {
  // Cleared here as well, so the test does not rely on the state left by earlier tests.
  configure_default_safety_crc(std::nullopt);
  FixedSource fixed;
  try {
    datadict_to_blocklist(Fixtures::get().masked, fixed.source());
    FAIL() << "a partly masked list without safety-CRC parameters";
  } catch (const DataIntegrityError& e) {
    // The message names Main, which is partly masked, but not Safe, which is fully masked and so
    // not written.
    EXPECT_NE(std::string(e.what()).find("“Main”"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("“Safe”"), std::string::npos) << "Safe is not written";
  }
  // Written whole or not at all, a list needs none.
  EXPECT_NO_THROW(datadict_to_blocklist(Fixtures::get().full_json, fixed.source()));
}

TEST(SettingsV2Decisions, ABlockWrittenWholeNeedsAMatchingClosingCrc) {
  const SafetyCrcConfigured configured;
  testing::LogCapture log("revoziz.datamodel.settings_v2");
  FixedSource fixed;
  try {
    // The stale map keeps a Main block whose closing CRC does not match its bytes; with no mask it
    // would go out whole, so the read throws and logs an error.
    datadict_to_blocklist(Fixtures::get().stale, fixed.source());
    FAIL() << "a stale closing CRC was handed on";
  } catch (const DataIntegrityError& e) {
    EXPECT_NE(std::string(e.what()).find("“Main”"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(log.has(util::logging::ERROR,
                      "Settings block “Main” would be written whole, but its closing CRC does not "
                      "match its bytes."));
  // Under a partial mask the writer renews the CRCs, so the same bytes may be handed on.
  FilledSettingsTree filled = datadict_to_tree(Fixtures::get().stale, false,
                                               pd::meta::DomainID::fwparam, fixed.source());
  auto& main = filled.tree->block_at(0);
  EXPECT_EQ(main.data(), Fixtures::get().expected_stale_main());
  // Masking one leaf makes Main partly masked, so its CRCs are renewed on writing and the same
  // bytes pass.
  node(*filled.tree, "Main.mode").mask_container().enable_mask(true);
  EXPECT_NO_THROW(gen_settings_block_list(*filled.tree));
  // Masking the whole block passes as well.
  main.mask_container().enable_mask(true);
  EXPECT_NO_THROW(gen_settings_block_list(*filled.tree));
  main.mask_container().enable_mask(false);
  // Without a mask Main would again be written whole with the stale CRC, so the check fails.
  EXPECT_THROW(gen_settings_block_list(*filled.tree), DataIntegrityError);
}

// ------------------------------------------------------------------------------ failures

void erase_key(doc::Value& map, std::string_view key) {
  // Rebuilds the map without entries whose text key equals key, keeping the order of the rest;
  // entries with non-text keys are kept, and a missing key changes nothing.
  doc::Map kept;
  for (const auto& e : map.as_map())
    if (!(e.key.is_text() && e.key.as_text() == key)) kept.push_back(e.key, e.value);
  map = std::move(kept);
}

void set_mask(doc::Value& map, const char* path, const char* base64) {
  // Adds or replaces the mask_data entry for path.
  at(map, {"mask_data"}).as_map().insert_or_assign(path, base64);
}

TEST(SettingsV2Failures, EveryFaultReachesTheCaller) {
  enum Kind { KEY, FORMAT, VALUE, TYPE };
  using Mutation = std::function<void(doc::Value&)>;
  const struct {
    const char* label;
    Mutation mutate;
    Kind kind;
    int fetches;  // whether the definition was asked for
  } cases[] = {
      {"no header", [](doc::Value& m) { erase_key(m, "header"); }, KEY, 0},
      {"no sha1", [](doc::Value& m) { erase_key(at(m, {"header"}), "sha1"); }, KEY, 0},
      {"no data", [](doc::Value& m) { erase_key(m, "data"); }, KEY, 1},
      {"row of two fields", [](doc::Value& m) { at(m, {"data", 0}) = doc::Array{"Main.mode", "u8"}; },
       FORMAT, 1},
      {"row that is no list", [](doc::Value& m) { at(m, {"data", 0}) = 5; }, FORMAT, 1},
      {"path no text", [](doc::Value& m) { at(m, {"data", 0, 0}) = 5; }, TYPE, 1},
      {"data too long", [](doc::Value& m) { at(m, {"data", 0, 2}) = "AAAA"; }, VALUE, 1},
      {"bit of two bytes", [](doc::Value& m) { at(m, {"data", 11, 2}) = "AAA="; }, VALUE, 1},
      {"bad base64 data", [](doc::Value& m) { at(m, {"data", 0, 2}) = "A!=="; }, FORMAT, 1},
      {"mask of unknown path", [](doc::Value& m) { set_mask(m, "Main.nothing", "AAA="); }, KEY, 1},
      {"mask keyed in short form", [](doc::Value& m) { set_mask(m, "Main.levels[1].max", "AAA="); },
       KEY, 1},
      {"mask too short", [](doc::Value& m) { set_mask(m, "Main", "AAA="); }, VALUE, 1},
      {"bit mask of two bytes", [](doc::Value& m) { set_mask(m, "Main.flags.flags[1]", "AAA="); },
       VALUE, 1},
      {"bad base64 mask", [](doc::Value& m) { set_mask(m, "Main.mode", "%%"); }, FORMAT, 1},
  };
  for (const auto& c : cases) {
    // Each case mutates its own copy of the masked fixture, so no change leaks into the shared
    // singleton or the next case.
    doc::Value map = Fixtures::get().masked;
    c.mutate(map);
    FixedSource fixed;
    try {
      datadict_to_tree(map, false, pd::meta::DomainID::fwparam, fixed.source());
      // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases.
      ADD_FAILURE() << c.label << ": read";
    } catch (const builtin::KeyError& e) {
      EXPECT_EQ(c.kind, KEY) << c.label << ": " << e.what();
    } catch (const InvalidFormatError& e) {
      EXPECT_EQ(c.kind, FORMAT) << c.label << ": " << e.what();
    } catch (const builtin::ValueError& e) {
      EXPECT_EQ(c.kind, VALUE) << c.label << ": " << e.what();
      // Every case that ends in ValueError carries this same message.
      EXPECT_STREQ(e.what(), "Length != node length");
    } catch (const builtin::TypeError& e) {
      EXPECT_EQ(c.kind, TYPE) << c.label << ": " << e.what();
    }
    // Faults in the header are found before the definition is asked for, and every other fault
    // after one fetch.
    EXPECT_EQ(fixed.calls, c.fetches) << c.label;
  }
}

TEST(SettingsV2Read, TheStructTreeAndSchematicWhenAsked) {
  FixedSource fixed;
  const FilledSettingsTree plain = datadict_to_tree(Fixtures::get().full_json, false,
                                                    pd::meta::DomainID::fwparam, fixed.source());
  // Without the flag no factory is kept and the tree has no schematic.
  EXPECT_EQ(plain.factory, nullptr);
  EXPECT_EQ(plain.tree->schematic, nullptr);
  const FilledSettingsTree full = datadict_to_tree(Fixtures::get().full_json, true,
                                                   pd::meta::DomainID::fwparam, fixed.source());
  ASSERT_NE(full.factory, nullptr);
  ASSERT_NE(full.tree->schematic, nullptr);
  EXPECT_EQ(full.factory->schematic(), full.tree->schematic.get());
  EXPECT_EQ(full.tree->block_at(0).data(), Fixtures::get().expected_block("blocks", "Main"));
  // A definition without "outputs" has no schematic to build.
  erase_key(at(fixed.definition, {"schematic"}), "outputs");
  EXPECT_THROW(datadict_to_tree(Fixtures::get().full_json, true, pd::meta::DomainID::fwparam,
                                fixed.source()),
               builtin::KeyError);
}

// ------------------------------------------------------------------------------ masks

TEST(MaskContainers, MaskingABlockKeepsItsCrcAndIdFieldsWritten) {
  const auto t = fresh_tree();
  // A fresh tree starts with every node at NO_MASK.
  for (TreeNode* n : t->iter_down()) EXPECT_EQ(type_of(*t, n->path()), MaskType::NO_MASK);
  auto& main = t->block_at(0);
  auto& safe = t->block_at(1);
  main.mask_container().enable_mask(true);
  safe.mask_container().enable_mask(true);
  // Enabling the block mask sets every maskable byte to 0x00 and keeps 0xFF on bytes no maskable
  // leaf covers: for the 28-byte Main, bytes 0, 1, 20, 26 and 27 and the high bits of byte 19.
  Bytes main_mask(28, 0x00);
  for (std::size_t i : {0, 1, 20, 26, 27}) main_mask[i] = 0xFF;  // settingDataId, padding, crc16
  main_mask[19] = 0xFC;  // bits 10 to 15 of flags belong to no leaf
  EXPECT_EQ(*main.mask(), main_mask);
  // The sign-off CRC is maskable; the safety CRC and crc16 are not.
  EXPECT_EQ(*safe.mask(), (Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(type_of(*t, "Main"), MaskType::ALL_MASK);  // every maskable child is
  EXPECT_EQ(type_of(*t, "Main.crc16"), MaskType::NO_MASK);
  EXPECT_FALSE(node(*t, "Main.crc16").mask_container().is_maskable());
  EXPECT_FALSE(node(*t, "Safe._safetyCRC").mask_container().is_maskable());
  EXPECT_TRUE(node(*t, "Safe._safeSignOffCRC").mask_container().is_maskable());

  // Unmasking one leaf marks its parents HAS_MASK; removing the block's mask writes it whole.
  node(*t, "Main.levels.levels[1].max").mask_container().enable_mask(false);
  EXPECT_EQ(type_of(*t, "Main.levels.levels[1]"), MaskType::HAS_MASK);
  EXPECT_EQ(type_of(*t, "Main"), MaskType::HAS_MASK);
  // Removing the mask resets the whole block to 0xFF, so it is written whole again, and Main goes
  // back to NO_MASK.
  main.mask_container().remove_mask();
  EXPECT_EQ(*main.mask(), Bytes(28, 0xFF));
  EXPECT_EQ(type_of(*t, "Main"), MaskType::NO_MASK);
}

TEST(MaskContainers, SettingUpTheMasksAgainStartsAfresh) {
  const auto t = fresh_tree();
  t->block_at(0).mask_container().enable_mask(true);
  ASSERT_EQ(type_of(*t, "Main.levels.levels[0].min"), MaskType::ALL_MASK);
  // Setting up the masks again clears every earlier mask and returns every node to NO_MASK.
  t->init_mask();
  EXPECT_EQ(*t->block_at(0).mask(), Bytes(28, 0xFF));
  for (TreeNode* n : t->iter_down()) EXPECT_EQ(type_of(*t, n->path()), MaskType::NO_MASK) << n->path();
}

TEST(MaskContainers, SettingAMaskChecksItsLengthAndLeavesTheTypes) {
  const auto t = fresh_tree();
  MaskContainer& c = node(*t, "Main.vals.vals[1]").mask_container();
  // A one-byte mask for the two-byte leaf throws ValueError and leaves the block mask unchanged.
  EXPECT_THROW(c.set_mask(Bytes{0}), builtin::ValueError);
  EXPECT_EQ(*t->block_at(0).mask(), Bytes(28, 0xFF));
  c.set_mask(Bytes{0x00, 0x0F});
  EXPECT_EQ(c.mask(), (Bytes{0x00, 0x0F}));
  EXPECT_EQ(c.mask_type(), MaskType::NO_MASK);  // until updated
  // Recomputing from the block updates the leaf's mask type as well as its parents'.
  t->block_at(0).mask_container().update_all_mask_types();
  EXPECT_EQ(c.mask_type(), MaskType::HAS_MASK);
  EXPECT_EQ(node(*t, "Main.vals").mask_container().children_mask_types(),
            (std::vector<MaskType>{MaskType::NO_MASK, MaskType::HAS_MASK}));
  // Walks skip what is not maskable.
  const auto leafs = t->block_at(1).mask_container().iter_maskable_leafs();
  ASSERT_EQ(leafs.size(), 2u);
  EXPECT_EQ(leafs[0]->name(), "value");
  EXPECT_EQ(leafs[1]->name(), "_safeSignOffCRC");
  EXPECT_EQ(t->block_at(0).mask_container().maskable_children().size(), 5u);
}

TEST(MaskContainers, NoMaskBufferIsAnError) {
  BlockNode b("B", 4);
  // A bare BlockNode has no mask buffer until init_mask, so asking for one throws; after init_mask
  // it is all 0xFF over the block's length.
  EXPECT_THROW((void)b.mask_container().mask(), RevozizException);
  b.init_mask();
  EXPECT_EQ(b.mask_container().mask(), Bytes(4, 0xFF));
}

// ------------------------------------------------------------------------------ lists

TEST(DataBlockLists, NamesAndPositions) {
  DataBlockList plain;
  // Blocks added by name take consecutive positions, and the one added by number has no name, so
  // names() lists only two.
  plain.add_block_by_name("first", Bytes{1});
  plain.add_block_by_name("second", Bytes{2});
  plain.add_block(9, Bytes{3});
  EXPECT_EQ(plain[0].index, 0);
  EXPECT_EQ(plain[1].index, 1);
  EXPECT_EQ(plain.name_to_block("first").data, Bytes{1});
  EXPECT_EQ(plain.names(), (std::vector<std::string>{"first", "second"}));
  EXPECT_THROW((void)plain.name_to_block("third"), builtin::KeyError);
  // A second block with an existing name is refused.
  EXPECT_THROW(plain.add_block_by_name("first", Bytes{4}), builtin::ValueError);

  SettingsDataBlockList settings;
  settings.add_block(4, Bytes{1, 2}, Bytes{0xFF, 0}, "A", true);
  settings.add_block(5, Bytes{3, 4});
  EXPECT_EQ(settings.names(), std::vector<std::string>{"A"});
  // A mask whose length differs from the data's throws ValueError.
  EXPECT_THROW(settings.add_block(6, Bytes{1, 2}, Bytes{0}), builtin::ValueError);
  const devset::BlockList blocks = settings.to_block_list();
  EXPECT_EQ(blocks[0], devset::Block(4, Bytes{1, 2}, std::nullopt, Bytes{0xFF, 0}, true));
  // A block added without a mask turns into an empty mask in the device block list.
  EXPECT_TRUE(blocks[1].mask().empty());
}

// ------------------------------------------------------------------------------ writing

TEST(SettingsV2Write, AWrittenMapReadsBackToTheSameLeaves) {
  const SafetyCrcConfigured configured;
  FixedSource fixed;
  const FilledSettingsTree filled = datadict_to_tree(Fixtures::get().masked, false,
                                                     pd::meta::DomainID::fwparam, fixed.source());
  const doc::Value comments = doc::Map{{"Main.mode", "three"}};
  // The comments map is copied into the written map, and the header holds the digest and an ISO
  // date for the save time.
  const doc::Value written = tree_to_datadict(*filled.tree, &comments);
  EXPECT_EQ(*written.as_map().find("comments"), comments);
  const doc::Value& header = *written.as_map().find("header");
  EXPECT_EQ(header.as_map().find("sha1")->as_text(), DIGEST);
  EXPECT_NO_THROW(util::parse_iso_datetime(header.as_map().find("saved")->as_text()));
  // A row per leaf, in short form, with its type's name.
  const auto& rows = written.as_map().find("data")->as_array();
  // One row per leaf, keyed by its short-form path and tagged with its type's name.
  EXPECT_EQ(rows.size(), filled.tree->iter_leafs().size());
  EXPECT_EQ(rows[1].as_array()[0].as_text(), "Main.levels[0].min");
  EXPECT_EQ(rows[1].as_array()[1].as_text(), "u16");

  // Through MessagePack bytes, as a file would carry it.
  const doc::Value reread = doc::from_msgpack(doc::to_msgpack(written));
  const FilledSettingsTree again = datadict_to_tree(reread, false, pd::meta::DomainID::fwparam,
                                                    fixed.source());
  EXPECT_TRUE(again.failed_data.empty());
  const auto a = filled.tree->iter_leafs(), b = again.tree->iter_leafs();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = dynamic_cast<const MemoryNode&>(*a[i]);
    const auto& y = dynamic_cast<const MemoryNode&>(*b[i]);
    EXPECT_EQ(x.data(), y.data()) << x.path();
    EXPECT_EQ(x.mask_container().mask(), y.mask_container().mask()) << x.path();
    EXPECT_EQ(x.mask_container().mask_type(), y.mask_container().mask_type()) << x.path();
  }
  EXPECT_EQ(filled.tree->data(), again.tree->data());
}

}  // namespace
}  // namespace revoziz::datamodel
