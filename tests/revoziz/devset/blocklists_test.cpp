/*
 * Tests pool_to_blocklists. It takes a padded Pass2Configuration, an ExternalPool of values by
 * path, and a list of masked paths, and turns them into blocks grouped by interface.
 * Configurations are built with the layout Builder and pad_copy. Each settings composite becomes
 * one Block whose data begins with its type number and ends with a closing CRC-16, which is
 * checked against a Python reference. Its mask marks the bytes kept from the device as 00 and the
 * bytes written from the block as FF. Further tests cover safe composites and their sign-off CRC,
 * union members the selector does not choose, ordering by type number and interface, and the
 * errors raised for paths or composites that name nothing writable.
 */
#include "revoziz/devset/blocklists.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/codec.hpp"
#include "revoziz/fw/data/layout_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/subprocess.hpp"

namespace revoziz::devset {
namespace {

using fw::data::EmbeddedPath;
using fw::data::ExternalPool;
using fw::data::Key;
using fw::data::Pass2Configuration;
using pd::meta::InterfaceID;
using testing::configs::uid;
using testing::layout::Builder;
using testing::layout::member;
using util::Number;
namespace doc = util::doc;
namespace v3 = pd::device::v3;

// The UUID number of the settings composite that most tests build; its members are numbered
// separately.
constexpr int C = 1;

// uid gives the UUID text for a number; the parse result is dereferenced without a check.
util::Uuid id(int n) { return *util::Uuid::parse(uid(n)); }

// Steps: a positive number is the UUID of that number, a negative one the index -n - 1.
EmbeddedPath path(std::initializer_list<int> steps) {
  EmbeddedPath p;
  for (const int s : steps) {
    if (s >= 0) {
      p.emplace_back(Key(id(s)));
    } else {
      p.emplace_back(static_cast<std::uint64_t>(-s - 1));
    }
  }
  return p;
}
// The inverse of the mapping in path: index(0) is -1, index(2) is -3.
constexpr int index(int i) { return -i - 1; }

// Two lower-case hex digits per byte, to match the expected strings.
std::string hex(const Bytes& b) {
  std::string out;
  for (const auto byte : b) out += fmt::format("{:02x}", byte);
  return out;
}

// CRC-16/ARC from crcmod over all but the last two bytes, against those two bytes.
void expect_closing_crc_matches(const Bytes& data) {
  // With fewer than two bytes there is no CRC to compare.
  ASSERT_GE(data.size(), 2u);
  // The reference script receives the CRC variant name and the covered bytes as hex, and prints
  // the CRC as a decimal number.
  const auto r = revoziz::testing::run_process(
      {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/fw/data/crc_reference.py", "arc",
       hex(Bytes(data.begin(), data.end() - 2))});
  ASSERT_EQ(r.exit_status, 0);
  // The last two bytes are read little-endian: the low byte first, the high byte shifted up by 8.
  EXPECT_EQ(std::stoul(r.out), data[data.size() - 2] | data[data.size() - 1] << 8u) << hex(data);
}

// Adds the interface and type number that make a composite a settings composite. Entries passed in
// extra, such as safe, come before them.
doc::Map settings_composite(int type_number, doc::Map extra = {}) {
  extra.push_back(doc::Value("interface"), doc::Value("fwparam"));
  extra.push_back(doc::Value("type_number"), doc::Value(type_number));
  return extra;
}

// CRC32 parameters that the safe-composite configurations need.
const doc::Map SAFE_METADATA{{"safe_settings", doc::Map{{"crc32_init", 0x12345678}, {"crc32_xor", 0x0F0F0F0F}}}};

// Flags anything other than one interface with one block; at() then throws instead of reading out
// of range.
const Block& only_block(const std::vector<InterfaceBlockList>& lists) {
  EXPECT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists.at(0).second.size(), 1u);
  return lists.at(0).second.at(0);
}

// A u8 member in a settings composite of type number 7, word size 4: two type-number bytes, the
// value, three padding bytes, then the two CRC bytes, eight in all.
TEST(BlockLists, WorkedU8BlockWithItsClosingCrcRenewed) {
  const auto c2 = pad_copy(Builder().composite(C, {{10, member("x", "u8", {{"value", 1}})}}, settings_composite(7)).load());
  for (const int value : {5, 9, 200}) {
    SCOPED_TRACE(value);
    // The pool value replaces the member's default of 1.
    const ExternalPool pool{{path({C, 10}), {Number(value)}}};
    const auto lists = pool_to_blocklists(c2, pool, {});
    const Block& b = only_block(lists);
    EXPECT_EQ(lists[0].first, InterfaceID::fwparam);
    EXPECT_EQ(b.index(), 0);
    EXPECT_EQ(b.key(), id(C));
    EXPECT_FALSE(b.safe());
    // With no masked paths the mask stays empty, which means the whole block is written.
    EXPECT_TRUE(b.mask().empty());
    // Type number 7 as two little-endian bytes, then the value, then three zero padding bytes.
    EXPECT_EQ(hex(Bytes(b.data().begin(), b.data().begin() + 6)), fmt::format("0700{:02x}000000", value));
    expect_closing_crc_matches(b.data());
  }
  const ExternalPool five{{path({C, 10}), {Number(5)}}};
  const Block b = only_block(pool_to_blocklists(c2, five, {}));
  EXPECT_EQ(hex(b.data()), "070005000000017b");
  // Masking the member clears only its byte, keeping it from the device. The type number, padding
  // and CRC stay FF.
  EXPECT_EQ(hex(only_block(pool_to_blocklists(c2, five, {path({C, 10})})).mask()), "ffff00ffffffffff");
}

// One settings composite of type number 7, a pool and masked paths, and the mask expected.
struct MaskCase {
  const char* name;
  // Handed to Builder. It changes where padding falls, and the u16 array cases use 2.
  int word_size;
  std::vector<std::pair<int, doc::Map>> members;
  // Paths whose bytes are kept from the device, so their mask bits are 0.
  std::vector<EmbeddedPath> masked;
  // The expected mask as lower-case hex, one pair for each byte of the block.
  const char* mask;
  // Marks composite C as safe, which adds a sign-off CRC to its block.
  bool safe = false;
  // Used by the union cases to set the selector member 9.
  ExternalPool pool = {};
};

// Settings composite C of type number 7 with these members, beside a bit field of u8 (50) and
// one of u16 (60), a composite (40) and a union (45) of a u32 (46, setting 0) and six u8 (47,
// setting 1).
Pass2Configuration mask_configuration(int word_size, const std::vector<std::pair<int, doc::Map>>& members,
                                      bool safe = false) {
  // In the bit fields, a variant's value is its bit number: variant 51 is bit 3 of a u8, and
  // variant 61 is bit 9 of a u16. Bit 9 falls in the u16's second byte, giving FD there.
  return pad_copy(
      Builder(word_size)
          .metadata(SAFE_METADATA)
          .section("bitfields",
                   doc::Map{{uid(50), doc::Map{{"domain", "fwparam"},
                                               {"variants", doc::Map{{uid(51), doc::Map{{"value", 3}}},
                                                                     {uid(52), doc::Map{{"value", 0}}}}}}},
                            {uid(60), doc::Map{{"domain", "fwparam"},
                                               {"datatype", "u16"},
                                               {"variants", doc::Map{{uid(61), doc::Map{{"value", 9}}}}}}}})
          .composite(40, {{41, member("a", "u8")}, {42, member("b", "u16")}})
          .union_type(45, {{46, member("w", "u32", {{"selector_setting", 0}})},
                           {47, member("s", "u8", {{"selector_setting", 1}, {"array_length", 6}})}})
          .composite(C, members, settings_composite(7, safe ? doc::Map{{"safe", true}} : doc::Map{}))
          .load());
}

class Masks : public ::testing::TestWithParam<MaskCase> {};

// On failure the layout of composite C is printed beside the mask. A non-empty mask must be
// exactly as long as the data.
TEST_P(Masks, FollowTheWalkOverTheCapsule) {
  const MaskCase& tc = GetParam();
  const auto c2 = mask_configuration(tc.word_size, tc.members, tc.safe);
  const Block b = only_block(pool_to_blocklists(c2, tc.pool, tc.masked));
  EXPECT_EQ(hex(b.mask()), tc.mask) << testing::layout::layout_of(c2, *c2.composite_types.find(id(C)));
  EXPECT_EQ(b.mask().size(), b.data().size());
}

const auto U8 = member("x", "u8");
// Its default value 0 chooses the union's u32 member unless the pool sets another.
const auto SELECTOR = member("sel", "u8", {{"value", 0}});
// The selector parameter points at member 9 of composite C. The union member whose
// selector_setting equals that member's value is the one encoded.
const auto UNION = member("u", "union[" + uid(45) + "]", {{"selector_parameter", doc::Array{uid(C), uid(9)}}});

// Worked case u16_array_element_2 at word size 2: FFFF for the type number, then four u16 elements
// with element 2 in bytes 6 and 7 cleared to 0000, then FFFF for the CRC.
INSTANTIATE_TEST_SUITE_P(
    BlockLists, Masks,
    ::testing::Values(
        // The capsule fields stay writable: type number, padding and the closing CRC.
        MaskCase{"composite_alone", 4, {{10, U8}}, {path({C})}, "ffff00ffffffffff"},
        MaskCase{"u8_bit_3", 4, {{10, member("f", "bitfield[" + uid(50) + "]")}}, {path({C, 10, 51})},
                 "fffff7ffffffffff"},
        MaskCase{"u8_bits_3_and_0", 4, {{10, member("f", "bitfield[" + uid(50) + "]")}},
                 {path({C, 10, 51}), path({C, 10, 52})}, "fffff6ffffffffff"},
        MaskCase{"u16_bit_9", 4, {{10, member("f", "bitfield[" + uid(60) + "]")}}, {path({C, 10, 61})},
                 "fffffffdffffffff"},
        MaskCase{"bit_field_whole", 4, {{10, member("f", "bitfield[" + uid(60) + "]")}}, {path({C, 10})},
                 "ffff0000ffffffff"},
        MaskCase{"u16_array_element_2", 2, {{10, member("a", "u16", {{"array_length", 4}})}},
                 {path({C, 10, index(2)})}, "ffff" "ffffffff0000ffff" "ffff"},
        MaskCase{"u16_array_whole", 2, {{10, member("a", "u16", {{"array_length", 4}})}}, {path({C, 10})},
                 "ffff" "0000000000000000" "ffff"},
        // Padding inside a nested composite is written from the block as well.
        MaskCase{"nested_composite", 4, {{10, member("n", "composite[" + uid(40) + "]")}}, {path({C, 10})},
                 "ffff" "00ff0000" "ffff"},
        MaskCase{"nested_member", 4, {{10, member("n", "composite[" + uid(40) + "]")}}, {path({C, 10, 42})},
                 "ffff" "ffff0000" "ffff"},
        MaskCase{"composite_array_element", 4,
                 {{10, member("n", "composite[" + uid(40) + "]", {{"array_length", 2}})}},
                 {path({C, 10, index(1), 41})}, "ffff" "ffffffff" "00ffffff" "ffff"},
        // The sign-off CRC of a safe composite is never kept from the device.
        MaskCase{"sign_off_crc", 4, {{10, U8}}, {path({C, 10}), EmbeddedPath{Key(id(C)), Key(v3::UUID_CRC_SAFE)}},
                 "ffff00ff" "ffffffff" "ffff" "ffff", true},
        // Unions: only the member the pool selects, then 0xFF up to the footprint.
        MaskCase{"union_u32_selected", 4, {{9, SELECTOR}, {10, UNION}}, {path({C, 10})},
                 "ffff" "ff" "ff" "00000000ffffffff" "ffffffff",
                 false, ExternalPool{{path({C, 9}), {Number(0)}}}},
        MaskCase{"union_array_element", 4, {{9, SELECTOR}, {10, UNION}}, {path({C, 10, 47, index(2)})},
                 "ffff" "ff" "ff" "ffff00ffffffffff" "ffffffff",
                 false, ExternalPool{{path({C, 9}), {Number(1)}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pools and masked paths that name nothing a block writes, and the paths the refusal names.
struct StrayCase {
  const char* name;
  ExternalPool pool;
  std::vector<EmbeddedPath> masked;
  // Paths that must appear, in v3::to_string form, in the refusal's message.
  std::vector<EmbeddedPath> named;
};

// Each case must throw DataReferenceError naming every listed path. ADD_FAILURE lets the remaining
// cases run when one is accepted.
void expect_refused(const Pass2Configuration& c2, const std::vector<StrayCase>& cases) {
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    try {
      (void)pool_to_blocklists(c2, tc.pool, tc.masked);
      ADD_FAILURE() << "accepted";
    } catch (const DataReferenceError& e) {
      // A path listed twice, once as a pool value and once as a masked path, is simply searched
      // for twice.
      for (const auto& p : tc.named) EXPECT_NE(e.message().find(v3::to_string(p)), std::string::npos) << e.message();
    }
  }
}

// The encoder writes only the member that the selector chooses and the mask walk masks only
// that one. What the settings give for another member is left out, each path with a warning,
// and the rest of the file is written; a path that names nothing there is still refused.
TEST(BlockLists, PathsUnderAUnionMemberTheSelectorDoesNotChooseAreLeftOutWithAWarning) {
  const auto c2 = mask_configuration(4, {{9, SELECTOR}, {10, UNION}});
  const std::vector<Number> six{Number(1), Number(2), Number(3), Number(4), Number(5), Number(6)};
  // One wording for both kinds of warning, filled by value_at for pool entries and masked_path for
  // masked paths.
  const auto left_out = [](const char* what, const EmbeddedPath& p) {
    return fmt::format("The {} {} is left out: its union's selector chooses another member.", what, v3::to_string(p));
  };
  const auto value_at = [&](const EmbeddedPath& p) { return left_out("value at", p); };
  const auto masked_path = [&](const EmbeddedPath& p) { return left_out("masked path", p); };
  struct Case {
    const char* name;
    ExternalPool pool;
    std::vector<EmbeddedPath> masked;
    const char* union_bytes;  // the union's 8 bytes in the block
    // The union's 8 mask bytes; the fixed bytes around them are added in the check below.
    const char* union_mask;
    std::vector<std::string> warnings;
  };
  // In the first case selector 0 chooses the u32, so 7 is written and the six bytes and the masked
  // element are dropped with a warning each. In the second case the selector's default 0 chooses
  // the u32, which keeps its zero default.
  for (const auto& tc : std::vector<Case>{
           {"the pool's setting chooses the u32",
            {{path({C, 9}), {Number(0)}}, {path({C, 10, 46}), {Number(7)}}, {path({C, 10, 47}), six}},
            {path({C, 10, 47, index(2)})}, "0700000000000000", "ffffffffffffffff",
            {value_at(path({C, 10, 47})), masked_path(path({C, 10, 47, index(2)}))}},
           {"the project's own setting chooses the u32", {{path({C, 10, 47}), six}}, {path({C, 10, 47})},
            "0000000000000000", "ffffffffffffffff",
            {value_at(path({C, 10, 47})), masked_path(path({C, 10, 47}))}},
           {"the pool's setting chooses the bytes",
            {{path({C, 9}), {Number(1)}}, {path({C, 10, 46}), {Number(7)}}, {path({C, 10, 47}), six}},
            {path({C, 10, 46})}, "0102030405060000", "ffffffffffffffff",
            {value_at(path({C, 10, 46})), masked_path(path({C, 10, 46}))}},
           {"only the chosen member is named", {{path({C, 9}), {Number(1)}}, {path({C, 10, 47}), six}},
            {path({C, 10, 47, index(2)})}, "0102030405060000", "ffff00ffffffffff", {}},
       }) {
    SCOPED_TRACE(tc.name);
    // Created anew for each case, so the captured warnings belong to that case alone.
    revoziz::testing::LogCapture log("revoziz.devset.blocklists");
    const Block b = only_block(pool_to_blocklists(c2, tc.pool, tc.masked));
    // The union starts at byte 4, after the two type-number bytes, the selector byte and one
    // padding byte.
    EXPECT_EQ(hex(Bytes(b.data().begin() + 4, b.data().begin() + 12)), tc.union_bytes);
    // The capsule bytes before the union and the four bytes after it are always written from the
    // block.
    EXPECT_EQ(hex(b.mask()), std::string("ffff" "ff" "ff") + tc.union_mask + "ffffffff");
    expect_closing_crc_matches(b.data());
    // Only the set of warnings is checked, not their order.
    EXPECT_THAT(log.messages(util::logging::WARNING), ::testing::UnorderedElementsAreArray(tc.warnings));
  }
  // Paths that would be invalid even if the unchosen member were selected are still refused:
  // element 6 is past the end of six elements, and a value cannot be set on a single element of a
  // value array.
  expect_refused(c2, {
      {"element past the other member's end", {{path({C, 9}), {Number(0)}}}, {path({C, 10, 47, index(6)})},
       {path({C, 10, 47, index(6)})}},
      {"a value at the other member's array element", {{path({C, 10, 47, index(1)}), {Number(1)}}}, {},
       {path({C, 10, 47, index(1)})}},
  });
}

// Composites 1 and 2 are fwparam with type numbers 12 and 5, composite 3 is pluginparam, and
// composite 4 has no interface and gives no block. Blocks are ordered by type number and numbered
// from 0, and fwparam comes before pluginparam.
TEST(BlockLists, IndexByTypeNumberAndInterfacesInOrder) {
  const doc::Map plugin{{"interface", "pluginparam"}, {"type_number", 1}};
  const auto both = pad_copy(Builder()
                                 .composite(3, {{30, member("p", "u8")}}, plugin)
                                 .composite(1, {{10, member("x", "u8")}}, settings_composite(12))
                                 .composite(2, {{20, member("y", "u8")}}, settings_composite(5))
                                 .composite(4, {{40, member("z", "u8")}})
                                 .load());
  const auto lists = pool_to_blocklists(both, {}, {});
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].first, InterfaceID::fwparam);
  ASSERT_EQ(lists[0].second.size(), 2u);
  EXPECT_EQ(lists[0].second[0].key(), id(2));
  EXPECT_EQ(lists[0].second[0].index(), 0);
  // The block of composite 2 opens with type number 5 as 0500.
  EXPECT_EQ(hex(Bytes(lists[0].second[0].data().begin(), lists[0].second[0].data().begin() + 2)), "0500");
  EXPECT_EQ(lists[0].second[1].key(), id(1));
  EXPECT_EQ(lists[0].second[1].index(), 1);
  EXPECT_EQ(lists[1].first, InterfaceID::pluginparam);
  ASSERT_EQ(lists[1].second.size(), 1u);
  EXPECT_EQ(lists[1].second[0].key(), id(3));

  const auto fwparam_only =
      pad_copy(Builder().composite(1, {{10, member("x", "u8")}}, settings_composite(12)).load());
  const auto one = pool_to_blocklists(fwparam_only, {}, {});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, InterfaceID::fwparam);
  // A configuration without any settings composite gives no lists at all, not an empty one.
  EXPECT_TRUE(pool_to_blocklists(pad_copy(Builder().composite(4, {{40, member("z", "u8")}}).load()), {}, {}).empty());
}

TEST(BlockLists, SafeBlockCarriesTheSignOffCrcItIsGiven) {
  const auto c2 = pad_copy(Builder()
                               .metadata(SAFE_METADATA)
                               .composite(C, {{10, member("x", "u8", {{"value", 5}})}},
                                          settings_composite(7, doc::Map{{"safe", true}}))
                               .load());
  // Encoding with no pool gives the project's own block. Its bytes 4 to 7 are the sign-off CRC
  // that a changed value must not alter.
  const Bytes stored = fw::data::encode_interface_composite(c2, id(C), *c2.composite_types.find(id(C)), nullptr);
  // 12 bytes: the 4-byte first word, the 4-byte sign-off CRC, and 4 bytes ending with the closing
  // CRC.
  ASSERT_EQ(stored.size(), 12u);
  const std::string stored_signoff = hex(Bytes(stored.begin() + 4, stored.begin() + 8));

  // The user's value changes the content; the sign-off stays the project's.
  const ExternalPool changed{{path({C, 10}), {Number(9)}}};
  const Block b = only_block(pool_to_blocklists(c2, changed, {}));
  EXPECT_TRUE(b.safe());
  // Type number 7, the pool's value 9, and one padding byte.
  EXPECT_EQ(hex(Bytes(b.data().begin(), b.data().begin() + 4)), "07000900");
  EXPECT_EQ(hex(Bytes(b.data().begin() + 4, b.data().begin() + 8)), stored_signoff);
  expect_closing_crc_matches(b.data());

  ExternalPool signed_off = changed;
  // A pool value at the sign-off CRC path replaces it; 0xDEADBEEF is stored little-endian as
  // efbeadde.
  signed_off.emplace(EmbeddedPath{Key(id(C)), Key(v3::UUID_CRC_SAFE)}, std::vector<Number>{Number(0xDEADBEEF)});
  const Block s = only_block(pool_to_blocklists(c2, signed_off, {}));
  EXPECT_EQ(hex(Bytes(s.data().begin() + 4, s.data().begin() + 8)), "efbeadde");
  expect_closing_crc_matches(s.data());
}

TEST(BlockLists, StrayValuesAndMaskedPathsAreNamed) {
  // Composite 40 is used only nested as a two-element array in C. Composite 2 is not a settings
  // composite.
  const auto c2 = pad_copy(Builder()
                               .composite(40, {{41, member("a", "u8")}})
                               .composite(C, {{10, member("x", "u8")},
                                              {11, member("arr", "u8", {{"array_length", 2}})},
                                              {12, member("n", "composite[" + uid(40) + "]", {{"array_length", 2}})}},
                                          settings_composite(7))
                               .composite(2, {{20, member("y", "u8")}})
                               .load());
  // "not a settings composite" names both the pool value and the masked path. "element index
  // missing" uses a member of an array composite with no index, and so names it both in the pool
  // and in the masks.
  expect_refused(c2, {
      {"unknown composite", {{path({99, 10}), {Number(1)}}}, {}, {path({99, 10})}},
      {"not a settings composite", {{path({2, 20}), {Number(1)}}}, {path({2})}, {path({2, 20}), path({2})}},
      {"misspelt member", {}, {path({C, 13})}, {path({C, 13})}},
      {"composite is no value", {{path({C}), {Number(1)}}, {path({C, 12, index(0)}), {Number(1)}}}, {},
       {path({C}), path({C, 12, index(0)})}},
      {"element of a value", {{path({C, 11, index(1)}), {Number(1)}}}, {}, {path({C, 11, index(1)})}},
      {"index beyond the array", {}, {path({C, 11, index(2)}), path({C, 12, index(2), 41})},
       {path({C, 11, index(2)}), path({C, 12, index(2), 41})}},
      {"element index missing", {{path({C, 12, 41}), {Number(1)}}}, {path({C, 12, 41})},
       {path({C, 12, 41}), path({C, 12, 41})}},
      {"unknown bit", {}, {path({C, 10, 51})}, {path({C, 10, 51})}},
      // Steps that do not lead on from the one before name nothing either.
      {"member beside a value", {{path({C, 10, 10}), {Number(1)}}, {path({C, 12, index(0), 41, 41}), {Number(1)}}},
       {path({C, 11, index(0), 10})},
       {path({C, 10, 10}), path({C, 12, index(0), 41, 41}), path({C, 11, index(0), 10})}},
      {"index after an index", {}, {path({C, 11, index(0), index(1)})}, {path({C, 11, index(0), index(1)})}},
      {"empty path", {}, {EmbeddedPath{}}, {EmbeddedPath{}}},
  });
  // Values and paths that do name a value of the blocks pass.
  const ExternalPool good{{path({C, 10}), {Number(1)}},
                          {path({C, 11}), {Number(1), Number(2)}},
                          {path({C, 12, index(1), 41}), {Number(3)}}};
  // A whole array takes one Number per element. Masked paths may name a composite, an array
  // element, or an element of a composite array.
  EXPECT_NO_THROW(pool_to_blocklists(c2, good, {path({C}), path({C, 11, index(1)}), path({C, 12, index(0)})}));
}

TEST(BlockLists, EntriesOfTheOtherDomainsArePassedOver) {
  const auto c2 = pad_copy(Builder().composite(C, {{10, member("x", "u8")}}, settings_composite(7)).load());
  const ExternalPool pool{{path({C, 10}), {Number(4)}}, {path({5, 50}), {Number(1)}}};
  const std::vector<EmbeddedPath> masked{path({5, 51})};
  EXPECT_THROW(pool_to_blocklists(c2, pool, masked), DataReferenceError);
  // The fourth argument lists composites of other domains whose pool entries and masked paths are
  // passed over; without it they are refused, as just shown.
  const Block b = only_block(pool_to_blocklists(c2, pool, masked, {id(5)}));
  // The value 4 is written, and the mask stays empty because the only masked path lies under
  // composite 5.
  EXPECT_EQ(hex(Bytes(b.data().begin(), b.data().begin() + 3)), "070004");
  EXPECT_TRUE(b.mask().empty());
}

// Each case alters a copy of the padded configuration and expects DataInputError with a fragment
// of the message.
TEST(BlockLists, RefusesCompositesThatHaveNoPlace) {
  const auto padded = pad_copy(Builder().composite(C, {{10, member("x", "u8")}}, settings_composite(7)).load());
  struct Case {
    const char* name;
    std::function<void(Pass2Configuration&)> change;
    const char* message;
  };
  const std::vector<Case> cases{
      {"array", [](auto& c2) { c2.composite_types.find(id(C))->array_length = std::int64_t{2}; }, "is an array"},
      {"no type number", [](auto& c2) { c2.composite_types.find(id(C))->type_number.reset(); }, "has no type number"},
      {"not padded", [](auto& c2) { c2.padded = false; }, "padded project data only"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh copy for each case, so only one change applies at a time.
    Pass2Configuration c2 = padded;
    tc.change(c2);
    try {
      (void)pool_to_blocklists(c2, {}, {});
      ADD_FAILURE() << "accepted";
    } catch (const DataInputError& e) {
      EXPECT_NE(e.message().find(tc.message), std::string::npos) << e.message();
    }
  }
}

// 300 does not fit the plugin composite's u8. The failure propagates as Error, so no partial lists
// are returned, while the fitting value 3 gives lists for both interfaces.
TEST(BlockLists, EncodingFailuresPassAndLeaveNoList) {
  doc::Map plugin{{"interface", "pluginparam"}, {"type_number", 1}};
  const auto c2 = pad_copy(Builder()
                               .composite(C, {{10, member("x", "u8")}}, settings_composite(7))
                               .composite(2, {{20, member("y", "u8")}}, plugin)
                               .load());
  const ExternalPool too_large{{path({C, 10}), {Number(1)}}, {path({2, 20}), {Number(300)}}};
  EXPECT_THROW(pool_to_blocklists(c2, too_large, {}), Error);
  const ExternalPool fine{{path({C, 10}), {Number(1)}}, {path({2, 20}), {Number(3)}}};
  EXPECT_EQ(pool_to_blocklists(c2, fine, {}).size(), 2u);
}

}  // namespace
}  // namespace revoziz::devset
