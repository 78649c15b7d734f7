/*
 * Checks how settings data laid out by the test Builder encodes into bytes: capsule blocks with
 * their sign-off and closing checksums, the precedence of value sources, packing and padding of
 * members and unions, union selection, and element paths. Checksums are compared against a Python
 * reference script run as a subprocess, so these tests need /usr/bin/python3 and the script in the
 * source tree. Each test loads a layout, passes it through pad_copy where encoding needs padding,
 * and encodes or queries one composite named by its uid number.
 */
#include "revoziz/fw/data/codec.hpp"

#include <gtest/gtest.h>

#include "layout_fixture.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/wear.hpp"
#include "support/subprocess.hpp"

namespace revoziz::fw::data {
namespace {

using testing::configs::uid;
using testing::layout::Builder;
using testing::layout::member;
namespace doc = util::doc;

// Numbers fed to uid for the composite, the union and the nested composite that the tests build.
constexpr int C = 1, U = 2, N = 3;

// Parses uid(n) into a Uuid; the optional is dereferenced without a check, so uid must give a
// parsable id.
Uuid id(int n) { return *Uuid::parse(uid(n)); }

// Runs the Python reference script with the given arguments and reads its standard output as one
// unsigned integer, turning a nonzero exit into runtime_error. The tests use its "arc" mode for
// the 16-bit closing checksum and its "legacy32" mode, with an initial value, for the 32-bit
// sign-off.
std::uint64_t reference(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/fw/data/crc_reference.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = testing::run_process(argv);
  if (r.exit_status != 0) throw std::runtime_error("crc_reference.py failed");
  return std::stoull(r.out);
}

// Lower-case hex, two digits per byte in order, so byte 0x7b shows as "7b".
std::string hex(const Bytes& b) {
  std::string out;
  for (const auto byte : b) out += fmt::format("{:02x}", byte);
  return out;
}

// Encodes the composite with uid number n from c2; the find result is dereferenced, so n must name
// a composite there.
Bytes encode(const Pass2Configuration& c2, int n, const ExternalPool* pool = nullptr) {
  return encode_interface_composite(c2, id(n), *c2.composite_types.find(id(n)), pool);
}

// One Key per uid number, in order, giving a path from a root composite down through its members.
EmbeddedPath path(std::initializer_list<int> keys) {
  EmbeddedPath p;
  for (const int k : keys) p.emplace_back(Key(id(k)));
  return p;
}

// Without "safe", the block is 07 00 05 00, then 00 00, then two closing bytes. The closing value
// 0x7B01 is the reference "arc" over the first six bytes, stored low byte first as 01 7b.
TEST(Capsule, NotSafeU8IsTheWorkedBlock) {
  const auto c2 = pad_copy(Builder()
                               .composite(C, {{10, member("x", "u8", {{"value", 5}})}},
                                          doc::Map{{"interface", "fwparam"}, {"type_number", 7}})
                               .load());
  EXPECT_EQ(hex(encode(c2, C)), "0700050000000" "17b");
  EXPECT_EQ(reference({"arc", "070005000000"}), 0x7B01u);
}

TEST(Capsule, SafeCapsuleSignsOffTheContentOnly) {
  struct Case {
    const char* name;
    std::uint32_t init;
    bool zero;  // final value chosen so that the CRC computes to 0
  };
  // One case takes an arbitrary final XOR; the other sets the final XOR equal to the raw register,
  // which would make register XOR final zero.
  for (const auto& tc : std::vector<Case>{{"from the project", 0x12345678, false}, {"zero result", 0xCAFEF00D, true}}) {
    SCOPED_TRACE(tc.name);
    // register_ is the legacy32 CRC of the content bytes 05 00 alone, computed from the case's
    // initial value; the leading 07 00 are not part of it.
    const std::uint32_t register_ = reference({"legacy32", "0500", std::to_string(tc.init)});
    const std::uint32_t final_ = tc.zero ? static_cast<std::uint32_t>(register_) : 0x0F0F0F0Fu;
    doc::Map safe_settings;
    safe_settings.push_back(doc::Value("crc32_init"), doc::Value(static_cast<std::int64_t>(tc.init)));
    safe_settings.push_back(doc::Value("crc32_xor"), doc::Value(static_cast<std::int64_t>(final_)));
    doc::Map metadata;
    metadata.push_back(doc::Value("safe_settings"), doc::Value(std::move(safe_settings)));
    const auto c2 = pad_copy(Builder()
                                 .metadata(std::move(metadata))
                                 .composite(C, {{10, member("x", "u8", {{"value", 5}})}},
                                            doc::Map{{"interface", "fwparam"}, {"type_number", 7}, {"safe", true}})
                                 .load());
    const Bytes block = encode(c2, C);
    ASSERT_EQ(block.size(), 12u);
    // Where register XOR final would be zero, the expected sign-off is init XOR final instead;
    // otherwise it is register XOR final.
    const std::uint32_t signoff = tc.zero ? tc.init ^ final_ : register_ ^ final_;
    // Bytes 4 to 7 hold the sign-off low byte first; the cast on block[7] keeps the shift by 24 in
    // unsigned arithmetic.
    const std::uint32_t stored = block[4] | block[5] << 8 | block[6] << 16 | static_cast<std::uint32_t>(block[7]) << 24;
    EXPECT_EQ(stored, signoff);
    // The 12-byte block reads 07 00 05 00, then the sign-off, then two zero bytes, then the arc
    // checksum over the ten bytes before it.
    EXPECT_EQ(hex(Bytes(block.begin(), block.begin() + 4)), "07000500");
    EXPECT_EQ(hex(Bytes(block.begin() + 8, block.begin() + 10)), "0000");
    const std::uint16_t closing = block[10] | block[11] << 8;
    EXPECT_EQ(closing, reference({"arc", hex(Bytes(block.begin(), block.begin() + 10))}));
  }
}

// The project states no safe_settings, so pad_copy needs the configured signoff_defaults and
// throws DataInputError while they are unset.
TEST(Capsule, SignOffValuesComeFromConfigurationWhenTheProjectStatesNone) {
  const auto builder = Builder().composite(C, {{10, member("x", "u8")}},
                                           doc::Map{{"interface", "fwparam"}, {"type_number", 1}, {"safe", true}});
  {
    util::ScopedSetting<std::optional<SignOffParameters>> none(signoff_defaults(), std::nullopt);
    EXPECT_THROW(pad_copy(builder.load()), DataInputError);
  }
  // With defaults init 0x01020304 and xor 0x0A0B0C0D, the sign-off is the legacy32 of the content
  // 00 00 (x has no value) from that init, XOR 0x0A0B0C0D.
  util::ScopedSetting<std::optional<SignOffParameters>> dummy(signoff_defaults(), SignOffParameters{0x01020304, 0x0A0B0C0D});
  const auto c2 = pad_copy(builder.load());
  const Bytes block = encode(c2, C);
  const std::uint32_t stored = block[4] | block[5] << 8 | block[6] << 16 | static_cast<std::uint32_t>(block[7]) << 24;
  EXPECT_EQ(stored, reference({"legacy32", "0000", std::to_string(0x01020304)}) ^ 0x0A0B0C0Du);
}

TEST(Capsule, HeaderHoldsTheTypeNumber) {
  Pass2CompositeType c;
  c.type_number = 9;
  // For the fwparam interface the header is a composite named "settings hdr" with a single member,
  // "type number".
  const auto header = define_wl_header(&pd::meta::interface_profile(pd::meta::InterfaceID::fwparam), c);
  EXPECT_EQ(header.name_base, "settings hdr");
  ASSERT_EQ(header.members.size(), 1u);
  EXPECT_EQ(header.members.at_position(0).second.name_base, "type number");
}

// ---------------------------------------------------------------------------------------------
// Value sources and packing

TEST(Codec, PoolOverOverrideOverInherentValue) {
  // The outer composite overrides the inner member; the inner composite has its own inherent value.
  const auto override_ = [](int value) {
    // Builds value_overrides on member 10 that set the inner member 30 to the given value.
    return doc::Map{{"value_overrides", doc::Array{doc::Map{{"path", doc::Array{uid(30)}}, {"value", value}}}}};
  };
  auto builder = Builder()
                     .composite(N, {{30, member("v", "u8", {{"value", 1}})}})
                     .composite(C, {{10, member("n", "composite[" + uid(N) + "]", override_(2))}});
  const auto c2 = pad_copy(builder.load());
  // Traced: the inherent 1 gives way to the override 2, and the pool entry 3 at C/10/30 beats
  // both; without the override, the inherent 1 is encoded.
  EXPECT_EQ(hex(encode(c2, C)), "02");
  const ExternalPool pool{{path({C, 10, 30}), {Number(3)}}};
  EXPECT_EQ(hex(encode(c2, C, &pool)), "03");
  const auto plain = pad_copy(Builder().composite(N, {{30, member("v", "u8", {{"value", 1}})}})
                                  .composite(C, {{10, member("n", "composite[" + uid(N) + "]")}})
                                  .load());
  EXPECT_EQ(hex(encode(plain, C)), "01");
}

// N's member overrides leaf 41 to 7, and C overrides the same leaf through 30 to 9. Encoding C
// yields 09, the override nearer the root, while encoding N alone keeps 07.
TEST(Codec, OverrideNearestTheRootWins) {
  const auto c2 = pad_copy(
      Builder()
          .composite(40, {{41, member("leaf", "u8")}})
          .composite(N, {{30, member("mid", "composite[" + uid(40) + "]",
                                     {{"value_overrides", doc::Array{doc::Map{{"path", doc::Array{uid(41)}}, {"value", 7}}}}})}})
          .composite(C, {{10, member("top", "composite[" + uid(N) + "]",
                                     {{"value_overrides",
                                       doc::Array{doc::Map{{"path", doc::Array{uid(30), uid(41)}}, {"value", 9}}}}})}})
          .load());
  EXPECT_EQ(hex(encode(c2, C)), "09");
  EXPECT_EQ(hex(encode(c2, N)), "07");
}

TEST(Codec, OverrideAtTheArrayOrAtOneElement) {
  struct Case {
    doc::Array path;
    const char* bytes;
  };
  // With array_length 2, a path of just uid 30 sets both elements to 9 (0909). A leading index 1
  // sets only the second element and leaves the first at its value 1 (0109), so indices count from
  // 0.
  for (const auto& tc : std::vector<Case>{{doc::Array{uid(30)}, "0909"}, {doc::Array{1, uid(30)}, "0109"}}) {
    const auto c2 = pad_copy(
        Builder()
            .composite(N, {{30, member("v", "u8", {{"value", 1}})}})
            .composite(C, {{10, member("n", "composite[" + uid(N) + "]",
                                       {{"array_length", 2},
                                        {"value_overrides", doc::Array{doc::Map{{"path", doc::Value(tc.path)}, {"value", 9}}}}})}})
            .load());
    EXPECT_EQ(hex(encode(c2, C)), tc.bytes);
  }
}

TEST(Codec, PackingByStorageType) {
  const auto c2 = pad_copy(Builder()
                               .composite(C, {{10, member("a", "fp0412", {{"value", 1.5}})},
                                              {11, member("b", "u16")}})
                               .load());
  // 1.5 in fp0412 packs to 00 18, that is 0x1800 low byte first, and the unset u16 packs to 00 00.
  EXPECT_EQ(hex(encode(c2, C)), "00180000");
  const ExternalPool out_of_range{{path({C, 11}), {Number(70000)}}};
  // 70000 is more than a u16 holds (at most 65535) and raises ValueError; two values for a scalar
  // member raise DataInputError instead.
  EXPECT_THROW(encode(c2, C, &out_of_range), builtin::ValueError);
  const ExternalPool too_many{{path({C, 11}), {Number(1), Number(2)}}};
  EXPECT_THROW(encode(c2, C, &too_many), DataInputError);
}

TEST(Codec, UnionEntryIsExactlyItsFootprint) {
  struct Case {
    int length;
    int selector;
    const char* bytes;
  };
  // Word size 4: the union is aligned to 4; u32 beside u8[6] has footprint 8, beside u8[5] 6.
  for (const auto& tc : std::vector<Case>{{6, 0, "00000000" "4433221100000000" "aa000000"},
                                          {5, 0, "00000000" "443322110000" "aa00"},
                                          {5, 1, "01000000" "010203040500" "aa00"}}) {
    SCOPED_TRACE(tc.length);
    doc::Array small;
    for (int i = 1; i <= tc.length; ++i) small.push_back(doc::Value(i));
    const auto c2 = pad_copy(
        Builder()
            .union_type(U, {{20, member("w", "u32", {{"selector_setting", 0}, {"value", 0x11223344}})},
                            {21, member("s", "u8", {{"selector_setting", 1}, {"array_length", tc.length},
                                                    {"value", doc::Value(small)}})}})
            .composite(C, {{9, member("sel", "u8", {{"value", 0}})},
                           {10, member("u", "union[" + uid(U) + "]",
                                       {{"selector_parameter", doc::Array{uid(C), uid(9)}}})},
                           {11, member("end", "u8", {{"value", 0xAA}})}})
            .load());
    const ExternalPool pool{{path({C, 9}), {Number(tc.selector)}}};
    // Traced totals: 4 bytes for sel with padding, 8 or 6 for the union, and end padded so the
    // whole comes to 16 or 12 bytes. Selector 1 encodes the u8 array 01 to 05 plus one zero byte.
    EXPECT_EQ(hex(encode(c2, C, &pool)), tc.bytes);
  }
}

TEST(Codec, UnknownSelectorSettingFails) {
  // No pad_copy is needed, since selection works on the loaded layout. Only setting 0 exists, so
  // sel's own value 0 picks member 20, while a pool value of 9 matches no member and throws. The
  // reduced union keeps that one member, and its u32 ends at byte 4.
  const auto c2 = Builder()
                      .union_type(U, {{20, member("w", "u32", {{"selector_setting", 0}})}})
                      .composite(C, {{9, member("sel", "u8", {{"value", 0}})},
                                     {10, member("u", "union[" + uid(U) + "]",
                                                 {{"selector_parameter", doc::Array{uid(C), uid(9)}}})}})
                      .load();
  const ExternalPool pool{{path({C, 9}), {Number(9)}}};
  const auto& u = *c2.composite_types.find(id(C))->members.find(Key(id(10)));
  EXPECT_EQ(select_from_union(c2, nullptr, u).first, id(20));
  EXPECT_THROW(select_from_union(c2, &pool, u), DataInputError);
  EXPECT_EQ(reduce_union_to_selection(c2, nullptr, u).members.size(), 1u);
  EXPECT_EQ(annotate_union_setting(c2, nullptr, u).end, 4u);
}

TEST(Codec, EnumSelectorMatchesByVariantOrByValue) {
  // Variant 41 has value 1; the first union member matching it in map order wins.
  const doc::Map enums{{uid(40), doc::Map{{"domain", "fwparam"},
                                          {"variants", doc::Map{{uid(41), doc::Map{{"value", 1}}},
                                                                {uid(42), doc::Map{{"value", 2}}}}}}}};
  const auto build = [&](doc::Value first_setting) {
    return Builder()
        .section("enums", enums)
        .union_type(U, {{20, member("w", "u16", {{"selector_setting", doc::Value("variant[" + uid(42) + "]")}})},
                        {21, member("x", "u8", {{"selector_setting", first_setting}})},
                        {22, member("y", "u32", {{"selector_setting", doc::Value("variant[" + uid(41) + "]")}})}})
        .composite(C, {{9, member("sel", "enum[" + uid(40) + "]", {{"value", "variant[" + uid(41) + "]"}})},
                       {10, member("u", "union[" + uid(U) + "]", {{"selector_parameter", doc::Array{uid(C), uid(9)}}})}})
        .load();
  };
  // Member 21's setting is the plain value 1 in one pass and variant 41 in the other. Both forms
  // match sel's value, variant 41, and member 21 wins over member 22 by coming first. Pool value 2
  // is variant 42 and selects member 20; 5 is no variant of the enum and throws.
  for (const auto& setting : {doc::Value(1), doc::Value("variant[" + uid(41) + "]")}) {
    const auto c2 = build(setting);
    const auto& u = *c2.composite_types.find(id(C))->members.find(Key(id(10)));
    EXPECT_EQ(select_from_union(c2, nullptr, u).first, id(21));
    const ExternalPool pool{{path({C, 9}), {Number(2)}}};
    EXPECT_EQ(select_from_union(c2, &pool, u).first, id(20));
    const ExternalPool invalid{{path({C, 9}), {Number(5)}}};
    EXPECT_THROW(select_from_union(c2, &invalid, u), DataInputError);
  }
}

TEST(Codec, UnionLibrarySurface) {
  const auto c2 = pad_copy(
      Builder()
          .union_type(U, {{20, member("w", "u16", {{"selector_setting", 0}, {"value", 0x0102}})},
                          {21, member("s", "u8", {{"selector_setting", 1}, {"array_length", 3}, {"value", doc::Array{7, 8, 9}}})}})
          .composite(C, {{9, member("sel", "u8", {{"value", 1}})},
                         {10, member("u", "union[" + uid(U) + "]", {{"selector_parameter", doc::Array{uid(C), uid(9)}}})}})
          .load());
  // sel is 1, so encode_union takes the u8[3] member 07 08 09 and pads it to four bytes. superpose
  // evaluates both members whatever the selector, and pack_evaluated packs each without padding:
  // 0x0102 as 02 01, and 07 08 09.
  const auto& u = *c2.union_types.find(id(U));
  EXPECT_EQ(hex(encode_union(c2, u, nullptr)), "07080900");
  const auto all = superpose(u, c2, nullptr, path({C, 10}));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(hex(pack_evaluated(c2, {all[0]})), "0201");
  EXPECT_EQ(hex(pack_evaluated(c2, {all[1]})), "070809");
}

// A safe composite with sign-off values in its metadata, loaded through Builder(1) rather than
// Builder(), makes pad_copy throw ValueError.
TEST(Capsule, SafeCapsuleWithoutAnyPaddingCannotBeSignedOff) {
  auto builder = Builder(1)
                     .metadata(doc::Map{{"safe_settings", doc::Map{{"crc32_init", 1}, {"crc32_xor", 2}}}})
                     .composite(C, {{10, member("x", "u8")}},
                                doc::Map{{"interface", "fwparam"}, {"type_number", 1}, {"safe", true}});
  EXPECT_THROW(pad_copy(builder.load()), builtin::ValueError);
}

// ---------------------------------------------------------------------------------------------
// Element paths and queries

TEST(ElementPath, TraceAndItsFailures) {
  // C has a u8[2] at 10 and a nested N at 11, and only C carries an interface, so it is the one
  // interface composite found below.
  const auto c2 = Builder()
                      .composite(N, {{30, member("v", "u8")}})
                      .composite(C, {{10, member("m", "u8", {{"array_length", 2}})},
                                     {11, member("n", "composite[" + uid(N) + "]")}},
                                 doc::Map{{"interface", "fwparam"}})
                      .load();
  EXPECT_EQ(trace_epath(c2, path({C})).size(), 1u);
  EmbeddedPath indexed = path({C, 10});
  indexed.emplace_back(std::uint64_t{3});  // beyond the length, not rejected
  EXPECT_EQ(std::get<const Pass2Member*>(get_epath_member(c2, indexed).second)->name_base, "m");
  EXPECT_EQ(std::get<const Pass2Member*>(get_epath_member(c2, path({C, 11, 30})).second)->name_base, "v");
  EmbeddedPath bad_index = path({C});
  bad_index.emplace_back(std::uint64_t{3});
  // An index must follow an array member, uid N+100 names no type, and 30 is a member of N rather
  // than C: each of these throws DataReferenceError.
  EXPECT_THROW(trace_epath(c2, bad_index), DataReferenceError);
  EXPECT_THROW(trace_epath(c2, path({N + 100})), DataReferenceError);
  EXPECT_THROW(trace_epath(c2, path({C, 30})), DataReferenceError);
  // The last uuid skips the trailing index and gives 10, and the complex type around that member
  // is C.
  EXPECT_EQ(get_epath_last_uuid(indexed), id(10));
  EXPECT_FALSE(epath_is_internal(indexed));
  EXPECT_EQ(get_epath_complex_type(c2, indexed).first, id(C));
  ASSERT_EQ(find_interface_composites(c2).size(), 1u);
  EXPECT_EQ(find_interface_composites(c2)[0].uuid, id(C));
  EXPECT_EQ(find_domains(c2), (std::vector<pd::meta::DomainID>{pd::meta::DomainID::fwparam}));
  const auto index = pass2_index(c2);
  // Folding drops the index, so the path maps to the index entry for key 10.
  EXPECT_EQ(epath_to_foldedpath(c2, index, indexed), *index.find(Key(id(10))));
}

TEST(ElementPath, BitFieldVariantIsTheLastStep) {
  const auto c2 = Builder()
                      .section("bitfields", doc::Map{{uid(50), doc::Map{{"domain", "fwparam"},
                                                                        {"variants", doc::Map{{uid(51), doc::Map{{"value", 0}}}}}}}})
                      .composite(C, {{10, member("b", "bitfield[" + uid(50) + "]")}})
                      .load();
  // A bit field member's path may end in one of its variants, giving a V3Variant node; 52 is no
  // variant of bit field 50 and throws.
  const auto [step, node] = get_epath_member(c2, path({C, 10, 51}));
  EXPECT_TRUE(std::holds_alternative<const V3Variant*>(node));
  EXPECT_THROW(trace_epath(c2, path({C, 10, 52})), DataReferenceError);
}

}  // namespace
}  // namespace revoziz::fw::data
