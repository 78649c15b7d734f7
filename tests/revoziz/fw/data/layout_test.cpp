#include "revoziz/fw/data/layout.hpp"

#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "layout_fixture.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/wear.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/subprocess.hpp"

namespace revoziz::fw::data {
namespace {

using testing::layout::Builder;
using testing::layout::layout_of;
using testing::layout::member;
using testing::configs::uid;
namespace doc = util::doc;

// Numbers passed to uid: C for the composite under test, U for a union, N for a nested composite.
constexpr int C = 1, U = 2, N = 3;

// Dereferences the lookup without checking, so composite n must exist in c2.
const Pass2CompositeType& padded(const Pass2Configuration& c2, int n) {
  return *c2.composite_types.find(*Uuid::parse(uid(n)));
}

struct LayoutCase {
  const char* name;
  Builder builder;
  const char* layout;
  std::uint64_t total;
};

// Each case lists labels from layout_of and the total footprint. For "natural" at word size 4: a
// u8 sits at 0, and b u32 needs 4, so 3 padding bytes go at 1. c u16 lands at 8 and d at 10, and 1
// closing pad rounds 11 up to 12.
TEST(Layout, WorkedExamplesByteForByte) {
  const doc::Map align4{{"alignment", 4}};
  const doc::Map align8{{"alignment", 8}};
  const std::vector<LayoutCase> cases = {
      {"natural", Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u32")},
                                          {12, member("c", "u16")}, {13, member("d", "u8")}}),
       "a 0, pad 3 at 1, b 4, c 8, d 10, pad 1 at 11", 12},
      {"u16 after u8", Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u16")}}),
       "a 0, pad 1 at 1, b 2", 4},
      {"union of footprint 6",
       Builder()
           .union_type(U, {{20, member("w", "u32")}, {21, member("s", "u8", {{"array_length", 5}})}})
           .composite(C, {{10, member("a", "u8")},
                          {11, member("u", "union[" + uid(U) + "]",
                                      {{"selector_parameter", doc::Array{uid(C), uid(10)}}})},
                          {12, member("b", "u8")}}),
       "a 0, pad 3 at 1, union 4 (6 bytes), b 10, pad 1 at 11", 12},
      {"explicit alignment 4",
       Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u8", align4)},
                               {12, member("c", "u16")}}),
       "a 0, pad 3 at 1, b 4, pad 1 at 5, c 6", 8},
      {"explicit alignment 8",
       Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u32", align8)}}),
       "a 0, pad 1 at 1, b 2, pad 2 at 6", 8},
      {"word size 8", Builder(8).composite(C, {{10, member("a", "u64")}, {11, member("b", "u8")},
                                               {12, member("c", "u32")}}),
       "a 0, b 8, pad 1 at 9, c 10, pad 2 at 14", 16},
      {"members already in place",
       Builder().composite(C, {{10, member("a", "u32")}, {11, member("b", "u16")}, {12, member("c", "u8")}}),
       "a 0, b 4, c 6, pad 1 at 7", 8},
      {"only u8", Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u8")}, {12, member("c", "u8")}}),
       "a 0, b 1, c 2", 3},
      {"explicit alignment 1 is natural",
       Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u16", {{"alignment", 1}})}}),
       "a 0, pad 1 at 1, b 2", 4},
      {"explicit 2 at cursor 2 under pitch 4",
       Builder().composite(C, {{10, member("a", "u32")}, {11, member("b", "u16")},
                               {12, member("c", "u8", {{"alignment", 2}})}}),
       "a 0, b 4, pad 2 at 6, c 8, pad 3 at 9", 12},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Layout and footprint are read from a padded copy, since the loaded configuration has no
    // padding members.
    const auto c2 = pad_copy(tc.builder.load());
    EXPECT_EQ(layout_of(c2, padded(c2, C)), tc.layout);
    EXPECT_EQ(measure_total_footprint(c2, padded(c2, C)), tc.total);
  }
}

// For word sizes 2 and 8, a usize member measures the word size for both footprint and alignment.
// The u16 enum and u8 bitfield measure 2 and 1 whatever the word size.
TEST(Layout, FootprintAndAlignmentByKind) {
  const doc::Map enums{{uid(40), doc::Map{{"domain", "fwparam"}, {"datatype", "u16"}, {"variants", doc::Map{{uid(41), doc::Map{{"value", 1}}}}}}}};
  const doc::Map bitfields{{uid(50), doc::Map{{"domain", "fwparam"}, {"datatype", "u8"}, {"variants", doc::Map{{uid(51), doc::Map{{"value", 0}}}}}}}};
  for (const int ws : {2, 8}) {
    const auto c2 = Builder(ws)
                        .section("enums", enums)
                        .section("bitfields", bitfields)
                        .composite(C, {{10, member("w", "usize")},
                                       {11, member("e", "enum[" + uid(40) + "]", {{"value", "variant[" + uid(41) + "]"}})},
                                       {12, member("f", "bitfield[" + uid(50) + "]")}})
                        .load();
    const auto& c = padded(c2, C);
    // at_position gives (key, member) pairs in insertion order, so 0, 1 and 2 are w, e and f.
    const auto w = c.members.at_position(0), e = c.members.at_position(1), f = c.members.at_position(2);
    EXPECT_EQ(measure_total_footprint(c2, w.second), static_cast<std::uint64_t>(ws));
    EXPECT_EQ(measure_member_alignment(c2, w.first, w.second), static_cast<std::uint64_t>(ws));
    EXPECT_EQ(measure_total_footprint(c2, e.second), 2u);
    EXPECT_EQ(measure_member_alignment(c2, e.first, e.second), 2u);
    EXPECT_EQ(measure_total_footprint(c2, f.second), 1u);
    EXPECT_EQ(measure_member_alignment(c2, f.first, f.second), 1u);
  }
}

// N's only member asks for alignment 8 at word size 4, yet N as a member of C is expected to align
// to 1.
TEST(Layout, NestedCompositeAlignedAboveWordSizeCountsAsOne) {
  auto c2 = Builder()
                .composite(N, {{30, member("x", "u8", {{"alignment", 8}})}})
                .composite(C, {{10, member("a", "u8")}, {11, member("n", "composite[" + uid(N) + "]")}})
                .load();
  const auto& c = padded(c2, C);
  EXPECT_EQ(measure_member_alignment(c2, c.members.at_position(1).first, c.members.at_position(1).second), 1u);
}

TEST(Layout, UnionFootprintAddsTheRemainderOnce) {
  // The expected footprints equal the largest member size plus its remainder modulo 4. Length 5
  // gives 5+1=6, 6 gives 6+2=8, 7 gives 7+3=10 and 8 gives 8+0=8.
  for (const auto& [length, footprint] : std::vector<std::pair<int, std::uint64_t>>{{5, 6}, {6, 8}, {7, 10}, {8, 8}}) {
    const auto c2 = Builder()
                        .union_type(U, {{20, member("w", "u32")}, {21, member("s", "u8", {{"array_length", length}})}})
                        .load();
    EXPECT_EQ(measure_entry_footprint(c2, *c2.union_types.find(*Uuid::parse(uid(U)))), footprint) << length;
  }
}

// The template's {} is numbered per padding member: one pad before b and one after c give "padding
// 1" and "padding 2".
TEST(Layout, PaddingNamesFollowTheTemplate) {
  const auto c2 = pad_copy(Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u32")},
                                                   {12, member("c", "u8")}}).load(),
                           {std::nullopt, "padding {}"});
  std::vector<std::string> names;
  for (const auto& [k, m] : padded(c2, C).members) {
    if (k.is<pd::device::v3::PaddingKey>()) names.push_back(m.name_base);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"padding 1", "padding 2"}));
}

// pad_copy leaves c2 with two members while the copy gains one padding member between a and b.
// Padding that copy again must throw.
TEST(Layout, PaddingTwiceIsRefusedAndPadCopyLeavesItsInput) {
  const auto c2 = Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u32")}}).load();
  auto copy = pad_copy(c2);
  EXPECT_EQ(padded(c2, C).members.size(), 2u);
  EXPECT_EQ(padded(copy, C).members.size(), 3u);
  EXPECT_THROW(pad_composites(copy), DataInputError);
}

// 2^40 as array length or as alignment must make pad_copy throw rather than try to build that
// layout.
TEST(Layout, OversizedDataIsRefusedBeforeAnythingIsAllocated) {
  const std::int64_t huge = std::int64_t{1} << 40;
  for (const auto& fields : {doc::Map{{"array_length", huge}}, doc::Map{{"alignment", huge}}}) {
    const auto c2 = Builder().composite(C, {{10, member("a", "u8")}, {11, member("b", "u8", fields)}}).load();
    EXPECT_THROW(pad_copy(c2), DataInputError);
  }
}

// The word size is an alignment and a padding size: a wear capsule's closing CRC is aligned to
// it, so a word size of 2^28 would build that many padding values.
TEST(Layout, WordSizesThatUsizeCannotMeanAreRefusedBeforeAnythingIsPadded) {
  // interface and type_number make C a wear capsule, which brings in the closing CRC aligned to
  // the word size.
  const doc::Map wear{{"interface", "fwparam"}, {"type_number", 1}};
  for (const std::int64_t ws : {std::int64_t{3}, std::int64_t{16}, std::int64_t{1} << 28,
                                std::numeric_limits<std::int64_t>::max()}) {
    auto c2 = Builder(ws).composite(C, {{10, member("x", "u8")}}, wear).load();
    // After the refusal the composite must still have its single member, which shows the check
    // comes before any padding is inserted.
    try {
      pad_composites(c2);
      ADD_FAILURE() << ws << " padded";
    } catch (const DataInputError& e) {
      EXPECT_EQ(e.message(), fmt::format("Invalid word size {}.", ws));
      EXPECT_EQ(padded(c2, C).members.size(), 1u) << ws;
    }
  }
  // 1, 2, 4 and 8 are the word sizes that must pad without error.
  for (const std::int64_t ws : {1, 2, 4, 8}) {
    auto c2 = Builder(ws).composite(C, {{10, member("x", "u8")}}, wear).load();
    EXPECT_NO_THROW(pad_composites(c2)) << ws;
  }
}

// A union yields one note per member. The u32 note is not contiguous and the u8[5] note ends at 5.
// The predicate keeps only the notes whose key it accepts, and an empty Entity throws
// DataTypeError.
TEST(Layout, AnnotationsOfUnionsAndNonComplexItems) {
  const auto c2 = Builder()
                      .union_type(U, {{20, member("w", "u32")}, {21, member("s", "u8", {{"array_length", 5}})}})
                      .load();
  const auto* u = c2.union_types.find(*Uuid::parse(uid(U)));
  const auto notes = annotate_complex_byte_limits(c2, Entity(u));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_FALSE(notes[0].contiguous);
  EXPECT_EQ(notes[1].end, 5u);
  const Key second(*Uuid::parse(uid(21)));
  EXPECT_EQ(annotate_union_byte_limits(c2, *u, [&](const Key& k) { return k == second; }).size(), 1u);
  EXPECT_THROW(annotate_complex_byte_limits(c2, Entity()), DataTypeError);
}

// ---------------------------------------------------------------------------------------------
// The C compiler as an independent oracle: for word sizes up to 4 and without unions or explicit
// alignments, the layout is the one of `#pragma pack(N)`.

struct RandomStruct {
  std::vector<std::pair<std::string, std::uint64_t>> members;  // datatype (or struct index), count
};

// A fixed seed makes the same random structs each run, so any mismatch can be reproduced.
TEST(Layout, AgreesWithTheCCompilerUnderPragmaPack) {
  static const std::vector<std::pair<const char*, const char*>> scalars = {
      {"u8", "uint8_t"}, {"u16", "uint16_t"}, {"u32", "uint32_t"}, {"u64", "uint64_t"},
      {"i8", "int8_t"},  {"i16", "int16_t"},  {"i32", "int32_t"},  {"fp0412", "int16_t"}};
  std::mt19937 rng(20261216);
  testing::TempFolder folder;
  std::size_t compared = 0;
  for (const int ws : {1, 2, 4}) {
    constexpr int STRUCTS = 100;
    Builder b(ws);
    std::ostringstream c;
    c << "#include <stdio.h>\n#include <stddef.h>\n#include <stdint.h>\n#pragma pack(" << ws << ")\n";
    std::ostringstream body;
    std::vector<std::vector<int>> member_ids(STRUCTS);
    for (int s = 0; s < STRUCTS; ++s) {
      // Each struct gets 1 to 7 members.
      const int count = 1 + static_cast<int>(rng() % 7);
      std::vector<std::pair<int, doc::Map>> members;
      c << "struct s" << s << " {";
      for (int m = 0; m < count; ++m) {
        // The id packs the struct and member indices: struct 3, member 2 gives 100302. Because m
        // stays below 7, id % 100 gives m back.
        const int id = 100000 + s * 100 + m;
        member_ids[s].push_back(id);
        // A nested member only names an earlier struct (target < s), so the C declaration already
        // exists and the composites cannot form a cycle.
        const bool nested = s > 0 && rng() % 4 == 0;
        // About a third of members become arrays of 1 to 4 elements. Zero means a scalar with no
        // array_length field.
        const std::uint64_t length = rng() % 3 == 0 ? 1 + rng() % 4 : 0;
        doc::Map extra;
        if (length) extra.push_back(doc::Value("array_length"), doc::Value(static_cast<std::int64_t>(length)));
        std::string name = fmt::format("m{}", m);
        if (nested) {
          const int target = static_cast<int>(rng() % static_cast<unsigned>(s));
          members.emplace_back(id, member(name, "composite[" + uid(1000 + target) + "]", extra));
          c << " struct s" << target << " " << name;
        } else {
          const auto& [conf, ctype] = scalars[rng() % scalars.size()];
          members.emplace_back(id, member(name, conf, extra));
          c << " " << ctype << " " << name;
        }
        if (length) c << "[" << length << "]";
        c << ";";
        // Every output line has three tokens, "s m offset" or "s size n", matching the keys built
        // in ours.
        body << "  printf(\"" << s << " " << m << " %zu\\n\", offsetof(struct s" << s << ", " << name << "));\n";
      }
      c << " };\n";
      body << "  printf(\"" << s << " size %zu\\n\", sizeof(struct s" << s << "));\n";
      // Composite numbers 1000+s line up with the "composite[uid(1000+target)]" datatypes of
      // nested members.
      b.composite(1000 + s, std::move(members));
    }
    c << "#pragma pack()\nint main(void) {\n" << body.str() << "  return 0;\n}\n";
    const auto source = folder.path() / fmt::format("pack{}.c", ws);
    const auto program = folder.path() / fmt::format("pack{}", ws);
    std::ofstream(source) << c.str();
    // The compiler path comes from the REVOZIZ_C_COMPILER macro; a failed compile stops this test.
    ASSERT_EQ(testing::run_process({std::string(REVOZIZ_C_COMPILER), "-o", program.string(), source.string()}).exit_status, 0);
    const auto run = testing::run_process({std::string(program.string())});
    ASSERT_EQ(run.exit_status, 0);

    const auto c2 = pad_copy(b.load());
    std::map<std::string, std::uint64_t> ours;
    for (int s = 0; s < STRUCTS; ++s) {
      const auto& comp = padded(c2, 1000 + s);
      ours[fmt::format("{} size", s)] = measure_total_footprint(c2, comp);
      for (const auto& a : annotate_composite_byte_limits(c2, comp)) {
        // Padding keys carry no UUID and are skipped, so only real members are compared.
        if (const auto* u = a.key.uuid()) {
          // Parses the UUID text from index 24 as hexadecimal to recover the number passed to uid;
          // % 100 then gives the member index.
          const int id = static_cast<int>(std::stoul(u->str().substr(24), nullptr, 16));
          ours[fmt::format("{} {}", s, id % 100)] = a.start;
        }
      }
    }
    std::istringstream lines(run.out);
    std::string s, what;
    std::uint64_t value = 0;
    // Every compiler line must have a matching key in ours; a missing one fails at once.
    while (lines >> s >> what >> value) {
      const std::string key = s + " " + what;
      ASSERT_TRUE(ours.count(key)) << key;
      EXPECT_EQ(ours[key], value) << "word size " << ws << ", struct " << key;
      ++compared;
    }
  }
  // Guards against the comparison loop silently reading little or no output.
  EXPECT_GT(compared, 1000u);
}

// ---------------------------------------------------------------------------------------------
// Wear-levelling capsules and the block limit

TEST(Layout, WearCapsulesOfTheWorkedExamples) {
  const testing::layout::doc::Map safe_settings{{"crc32_init", 0x12345678}, {"crc32_xor", 0x0F0F0F0F}};
  struct Case {
    const char* name;
    bool safe;
    const char* datatype;
    const char* layout;
  };
  // The capsule starts with a 2-byte type number and ends with a 2-byte closing checksum at a
  // word-aligned offset. A safe capsule also places a 4-byte safe checksum before the closing pad.
  // A u32 payload needs 2 padding bytes at 2 to reach 4.
  for (const auto& tc : std::vector<Case>{
           {"not safe u8", false, "u8", "type number 0, x 2, pad 1 at 3, pad 2 at 4, closing checksum 6"},
           {"safe u8", true, "u8", "type number 0, x 2, pad 1 at 3, safe checksum 4, pad 2 at 8, closing checksum 10"},
           {"not safe u32", false, "u32", "type number 0, pad 2 at 2, x 4, pad 2 at 8, closing checksum 10"}}) {
    SCOPED_TRACE(tc.name);
    doc::Map extra{{"interface", "fwparam"}, {"type_number", 7}};
    if (tc.safe) extra.push_back(doc::Value("safe"), doc::Value(true));
    const auto c2 = pad_copy(Builder()
                                 .metadata(doc::Map{{"safe_settings", doc::Value(safe_settings)}})
                                 .composite(C, {{10, member("x", tc.datatype)}}, extra)
                                 .load());
    EXPECT_EQ(layout_of(c2, padded(c2, C)), tc.layout);
  }
}

// A capsule just above MAX_FOOTPRINT is refused before its million values are encoded for
// the sign-off and closing CRCs; the block limit comes only after encapsulation.
TEST(Layout, CapsuleAboveTheFootprintLimitIsRefusedBeforeItIsEncoded) {
  // The u8 array of MAX_FOOTPRINT elements plus capsule overhead puts the footprint over the
  // limit. encapsulate, given pad_composite as its padding callback, must throw DataInputError.
  const auto c2 = Builder()
                      .metadata(doc::Map{{"safe_settings", doc::Map{{"crc32_init", 1}, {"crc32_xor", 2}}}})
                      .composite(C, {{10, member("x", "u8", {{"array_length", std::int64_t{MAX_FOOTPRINT}}})}},
                                 doc::Map{{"interface", "fwparam"}, {"type_number", 7}, {"safe", true}})
                      .load();
  const auto uuid = *Uuid::parse(uid(C));
  EXPECT_THROW(encapsulate(c2, uuid, padded(c2, C),
                           [](const Pass2Configuration& c, const Pass2CompositeType& x) { return pad_composite(c, x); }),
               DataInputError);
}

TEST(Layout, WearBlockLimit) {
  struct Case {
    int word_size;
    int bytes;
    bool passes;
  };
  // Capsule overhead: 2 bytes of type number, 2 of closing CRC; word size 4 rounds up to 4.
  for (const auto& tc : std::vector<Case>{{4, 244, true}, {4, 248, false}, {1, 247, true}, {1, 248, false}}) {
    // content leaves out the 4 overhead bytes, so 244 becomes 240 u8 values. At word size 4, 244
    // passes and 248 fails; at word size 1, 247 passes and 248 fails.
    const int content = tc.bytes - 4;
    auto c2 = Builder(tc.word_size)
                  .composite(C, {{10, member("x", "u8", {{"array_length", content}})}},
                             doc::Map{{"interface", "fwparam"}, {"type_number", 1}})
                  .load();
    if (tc.passes) {
      pad_composites(c2);
      // A passing capsule's total footprint equals the case's byte count, overhead included.
      EXPECT_EQ(measure_total_footprint(c2, padded(c2, C)), static_cast<std::uint64_t>(tc.bytes));
    } else {
      EXPECT_THROW(pad_composites(c2), DataInputError) << tc.bytes;
    }
  }
}

}  // namespace
}  // namespace revoziz::fw::data
