/*
 * Tests the document layer's readers for MessagePack, JSON and YAML and its MessagePack writer.
 * Each reader turns its input into one Value tree whose maps keep keys in source order and allow
 * keys of any kind. The MessagePack tests use a fixture file from an independent producer, both to
 * check what is read and to check that re-encoding gives identical bytes. Every reader also gets a
 * table of bad inputs and must throw InvalidFormatError with a message containing a given
 * fragment. Nesting depth defaults to a limit of 100, which Limits can change.
 */
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::util::doc {
namespace {

// Reads the fixture whole in binary mode. If the file cannot be opened the stream yields nothing
// and the result is empty, which the first test catches with ASSERT_FALSE before parsing.
Bytes fixture_bytes() {
  std::ifstream in(REVOZIZ_SOURCE_DIR "/tests/fixtures/util/doc_fixture.msgpack", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}


// The fixture's keys include text, integers, a real, bytes, an array and null, so find must match
// keys by full Value equality, not only by text.
TEST(MessagePackReader, ReadsDocumentOfIndependentProducerWithAnyKeysInFileOrder) {
  const Bytes raw = fixture_bytes();
  ASSERT_FALSE(raw.empty());
  const Value doc = from_msgpack(raw);
  const Map& m = doc.as_map();
  // entry(0) being "text" shows entries come back in file order rather than sorted.
  ASSERT_EQ(m.size(), 16u);
  EXPECT_EQ(m.entry(0).key, Value("text"));
  EXPECT_EQ(*m.find("text"), Value("Grüße ✓"));
  EXPECT_TRUE(m.find("int one")->is_integer());
  EXPECT_TRUE(m.find("real one")->is_real());
  // The integer and real entries must stay distinct kinds and compare unequal as Values, so the
  // reader must not fold integral reals into integers.
  EXPECT_NE(*m.find("int one"), *m.find("real one"));
  EXPECT_EQ(m.find("lowest i64")->as_int64(), std::numeric_limits<std::int64_t>::min());
  // Both extreme ends are checked, because a reader that went only through int64 would lose the
  // uint64 maximum.
  EXPECT_EQ(m.find("highest u64")->as_uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*m.find("bytes"), Value(Bytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(*m.find("nothing"), Value());
  EXPECT_EQ(*m.find(Value(7)), Value("seven"));
  EXPECT_EQ(*m.find(Value(-5)), Value("minus five"));
  EXPECT_EQ(*m.find(Value(2.5)), Value("two and a half"));
  EXPECT_EQ(*m.find(Value(Bytes{1, 2})), Value("bytes key"));
  EXPECT_EQ(*m.find(Value(Array{1, "a"})), Value("array key"));
  EXPECT_EQ(*m.find(Value()), Value("null key"));
  // The keys z, a, m are neither sorted nor reversed, so matching positions 0 to 2 passes only if
  // insertion order is kept.
  const Map& order = m.find("nested")->as_map().find("order")->as_map();
  EXPECT_EQ(order.entry(0).key, Value("z"));
  EXPECT_EQ(order.entry(1).key, Value("a"));
  EXPECT_EQ(order.entry(2).key, Value("m"));
}

TEST(MessagePackWriter, WritesTheSameBytesAsTheIndependentProducer) {
  const Bytes raw = fixture_bytes();
  // Byte equality after decoding and re-encoding requires the writer to choose the same header
  // forms and integer widths the producer chose.
  EXPECT_EQ(to_msgpack(from_msgpack(raw)), raw);
}

TEST(MessagePackWriter, RoundTripsEveryKind) {
  // One value covers null, bool, a negative int, an int wider than one byte, a real, bytes, an
  // array used as a key, a real used as a key and the uint64 maximum.
  const Value v(Map{{"a", Array{nullptr, true, -1, 300, 1.5, Bytes{9}}},
                    {Value(Array{1}), Map{{Value(2.0), "x"}}},
                    {"big", Value(std::numeric_limits<std::uint64_t>::max())}});
  EXPECT_EQ(from_msgpack(to_msgpack(v)), v);
}

struct BadInput {
  const char* name;
  Bytes data;
  const char* why;
};

Bytes nested_arrays(std::size_t depth) {
  // nested_arrays(3) gives 91 91 91 C0: three single-item arrays around a nil, three levels deep.
  Bytes b(depth, 0x91);  // fixarray of one item
  b.push_back(0xC0);
  return b;
}

TEST(MessagePackReader, RefusesMalformedTruncatedAndOversizedInput) {
  Bytes truncated = fixture_bytes();
  // Dropping one byte from a valid document must be reported as truncation, not misread.
  truncated.pop_back();
  // In MessagePack, A5 promises a 5-byte string but only 2 follow. C0 C0 is a complete nil plus
  // one extra byte, hence "1 bytes after". D4 starts an extension type. C1 is a reserved byte. DD
  // and DF headers claim huge counts in a 5-byte input. 82 01 C0 01 C2 is a two-entry map whose
  // keys are both 1.
  const BadInput cases[] = {
      {"empty", {}, "no data"},
      {"truncated", truncated, "truncated"},
      {"truncated string", {0xA5, 'a', 'b'}, "truncated"},
      {"too deep", nested_arrays(101), "nesting deeper than 100"},
      {"trailing bytes", {0xC0, 0xC0}, "1 bytes after"},
      {"extension", {0xD4, 0x01, 0x00}, "extension"},
      {"reserved byte", {0xC1}, "malformed"},
      {"bad utf-8", {0xA2, 0xC3, 0x28}, "UTF-8"},
      {"huge array header", {0xDD, 0xFF, 0xFF, 0xFF, 0xFF}, "items in 5 bytes"},
      {"huge map header", {0xDF, 0x7F, 0xFF, 0xFF, 0xFF}, "entries in 5 bytes"},
      {"duplicate keys", {0x82, 0x01, 0xC0, 0x01, 0xC2}, "duplicate map key 1"},
  };
  // Each case must throw InvalidFormatError; ADD_FAILURE marks acceptance. Any other exception
  // type escapes the catch and fails the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      from_msgpack(c.data);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidFormatError& e) {
      // The expected text is matched as a substring, so the messages may carry more detail.
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

TEST(MessagePackReader, AcceptsNestingUpToTheLimit) {
  // With the default limit, exactly 100 levels are read, while 101 levels are refused in the table
  // above, so the limit is inclusive.
  EXPECT_NO_THROW(from_msgpack(nested_arrays(100)));
  Limits tight;
  tight.max_depth = 3;
  // With max_depth 3, four levels throw, which shows the limit comes from the Limits argument.
  EXPECT_THROW(from_msgpack(nested_arrays(4), tight), InvalidFormatError);
}

TEST(MessagePackReader, RefusesNonTextKeysWhenAskedTo) {
  Limits manifest;
  manifest.text_keys_only = true;
  // The bytes form a one-entry map with integer key 1 and a nil value. Default Limits accept it,
  // and text_keys_only refuses it.
  const Bytes int_key{0x81, 0x01, 0xC0};
  EXPECT_NO_THROW(from_msgpack(int_key));
  EXPECT_THROW(from_msgpack(int_key, manifest), InvalidFormatError);
}

TEST(JsonReader, ReadsKindsAndKeepsKeyOrder) {
  const Value v = from_json(
      R"({"z": 1, "a": 1.0, "n": null, "b": [true, -9223372036854775808, 18446744073709551615],
          "s": "\u00fc"})");
  const Map& m = v.as_map();
  EXPECT_EQ(m.entry(0).key, Value("z"));
  EXPECT_TRUE(m.find("z")->is_integer());
  EXPECT_TRUE(m.find("a")->is_real());
  EXPECT_EQ(*m.find("n"), Value());
  EXPECT_EQ(*m.find("b"), Value(Array{true, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::uint64_t>::max()}));
  EXPECT_EQ(*m.find("s"), Value("ü"));
}

TEST(JsonReader, RefusesMalformedTruncatedAndOversizedInput) {
  // "very deep" opens 100000 arrays and never closes them, yet the expected error is the depth
  // limit, not truncation, so depth is checked as brackets open.
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"empty", "", "JSON"},
      {"truncated", R"({"a": [1, 2)", "JSON"},
      {"trailing", "1 2", "JSON"},
      {"too deep", std::string(101, '[') + std::string(101, ']'), "nesting deeper than 100"},
      {"very deep", std::string(100000, '['), "nesting deeper than 100"},
      {"integer beyond uint64", "18446744073709551616", "out of range"},
      {"duplicate keys", R"({"a": 1, "a": 2})", "duplicate map key 'a'"},
      {"bad utf-8", "\"\xC3\x28\"", "JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      from_json(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

// Plain scalars resolve by case-insensitive-looking null, bool, int and float forms. "yes",
// "1_000" and "0x" stay text, and "017" is decimal. Quoted scalars are never resolved. Explicit
// tags force a kind, and the non-specific "!" forces text.
TEST(YamlReader, ResolvesPlainScalarsByTheCoreSchema) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    Value expected;
  } cases[] = {
      {"~", Value()},
      {"null", Value()},
      {"Null", Value()},
      {"", Value()},
      {"true", Value(true)},
      {"FALSE", Value(false)},
      {"yes", Value("yes")},  // a YAML 1.1 boolean only
      {"12", Value(12)},
      {"-12", Value(-12)},
      {"+12", Value(12)},
      {"0o17", Value(15)},
      {"0x1F", Value(31)},
      {"017", Value(17)},  // no octal without "0o"
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"1.0", Value(1.0)},
      {"1.", Value(1.0)},
      {".5", Value(0.5)},
      {"-1e3", Value(-1000.0)},
      {"2E-2", Value(0.02)},
      {".inf", Value(inf)},
      {"-.Inf", Value(-inf)},
      {"1_000", Value("1_000")},
      {"0x", Value("0x")},
      {"'12'", Value("12")},
      {"\"true\"", Value("true")},
      {"!!str 12", Value("12")},
      {"!!int \"12\"", Value(12)},
      {"!!float 3", Value(3.0)},
      {"!!bool true", Value(true)},
      {"!!null ''", Value()},
      {"!!binary AP8Q", Value(Bytes{0x00, 0xFF, 0x10})},
      {"! 12", Value("12")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(from_yaml(c.text), c.expected);
  }
  // NaN is checked apart from the table because NaN never compares equal, so EXPECT_EQ could not
  // match it.
  EXPECT_TRUE(std::isnan(from_yaml(".NaN").as_real()));
}

TEST(YamlReader, ReadsNestedDocumentsWithComplexKeysInOrder) {
  // The "? [1, 2]" form gives an array key, "3" gives an integer key, and "*A" repeats the node
  // anchored as &A.
  const Value v = from_yaml(
      "z: [1, {a: b}]\n"
      "a:\n"
      "  - x\n"
      "  - !!seq [1]\n"
      "? [1, 2]\n"
      ": pair key\n"
      "3: three\n"
      "anchored: &A {k: 1}\n"
      "alias: *A\n");
  const Map& m = v.as_map();
  // There are six entries: z, a, [1, 2], 3, anchored and alias. The alias adds a value, not extra
  // entries.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m.entry(0).key, Value("z"));
  EXPECT_EQ(m.entry(1).key, Value("a"));
  EXPECT_EQ(*m.find("a"), Value(Array{"x", Array{1}}));
  EXPECT_EQ(*m.find(Value(Array{1, 2})), Value("pair key"));
  EXPECT_EQ(*m.find(Value(3)), Value("three"));
  EXPECT_EQ(*m.find("alias"), *m.find("anchored"));
}

TEST(YamlReader, RefusesUnknownTagsMalformedAndOversizedInput) {
  // Each line repeats the line before it ten times, so fully expanding h would give 10^8 x nodes.
  // The reader must refuse this with a message about nodes rather than build it.
  const std::string laughs =
      "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
      "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
      "h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n";
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"unknown local tag", "!thing 1", "unknown tag '!thing'"},
      {"unknown standard tag", "!!timestamp 2001-12-14", "unknown tag"},
      {"unknown tag on a map", "!!set {a: 1}", "unknown tag"},
      {"bad tagged int", "!!int twelve", "no valid !!int"},
      {"bad tagged bool", "!!bool yes", "no valid !!bool"},
      {"integer out of range", "18446744073709551616", "out of range"},
      {"two documents", "a\n---\nb\n", "more than one"},
      {"unclosed flow", "[1, 2", "YAML"},
      {"too deep", std::string(101, '[') + std::string(101, ']'), "nesting deeper than 100"},
      {"very deep", std::string(100000, '['), "YAML"},
      {"alias bomb", laughs, "nodes"},
      {"duplicate keys", "a: 1\na: 2\n", "duplicate map key"},
      {"unknown alias", "a: *nowhere", "YAML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      from_yaml(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

TEST(YamlReader, EmptyStreamIsNull) {
  // An empty stream or one holding only a comment reads as null, like the empty plain scalar in
  // the table above.
  EXPECT_EQ(from_yaml(""), Value());
  EXPECT_EQ(from_yaml("# only a comment\n"), Value());
}

}  // namespace
}  // namespace revoziz::util::doc
