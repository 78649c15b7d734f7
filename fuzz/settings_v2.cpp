// Fuzz target: a version-2 settings map from MessagePack, read against one fixed legacy
// settings definition. A hostile map may only be refused with an error of the library's
// hierarchy; a tree it fills must survive listing, writing back and masking every block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/msgpack_input.hpp"
#include "revoziz/datamodel/settings_v2.hpp"
#include "revoziz/datamodel/tree_factory.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/text.hpp"

namespace {

namespace dm = revoziz::datamodel;
namespace doc = revoziz::util::doc;

// The definition's "SHA1" entry; the fuzzed map may name any digest, since both paths below are
// given this same definition.
constexpr const char* DIGEST = "00112233445566778899aabbccddeeff00112233";

// One member entry: type, class, name, length, then offset and size in bytes. For example, levels
// has length 2 and size 8 at offset 2, two 4-byte Level structs ending at byte 10, where flags
// begins.
doc::Value member(const char* type, const char* cls, const char* name, int length, int offset, int size) {
  return doc::Array{type, cls, name, length, doc::Array{offset, size}, doc::Map{}};
}

// Default data is n zero bytes as base64. Each n equals its layout's end: Main's crc16 at offset
// 16 plus 2 gives 18, and Safe's at 8 plus 2 gives 10.
doc::Value defaults(std::size_t n) { return revoziz::util::to_base64(revoziz::Bytes(n, 0)); }

// A list of one entry, spelt out: braces around a single Array would copy it instead.
doc::Value main_children() {
  // The union child names Main.sel, the u8 at offset 13, as its selector.
  return doc::Array(std::vector<doc::Value>{
      doc::Array{0, "", "choice", "", doc::Map{{"selector", "Main.sel"}}, doc::Array{}}});
}

// Main: id, two structs, ten bits, padding, a union and its selector, crc16; Safe: the safety
// layout.
const doc::Value& definition() {
  // Built once, on first use, and shared by every run; the factory and the source both read from
  // it.
  static const doc::Value d = doc::Map{
      {"SHA1", DIGEST},
      {"consts", doc::Map{}},
      {"enums", doc::Map{}},
      {"bitdefs", doc::Map{}},
      {"units", doc::Map{}},
      {"schematic", doc::Map{{"functions", doc::Map{}}}},
      {"collection", doc::Array{doc::Array{1, "Main", ""}, doc::Array{2, "Safe", ""}}},
      {"blocks",
       doc::Map{{1, doc::Map{{"typName", "MainT"},
                             {"defaultData", defaults(18)},
                             {"members", doc::Array{member("u16", "", "settingDataId", 0, 0, 2),
                                                    member("struct", "Level", "levels", 2, 2, 8),
                                                    member("bit", "", "flags", 10, 10, 2),
                                                    member("u8", "", "x__pad0", 0, 12, 1),
                                                    member("u8", "", "sel", 0, 13, 1),
                                                    member("union", "Choice", "choice", 0, 14, 2),
                                                    member("u16", "", "crc16", 0, 16, 2)}}}},
                {2, doc::Map{{"typName", "SafeT"},
                             {"defaultData", defaults(10)},
                             {"members", doc::Array{member("u32", "", "value", 0, 0, 4),
                                                    member("u16", "", "_safeSignOffCRC", 0, 4, 2),
                                                    member("u16", "", "_safetyCRC", 0, 6, 2),
                                                    member("u16", "", "crc16", 0, 8, 2)}}}}}},
      {"structs", doc::Map{{"Level", doc::Map{{"defaultData", defaults(4)},
                                              {"members", doc::Array{member("u16", "", "min", 0, 0, 2),
                                                                     member("u16", "", "max", 0, 2, 2)}}}}}},
      {"unions", doc::Map{{"Choice", doc::Map{{"defaultData", defaults(2)},
                                              {"memberSelect", doc::Array{}},
                                              {"members", doc::Array{member("u16", "", "a", 0, 0, 2),
                                                                     member("u8", "", "b", 0, 0, 1)}}}}}},
      {"tree", doc::Array{doc::Array{0, "", "Main", "", doc::Map{}, main_children()},
                          doc::Array{0, "", "Safe", "", doc::Map{}, doc::Array{}}}},
  };
  return d;
}

// Ignores the domain and the name, so any definition lookup made while reading the map resolves to
// the one above.
dm::DefinitionSource source() {
  return [](revoziz::pd::meta::DomainID, std::string_view) { return definition(); };
}

// Swallows only the library's errors; any other exception escapes to the fuzzer, which reports it
// as a finding.
template <class F>
void tolerate(F&& f) {
  try {
    f();
  } catch (const revoziz::Error&) {
  }
}

void exercise(dm::SettingsTree& tree) {
  tolerate([&] { (void)dm::gen_settings_block_list(tree).to_block_list(); });
  tolerate([&] { (void)doc::to_msgpack(dm::tree_to_datadict(tree)); });
  for (std::size_t i = 0; i < tree.size(); ++i) {
    // The container is fetched outside the guard, so only the mask calls below are tolerated.
    dm::MaskContainer& c = tree.block_at(i).mask_container();
    tolerate([&] {
      // Disabling only runs if enabling did not throw.
      c.enable_mask(true);
      c.remove_mask();
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = revoziz::fuzz::msgpack_input(data, size);
  // Inputs that do not decode as MessagePack are skipped.
  if (!input) return 0;
  doc::Value& map = *input;
  // First path: the map is turned into a block list, with the definition looked up through
  // source().
  tolerate([&] { (void)dm::datadict_to_blocklist(map, source()); });
  // The same map applied to a fresh tree whatever digest it names.
  dm::TreeFactory factory(definition());
  // The tree must be made before it can be taken; taking it leaves it owned here for the calls
  // below.
  factory.make_settings_tree();
  auto tree = factory.take_settings_tree();
  tolerate([&] { (void)dm::mutate_tree_from_datadict(*tree, map); });
  // Runs whether or not the map was accepted, so a tree touched by a refused map is exercised too.
  exercise(*tree);
  return 0;
}
