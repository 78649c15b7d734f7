/*
 * Tests the record layer. A Schema<T> lists fields by member pointer with optional per-field
 * rules, a before hook and record-wide checks, and it is strict or lenient about unknown keys.
 * record::read<T> converts a document Value into T and gathers every failure, each with its path,
 * into one ValidationError. record::to_doc writes a record back. The test types cover nested
 * records, vectors, maps, optional, variant, a type with its own from_doc, and schema inheritance.
 */
#include "revoziz/util/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "revoziz/util/collections.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/internal_key.hpp"
#include "revoziz/util/number.hpp"

namespace revoziz::util {
namespace {

using doc::Value;

// A value type with a rule of its own.
struct Percent {
  int value = 0;
  // A TypeError or ValueError thrown here becomes a failure at the field's path, for example share
  // "Percentage out of range.".
  static Percent from_doc(const Value& v) {
    if (!v.is_integer()) throw builtin::TypeError("Not a percentage.");
    const auto i = v.as_int64();
    if (i < 0 || i > 100) throw builtin::ValueError("Percentage out of range.");
    return Percent{static_cast<int>(i)};
  }
  Value to_doc() const { return Value(value); }
  friend bool operator==(const Percent&, const Percent&) = default;
};

struct Part {
  std::uint8_t size = 1;
  std::optional<std::string> label;
  // Part is strict, and its size must be present and positive within uint8.
  static record::Schema<Part> schema() {
    return record::Schema<Part>("Part", record::Strict{})
        .required("size", &Part::size, record::positive)
        .field("label", &Part::label);
  }
};

struct Docstring {
  std::string brief;
  std::string details;
  static record::Schema<Docstring> schema() {
    return record::Schema<Docstring>("Docstring", record::Lenient{})
        .field("brief", &Docstring::brief)
        .field("details", &Docstring::details)
        .before([](const Value& v) {
          if (v.is_text()) return Value(doc::Map{{"brief", v}});
          if (!v.is_map()) throw builtin::TypeError("Not a string or map.");
          return v;
        });
  }
};

struct Config {
  std::string name;
  std::int64_t count = 3;
  double ratio = 0.5;
  bool enabled = false;
  Percent share{10};
  Number level;
  std::vector<Part> parts;
  OrderedMap<std::string, Part> named;
  std::optional<Docstring> docstring;
  std::variant<std::int64_t, std::string> id = std::int64_t{0};
  std::map<std::int64_t, std::string> labels;

  // Rules run in the order listed and stop at the first failure, so a long name with blanks
  // reports only "Blank in name.".
  static void no_blank(const std::string& s) {
    if (s.find(' ') != std::string::npos) throw builtin::ValueError("Blank in name.");
  }
  static void short_name(const std::string& s) {
    if (s.size() > 8) throw builtin::ValueError("Name too long.");
  }

  // The check runs only after every field has read without failure.
  static record::Schema<Config> schema() {
    return record::Schema<Config>("Config", record::Strict{})
        .required("name", &Config::name, no_blank, short_name)
        .field("count", &Config::count, record::non_negative)
        .field("ratio", &Config::ratio)
        .field("enabled", &Config::enabled)
        .field("share", &Config::share)
        .field("level", &Config::level)
        .field("parts", &Config::parts)
        .field("named", &Config::named)
        .field("docstring", &Config::docstring)
        .field("id", &Config::id)
        .field("labels", &Config::labels)
        .check([](const Config& c) {
          if (c.count > 100 && !c.enabled) throw builtin::ValueError("Large counts need enabled.");
        });
  }
};

// The same fields as far as the fixture goes, but lenient.
struct LenientConfig {
  std::string name;
  std::int64_t count = 3;
  OrderedMap<std::string, Part> named;
  static record::Schema<LenientConfig> schema() {
    return record::Schema<LenientConfig>("LenientConfig", record::Lenient{})
        .required("name", &LenientConfig::name)
        .field("count", &LenientConfig::count)
        .field("named", &LenientConfig::named);
  }
};

// Flattens each failure into a path string and its message.
std::vector<std::pair<std::string, std::string>> failures_of(const record::ValidationError& e) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : e.failures()) out.emplace_back(record::to_string(f.path), f.message);
  return out;
}

// Returns an empty list when reading succeeds.
template <class T>
std::vector<std::pair<std::string, std::string>> read_failures(const Value& v) {
  try {
    record::read<T>(v);
  } catch (const record::ValidationError& e) {
    return failures_of(e);
  }
  return {};
}

using Failures = std::vector<std::pair<std::string, std::string>>;

// This fixture has three faults: name is an integer, size is text, and colour is unknown.
const char* const kFixture = R"(
name: 5
count: 4
named:
  first: {size: big}
colour: red
)";

// All three faults come back in one error, in schema field order followed by the extra keys.
TEST(Record, StrictRecordReportsEveryFailureWithItsPath) {
  const Value doc = doc::from_yaml(kFixture);
  try {
    record::read<Config>(doc);
    FAIL() << "accepted";
  } catch (const record::ValidationError& e) {
    EXPECT_EQ(failures_of(e), (Failures{{"name", "Not a text."},
                                        {"named['first'].size", "Not an integer."},
                                        {"colour", "Extra field not permitted."}}));
    EXPECT_EQ(e.record_name(), "Config");
    EXPECT_EQ(e.total(), 3u);
    EXPECT_STREQ(e.what(),
                 "3 validation errors for Config\n"
                 "name: Not a text.\n"
                 "named['first'].size: Not an integer.\n"
                 "colour: Extra field not permitted.");
    // The record layer's error is a value error, so callers may catch it as one.
    const builtin::ValueError& as_value_error = e;
    EXPECT_NE(std::string(as_value_error.what()).find("Config"), std::string::npos);
  }
}

// colour is ignored, and count keeps its default of 3 because it is absent.
TEST(Record, LenientRecordIgnoresUnknownFields) {
  const Value doc = doc::from_yaml("name: x\ncolour: red\nnamed: {a: {size: 2}}\n");
  const auto c = record::read<LenientConfig>(doc);
  EXPECT_EQ(c.name, "x");
  EXPECT_EQ(c.count, 3);
  ASSERT_NE(c.named.find("a"), nullptr);
  EXPECT_EQ(c.named.find("a")->size, 2);
  // Strictness belongs to each record: Part below a lenient record is still strict.
  EXPECT_EQ(read_failures<LenientConfig>(doc::from_yaml("name: x\nnamed: {a: {size: 2, z: 1}}")),
            (Failures{{"named['a'].z", "Extra field not permitted."}}));
}

// ratio 2 is an integer read into a double. The docstring text passes through the before hook. id
// takes the string alternative because the integer one fails. labels keys are YAML integers.
TEST(Record, ReadsEveryKindOfFieldAndKeepsDefaults) {
  const Value doc = doc::from_yaml(R"(
name: motor
ratio: 2
enabled: true
share: 55
level: {real: 1.0}
parts: [{size: 3}, {size: 4, label: left}]
named: {z: {size: 1}, a: {size: 2}}
docstring: Just a brief.
id: abc
labels: {2: two, 1: one}
)");
  const auto c = record::read<Config>(doc);
  EXPECT_EQ(c.name, "motor");
  EXPECT_EQ(c.count, 3);
  EXPECT_DOUBLE_EQ(c.ratio, 2.0);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.share.value, 55);
  EXPECT_TRUE(c.level.is_real());
  ASSERT_EQ(c.parts.size(), 2u);
  EXPECT_EQ(c.parts[1].label, "left");
  EXPECT_FALSE(c.parts[0].label.has_value());
  ASSERT_EQ(c.named.size(), 2u);
  EXPECT_EQ(c.named.at_position(0).first, "z");
  ASSERT_TRUE(c.docstring.has_value());
  EXPECT_EQ(c.docstring->brief, "Just a brief.");
  EXPECT_EQ(std::get<std::string>(c.id), "abc");
  EXPECT_EQ(c.labels.at(1), "one");
}

// Failures follow schema field order, not document order. name is missing, parts[2] is a list, and
// the variant failure joins both alternatives' messages with " / ".
TEST(Record, FailuresCarryPathsThroughListsMapsAndCustomTypes) {
  const Value doc = doc::from_yaml(R"(
parts: [{size: 3}, {size: 0}, [1]]
share: 101
level: {real: 1, imag: 0}
docstring: [1]
id: [1]
labels: {x: one}
count: -1
)");
  EXPECT_EQ(read_failures<Config>(doc),
            (Failures{
                {"name", "Field required."},
                {"count", "Must not be negative."},
                {"share", "Percentage out of range."},
                {"level", "Not a real number."},
                {"parts[1].size", "Must be greater than zero."},
                {"parts[2]", "Not a map."},
                {"docstring", "Not a string or map."},
                {"id", "No alternative fits: Not an integer. / Not a text."},
                {"labels['x']", "Not an integer."},
            }));
}

TEST(Record, FieldRulesStopAtTheFirstFailureAndRecordRulesNeedValidFields) {
  EXPECT_EQ(read_failures<Config>(doc::from_yaml("name: a very long name")),
            (Failures{{"name", "Blank in name."}}));
  EXPECT_EQ(read_failures<Config>(doc::from_yaml("name: averylongname")),
            (Failures{{"name", "Name too long."}}));
  // A failing record check is reported at the path "(root)".
  EXPECT_EQ(read_failures<Config>(doc::from_yaml("name: a\ncount: 500")),
            (Failures{{"(root)", "Large counts need enabled."}}));
  // With a failing field the record rule does not run.
  EXPECT_EQ(read_failures<Config>(doc::from_yaml("name: a\ncount: 500\nratio: x")),
            (Failures{{"ratio", "Not a number."}}));
}

// For int8, 128 and -129 are out of range. Reals are cut toward zero (2.9 gives 2, -2.9 gives -2),
// and numeric text is parsed. "4x", null, 1e300 and infinity are refused, and true gives 1.
TEST(Record, IntegerFieldsTakeWhatConvertsToAnIntegerWithinTheirRange) {
  struct Small {
    std::int8_t i = 0;
    std::uint16_t u = 0;
    static record::Schema<Small> schema() {
      return record::Schema<Small>("Small", record::Strict{})
          .field("i", &Small::i)
          .field("u", &Small::u);
    }
  };
  const struct {
    Value input;
    std::optional<std::int64_t> i;  // empty: refused
  } cases[] = {
      {Value(-128), -128},       {Value(127), 127},     {Value(128), std::nullopt},
      {Value(-129), std::nullopt}, {Value(2.9), 2},     {Value(-2.9), -2},
      {Value("42"), 42},         {Value("-7"), -7},     {Value("4x"), std::nullopt},
      {Value(true), 1},          {Value(), std::nullopt}, {Value(1e300), std::nullopt},
      {Value(std::numeric_limits<double>::infinity()), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(doc::repr(c.input));
    const Value doc(doc::Map{{"i", c.input}});
    if (c.i) {
      EXPECT_EQ(record::read<Small>(doc).i, *c.i);
    } else {
      EXPECT_THROW(record::read<Small>(doc), record::ValidationError);
    }
  }
  // The out-of-range message names the target type's bounds, here 0 to 65535 for uint16.
  EXPECT_EQ(read_failures<Small>(Value(doc::Map{{"u", -1}})),
            (Failures{{"u", "Integer -1 is out of range 0..65535."}}));
  EXPECT_EQ(record::read<Small>(Value(doc::Map{{"u", 65535}})).u, 65535);
}

// A non-text key gets a bracketed path such as [1], and any root that is not a map fails at
// "(root)".
TEST(Record, DocumentsOfTheWrongShapeFailCleanly) {
  const struct {
    const char* name;
    Value input;
    Failures expected;
  } cases[] = {
      {"array at the root", Value(doc::Array{1}), {{"(root)", "Not a map."}}},
      {"null at the root", Value(), {{"(root)", "Not a map."}}},
      {"non-text key", Value(doc::Map{{"name", "a"}, {Value(1), 2}}),
       {{"[1]", "Extra field not permitted."}}},
      {"list for a map", Value(doc::Map{{"name", "a"}, {"named", doc::Array{}}}),
       {{"named", "Not a map."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_failures<Config>(c.input), c.expected);
  }
}

// total counts all 3000 extra keys. Since 3000 - 2900 = 100, the kept list and message stop at 100
// and end with "... and 2900 more".
TEST(Record, CapsTheFailuresKeptButCountsAll) {
  doc::Map m;
  m.push_back("name", "a");
  for (int i = 0; i < 3000; ++i) m.push_back(Value(fmt::format("x{}", i)), Value(i));
  try {
    record::read<Config>(Value(std::move(m)));
    FAIL();
  } catch (const record::ValidationError& e) {
    EXPECT_EQ(e.total(), 3000u);
    EXPECT_EQ(e.failures().size(), record::Context::MAX_KEPT_FAILURES);
    EXPECT_NE(std::string(e.what()).find("... and 2900 more"), std::string::npos);
  }
}

struct BaseEntity {
  std::string name_base;
  std::int64_t value = 0;
  static record::Schema<BaseEntity> schema() {
    return record::Schema<BaseEntity>("BaseEntity", record::Lenient{})
        .field("name_base", &BaseEntity::name_base)
        .required("value", &BaseEntity::value)
        .check([](const BaseEntity& e) {
          if (e.value == 13) throw builtin::ValueError("Unlucky value.");
        });
  }
};

// fields_of takes over the base fields and its check, so the unlucky-value rule also applies here.
// Strictness comes from this schema's own Strict argument.
struct DerivedEntity : BaseEntity {
  bool flag = false;
  static record::Schema<DerivedEntity> schema() {
    return record::Schema<DerivedEntity>("DerivedEntity", record::Strict{})
        .fields_of(record::schema_of<BaseEntity>())
        .field("flag", &DerivedEntity::flag);
  }
};

TEST(Record, DerivedRecordTakesOverFieldsAndRulesButNamesItsOwnStrictness) {
  const auto d = record::read<DerivedEntity>(doc::from_yaml("name_base: n\nvalue: 2\nflag: true"));
  EXPECT_EQ(d.name_base, "n");
  EXPECT_EQ(d.value, 2);
  EXPECT_TRUE(d.flag);
  // The derived record is strict and refuses extra keys, while the lenient base accepts them.
  EXPECT_EQ(read_failures<DerivedEntity>(doc::from_yaml("flag: 1\nextra: 0")),
            (Failures{{"value", "Field required."}, {"extra", "Extra field not permitted."}}));
  EXPECT_EQ(read_failures<DerivedEntity>(doc::from_yaml("value: 13")),
            (Failures{{"(root)", "Unlucky value."}}));
  EXPECT_NO_THROW(record::read<BaseEntity>(doc::from_yaml("value: 1\nextra: 0")));
  // Base fields are written first, then the derived field.
  EXPECT_EQ(record::to_doc(d), doc::from_yaml("name_base: n\nvalue: 2\nflag: true"));
}

// parse_with supplies a custom parser. Because InternalKey::from_doc refuses all data, no document
// can set the key.
TEST(Record, InternalKeysAreNeverReadFromData) {
  struct Holder {
    std::shared_ptr<const InternalKey> key;
    static record::Schema<Holder> schema() {
      return record::Schema<Holder>("Holder", record::Strict{}).field("key", &Holder::key,
          record::parse_with([](const Value& v) { return InternalKey::from_doc(v); }));
    }
  };
  EXPECT_EQ(read_failures<Holder>(Value(doc::Map{{"key", "k"}})),
            (Failures{{"key", "Not an internally generated key."}}));
}

// field_default gives the member's default-constructed value, and equal_to_default compares one
// field of a record against it.
TEST(Record, DefaultsAndDocumentFormFollowTheSchema) {
  Config c;
  EXPECT_EQ(record::field_default(&Config::count), 3);
  EXPECT_TRUE(record::equal_to_default(c, &Config::count));
  c.count = 4;
  EXPECT_FALSE(record::equal_to_default(c, &Config::count));
  const auto& fields = record::schema_of<Config>().fields();
  const auto* share = record::schema_of<Config>().find_field("share");
  ASSERT_NE(share, nullptr);
  EXPECT_TRUE(share->equal_to_default(c));
  Config named;
  named.name = "x";
  // fields().front() is name, the first field the schema lists.
  EXPECT_FALSE(fields.front().equal_to_default(named));

  const Value doc = doc::from_yaml(R"(
name: motor
level: 1.0
parts: [{size: 3, label: left}]
named: {z: {size: 1}}
id: abc
)");
  const Config read = record::read<Config>(doc);
  const Value written = record::to_doc(read);
  // A level read as 1.0 is written back as a real. The unset docstring does not appear in the
  // output.
  EXPECT_EQ(*written.as_map().find("level"), Value(1.0));
  EXPECT_EQ(*written.as_map().find("parts"),
            Value(doc::Array{doc::Map{{"size", 3}, {"label", "left"}}}));
  EXPECT_EQ(written.as_map().find("docstring"), nullptr);
  const Config again = record::read<Config>(written);
  // Reading the written form and writing it again gives the same document.
  EXPECT_EQ(record::to_doc(again), written);
  // Fields of a record are reached by name through its document form.
  EXPECT_EQ(get_in(written, std::vector<Value>{"named", "z", "size"}, Value()), Value(1));
  EXPECT_EQ(get_in(written, std::vector<Value>{"named", "y"}, Value("miss")), Value("miss"));
}

// The same record is read from JSON, from YAML, and from MessagePack bytes made from the JSON
// document.
TEST(Record, ReadsFromEveryFormatAlike) {
  const Value from_json = doc::from_json(R"({"name": "m", "parts": [{"size": 2}]})");
  const Value from_yaml = doc::from_yaml("name: m\nparts:\n  - size: 2\n");
  const Value from_msgpack = doc::from_msgpack(doc::to_msgpack(from_json));
  for (const Value* v : {&from_json, &from_yaml, &from_msgpack}) {
    const auto c = record::read<Config>(*v);
    EXPECT_EQ(c.name, "m");
    ASSERT_EQ(c.parts.size(), 1u);
    EXPECT_EQ(c.parts[0].size, 2);
  }
}

}  // namespace
}  // namespace revoziz::util
