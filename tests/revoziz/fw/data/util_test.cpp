/*
 * Checks how field values convert between their nurvbus3c wire form, integers or sequences of
 * them, and their idiomatic form of text, bytes or numbers, together with the type-id lookup and
 * two numeric helpers. Each test runs a table of inputs through one free function and compares
 * results or exception types. The lookup is tested first because the conversion tests get their
 * type objects from it.
 */
#include "revoziz/fw/data/util.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::fw::data {
namespace {

using Ints = std::vector<std::int64_t>;

TEST(BusFieldValues, WireTypeIdsNameTheirCommonDataTypes) {
  for (std::string_view id : gen::nurvbus3c::COMMON_TYPE_IDS) {
    // Lookup and naming agree: each common id yields a type whose configured name is that id.
    EXPECT_EQ(nurvbus3c_code_to_datatype(id).name_conf(), id);
  }
  // The shared type object itself is returned, as the address comparison shows.
  EXPECT_EQ(&nurvbus3c_code_to_datatype("u16"), &type::T_U16);
  // Matching is exact, so "U8" fails although "u8" is known, and any id outside the list raises
  // LookupError.
  for (const char* unknown : {"u64", "fp1616", "U8", ""}) {
    EXPECT_THROW(nurvbus3c_code_to_datatype(unknown), builtin::LookupError) << unknown;
  }
}

TEST(BusFieldValues, IdiomatizeTurnsOnlyBinAndUtf8SequencesIntoBytesAndText) {
  struct Case {
    const char* type_id;
    ProtocolDatum wire;
    IdiomaticDatum expected;
  };
  // Only sequences under utf8 or bin change kind. utf8 text ends at the first zero, so 0x41 0x42 0
  // 0x43 gives "AB", and a lone integer under bin stays an integer.
  const Case cases[] = {
      {"utf8", Ints{0x41, 0x42, 0x00, 0x43}, std::string("AB")},
      {"utf8", Ints{}, std::string()},
      {"utf8", Ints{0xC3, 0xA9}, std::string("\xC3\xA9")},
      {"bin", Ints{}, Bytes{}},
      {"bin", Ints{0, 255, 7}, Bytes{0, 255, 7}},
      {"u8", Ints{1, 2}, Ints{1, 2}},
      {"i16", Ints{-5}, Ints{-5}},
      {"u32", std::int64_t{0xFFFFFFFF}, std::int64_t{0xFFFFFFFF}},
      {"bin", std::int64_t{3}, std::int64_t{3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idiomatize_nurvbus3c_datum(nurvbus3c_code_to_datatype(c.type_id), c.wire), c.expected)
        << c.type_id;
  }
  // Each bin element must fit a byte, 0 to 255; values outside that range are refused, not
  // wrapped.
  EXPECT_THROW(idiomatize_nurvbus3c_datum(type::T_BIN, Ints{256}), builtin::ValueError);
  EXPECT_THROW(idiomatize_nurvbus3c_datum(type::T_BIN, Ints{-1}), builtin::ValueError);
}

TEST(BusFieldValues, ProtocolizeSendsTextWithoutTerminatorAndBytesAsTheirValues) {
  struct Case {
    IdiomaticDatum value;
    ProtocolDatum expected;
  };
  // No terminating zero is added to outgoing text.
  const Case cases[] = {
      {std::string("AB"), Ints{0x41, 0x42}},
      {std::string(), Ints{}},
      {Bytes{1, 0, 255}, Ints{1, 0, 255}},
      {std::int64_t{-3}, std::int64_t{-3}},
      {Ints{4, 5}, Ints{4, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(protocolize_nurvbus3c_datum(c.value), c.expected);
  EXPECT_THROW(protocolize_str("\xC0\x80"), builtin::ValueError);
}

// Strict UTF-8 for device text: each malformed form is refused, the edges of valid text pass.
TEST(BusFieldValues, Utf8DecodingIsStrict) {
  const Ints invalid[] = {
      {0xC0, 0x80},              // overlong NUL
      {0xC1, 0xBF},              // overlong ASCII
      {0xE0, 0x80, 0x80},        // overlong 3-byte
      {0xF0, 0x80, 0x80, 0x80},  // overlong 4-byte
      {0xED, 0xA0, 0x80},        // surrogate U+D800
      {0xED, 0xBF, 0xBF},        // surrogate U+DFFF
      {0xF4, 0x90, 0x80, 0x80},  // U+110000
      {0xF5, 0x80, 0x80, 0x80},  // lead byte beyond the range
      {0xFF},                    // never in UTF-8
      {0x80},                    // lone continuation
      {0xE2, 0x82},              // truncated
      {0x41, 0xE2, 0x82, 0x00, 0xAC},  // truncated before the terminator
      {0x41, 300},               // not a byte
  };
  for (const auto& bytes : invalid) {
    EXPECT_THROW(idiomatize_str(bytes), builtin::ValueError) << ::testing::PrintToString(bytes);
  }
  struct Valid {
    Ints bytes;
    std::string text;
  };
  const Valid valid[] = {
      {{0x7F}, "\x7F"},
      {{0xC2, 0x80}, "\xC2\x80"},
      {{0xED, 0x9F, 0xBF}, "\xED\x9F\xBF"},             // U+D7FF, just below the surrogates
      {{0xEE, 0x80, 0x80}, "\xEE\x80\x80"},             // U+E000, just above
      {{0xF4, 0x8F, 0xBF, 0xBF}, "\xF4\x8F\xBF\xBF"},   // U+10FFFF
      {{0xF0, 0x9F, 0x98, 0x80, 0x00, 0xFF}, "\xF0\x9F\x98\x80"},  // garbage after the zero
  };
  // In the last case decoding stops at the zero, so the 0xFF after it is never checked, although
  // it would be refused on its own. Every text here also survives protocolize_str and back.
  for (const auto& v : valid) {
    EXPECT_EQ(idiomatize_str(v.bytes), v.text);
    Ints sent = protocolize_str(v.text);
    EXPECT_EQ(idiomatize_str(sent), v.text);
  }
}

TEST(BusFieldValues, NumericSequenceOfNumberBytesAndArrays) {
  using util::doc::Array;
  using util::doc::Value;
  // Bytes split into one number each and arrays keep their elements. A number or a string becomes
  // a one-element sequence, unchanged.
  EXPECT_EQ(to_numeric_sequence(Value(5)), (std::vector<Value>{Value(5)}));
  EXPECT_EQ(to_numeric_sequence(Value(Bytes{1, 2})), (std::vector<Value>{Value(1), Value(2)}));
  EXPECT_EQ(to_numeric_sequence(Value(Array{Value(3), Value(4.5)})),
            (std::vector<Value>{Value(3), Value(4.5)}));
  EXPECT_EQ(to_numeric_sequence(Value("ab")), (std::vector<Value>{Value("ab")}));
}

TEST(BusFieldValues, BitfieldValueIsTheWeightOfAPosition) {
  // The weight is 1 shifted left by the position, so 7 gives 128. Only 0 to 62 are accepted, since
  // 63 would reach the sign bit of a 64-bit signed value.
  EXPECT_EQ(bitfield_value(0), 1);
  EXPECT_EQ(bitfield_value(7), 128);
  EXPECT_EQ(bitfield_value(62), std::int64_t{1} << 62);
  for (std::int64_t bad : {-1, 63, 1000}) EXPECT_THROW(bitfield_value(bad), builtin::ValueError);
}

}  // namespace
}  // namespace revoziz::fw::data
