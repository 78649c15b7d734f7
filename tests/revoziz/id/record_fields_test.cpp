/*
 * Checks how Project, KVVersion and SemanticVersion read their document Value forms through
 * from_doc, and how a strict record schema collects their failures. Text goes through each type's
 * parser, a numeric array through the numeric path with its bound check, and a map through named
 * keys. Wrong shapes raise builtin::TypeError and bad text raises builtin::ValueError; a Project
 * array with an out-of-range minor raises ProjectVersionCodeError. The Metadata record combines
 * the three types to show that util::record::read reports every bad field with the type's own
 * message.
 */
#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/id/semantic_version.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::id {
namespace {

using util::doc::Array;
using util::doc::Map;
using util::doc::Value;

TEST(ProjectField, AcceptsTextPairAndMap) {
  EXPECT_EQ(Project::from_doc(Value("SW0650-50")), Project("SW", 650, 50));
  // The array form gives the SW namespace, the same default as from_tuple.
  EXPECT_EQ(Project::from_doc(Value(Array{650, 50})), Project("SW", 650, 50));
  // The map form is built without the bound check, and reads back its own document form.
  const auto wide = Project::from_doc(Value(Map{{"namespace", "SW"}, {"major", 650}, {"minor", 300}}));
  EXPECT_EQ(wide.minor(), 300u);
  const auto px = Project::from_tuple({3, 65535}, "PX");
  EXPECT_EQ(Project::from_doc(px.to_doc()), px);

  // The array form applies the SW minor bound, so 256 fails with the project error rather than a
  // type error, while bad project text becomes a ValueError.
  EXPECT_THROW(Project::from_doc(Value(Array{650, 256})), ProjectVersionCodeError);
  EXPECT_THROW(Project::from_doc(Value("SW650-50")), builtin::ValueError);
  // Each shape here raises TypeError: a bare number, a one-element array, a negative or textual
  // minor, a map without namespace or with an unknown key, and null. The streamed value names the
  // failing row.
  const Value refused[] = {Value(650), Value(Array{650}), Value(Array{650, -1}),
                           Value(Array{650, "50"}), Value(Map{{"major", 650}, {"minor", 50}}),
                           Value(Map{{"namespace", "SW"}, {"major", 650}, {"minor", 50}, {"x", 1}}),
                           Value(nullptr)};
  for (const auto& v : refused) EXPECT_THROW(Project::from_doc(v), builtin::TypeError) << v;
}

TEST(KVVersionField, AcceptsTextPairAndMap) {
  EXPECT_EQ(KVVersion::from_doc(Value("04pre3")).to_tuple(),
            (std::pair<std::uint64_t, std::uint64_t>{4, 3}));
  EXPECT_EQ(KVVersion::from_doc(Value(Array{4, 255})).str(), "04pre");
  // A map may leave out the prerelease, which then prints as none, and may carry a status; to_doc
  // gives a form that from_doc reads back.
  const auto v = KVVersion::from_doc(Value(Map{{"major", 12}, {"status", "mass"}}));
  EXPECT_EQ(v.str(), "12-mass");
  EXPECT_EQ(KVVersion::from_doc(v.to_doc()).str(), "12-mass");
  // A bad text becomes a value error with the parser's message, so records collect it.
  try {
    KVVersion::from_doc(Value("4"));
    ADD_FAILURE();
  } catch (const builtin::ValueError& e) {
    EXPECT_EQ(e.message(), "Not a valid Korvant version ID: '4'.");
  }
  // A map without major, or a floating-point value, is a TypeError.
  EXPECT_THROW(KVVersion::from_doc(Value(Map{{"minor", 1}})), builtin::TypeError);
  EXPECT_THROW(KVVersion::from_doc(Value(4.0)), builtin::TypeError);
}

// In maps "pre" and "prerelease" name the same part, a missing minor or patch reads as zero, and a
// numeric prerelease such as 3 prints as its digits.
TEST(SemanticVersionField, AcceptsTextAndMapWithPreAsPrerelease) {
  EXPECT_EQ(SemanticVersion::from_doc(Value("1.2.0-SNAPSHOT")).str(), "1.2.0-SNAPSHOT");
  EXPECT_EQ(SemanticVersion::from_doc(Value(Map{{"major", 1}, {"minor", 2}, {"pre", "rc.1"}}))
                .str(),
            "1.2.0-rc.1");
  EXPECT_EQ(SemanticVersion::from_doc(
                Value(Map{{"major", 2}, {"patch", 7}, {"prerelease", 3}, {"build", "b5"}}))
                .str(),
            "2.0.7-3+b5");
  // Null is an absent part, as writers put it; numbers may come as their decimal text.
  EXPECT_EQ(SemanticVersion::from_doc(Value(Map{{"major", 1}, {"minor", 2}, {"patch", 3},
                                                {"prerelease", Value()}, {"build", Value()}}))
                .str(),
            "1.2.3");
  EXPECT_EQ(SemanticVersion::from_doc(Value(Map{{"major", "3"}, {"minor", "1"}, {"patch", "4"}, {"pre", "rc.2"}}))
                .str(),
            "3.1.4-rc.2");
  // Text with a missing patch goes through the parser and raises ValueError.
  EXPECT_THROW(SemanticVersion::from_doc(Value("1.2")), builtin::ValueError);
  // These refusals all share one TypeError message: a number, an array, a map without major or
  // with an unknown key, a null major, and major text that is negative, fractional, empty or one
  // past the 64-bit maximum.
  const Value refused[] = {Value(1), Value(Array{1, 2, 0}), Value(Map{{"minor", 1}}),
                           Value(Map{{"major", 1}, {"extra", 1}}), Value(Map{{"major", -1}}),
                           Value(Map{{"major", "-1"}}), Value(Map{{"major", "1.0"}}),
                           Value(Map{{"major", ""}}), Value(Map{{"major", Value()}}),
                           Value(Map{{"major", "18446744073709551616"}})};
  for (const auto& v : refused) {
    try {
      SemanticVersion::from_doc(v);
      ADD_FAILURE() << v;
    } catch (const builtin::TypeError& e) {
      EXPECT_EQ(e.message(), "Invalid semantic version ID.");
    }
  }
  // A prerelease that breaks the version rules, here one with a leading zero, raises ValueError
  // even inside a map.
  EXPECT_THROW(SemanticVersion::from_doc(Value(Map{{"major", 1}, {"pre", "01"}})),
               builtin::ValueError);
}

// Record used below: project and version are required, and the format member is read from the key
// "schema", whose name differs from the member's.
struct Metadata {
  Project project{"SW", 0, 0};
  KVVersion version{0};
  SemanticVersion format{1};
  static util::record::Schema<Metadata> schema() {
    return util::record::Schema<Metadata>("Metadata", util::record::Strict{})
        .required("project", &Metadata::project)
        .required("version", &Metadata::version)
        .field("schema", &Metadata::format);
  }
};

// A good document fills all three members. A bad one raises ValidationError with one failure per
// bad field, here in the order project, version, schema, each carrying the message of that type's
// own check.
TEST(IdentityFields, RecordsReportEveryBadField) {
  const auto ok = util::record::read<Metadata>(
      Value(Map{{"project", "SW0650-50"}, {"version", Array{4, 2}}, {"schema", "3.1.0"}}));
  EXPECT_EQ(ok.project.str(), "SW0650-50");
  EXPECT_EQ(ok.version.str(), "04pre2");
  EXPECT_EQ(ok.format.str(), "3.1.0");
  try {
    util::record::read<Metadata>(
        Value(Map{{"project", "SW0650-5012"}, {"version", "4"}, {"schema", 3}}));
    ADD_FAILURE();
  } catch (const util::record::ValidationError& e) {
    ASSERT_EQ(e.failures().size(), 3u);
    EXPECT_EQ(e.failures()[0].message,
              "Minor project ID 5012 does not have the correct length for project namespace SW.");
    EXPECT_EQ(e.failures()[1].message, "Not a valid Korvant version ID: '4'.");
    EXPECT_EQ(e.failures()[2].message, "Invalid semantic version ID.");
  }
}

}  // namespace
}  // namespace revoziz::id
