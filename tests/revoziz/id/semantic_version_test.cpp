/*
 * Checks SemanticVersion parsing, printing and precedence against the semantic versioning rules.
 * Texts are parsed with from_str and compared through the operators and std::hash. Tables list
 * valid texts with their parts, invalid texts that must raise builtin::ValueError, and pairs or
 * ascending lists whose every pairing must match index order. The SNAPSHOT prerelease orders like
 * any other prerelease, and is_snapshot accepts only that exact text.
 */
#include "revoziz/id/semantic_version.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::id {
namespace {

TEST(SemanticVersion, PrecedenceFollowsTheStandardsList) {
  // The precedence examples of semver.org, with the snapshot of 1.2.0 placed among them.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",   "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.2.0-SNAPSHOT", "1.2.0",         "2.0.0",            "2.1.0",
      "2.1.1",          "10.0.0",
  };
  // Every ordered pair is checked, so both < and == must agree with index order.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      const auto a = SemanticVersion::from_str(ascending[i]);
      const auto b = SemanticVersion::from_str(ascending[j]);
      EXPECT_EQ(a < b, i < j);
      EXPECT_EQ(a == b, i == j);
    }
  }
}

// Numeric identifiers compare as numbers, even beyond 64 bits, and sort below any alphanumeric
// one. Alphanumeric identifiers compare by byte, so uppercase Z is below lowercase a. A list that
// extends an equal prefix is higher.
TEST(SemanticVersion, PrereleaseIdentifiersCompareByKind) {
  const struct {
    const char* lower;
    const char* higher;
  } cases[] = {
      {"1.0.0-2", "1.0.0-10"},
      {"1.0.0-99", "1.0.0-a"},
      {"1.0.0-9999", "1.0.0-99999999999999999999999"},
      {"1.0.0-99999999999999999999999", "1.0.0-alpha"},
      {"1.0.0-Z", "1.0.0-a"},
      {"1.0.0-alpha", "1.0.0-alpha.0"},
      {"1.0.0-SNAPSHOT", "1.0.0-SNAPSHOT.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    EXPECT_LT(SemanticVersion::from_str(c.lower), SemanticVersion::from_str(c.higher));
    EXPECT_GT(SemanticVersion::from_str(c.higher), SemanticVersion::from_str(c.lower));
  }
}

// Build metadata is ignored by equality and hashing, so the set keeps one entry, yet build() still
// returns the text as written.
TEST(SemanticVersion, BuildMetadataTakesNoPartInPrecedence) {
  const auto a = SemanticVersion::from_str("1.0.0-alpha+001");
  const auto b = SemanticVersion::from_str("1.0.0-alpha+exp.sha.5114f85");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<SemanticVersion>{}(a), std::hash<SemanticVersion>{}(b));
  EXPECT_EQ(a.build(), "001");
  std::unordered_set<SemanticVersion> set{a, b, SemanticVersion::from_str("1.0.0-alpha")};
  EXPECT_EQ(set.size(), 1u);
}

// Each valid text must print back unchanged, so the prerelease and build parts keep their exact
// text, including leading zeros in build identifiers and in alphanumeric prerelease ones. The
// major may reach the 64-bit maximum.
TEST(SemanticVersion, ParsesAndWritesValidTexts) {
  const struct {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* prerelease;
    const char* build;
  } cases[] = {
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.9.0", 1, 9, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0-0a.00a", 1, 0, 0, "0a.00a", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, "", "21AF26D3----117B344092BD"},
      {"1.0.0+001", 1, 0, 0, "", "001"},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, "", ""},
      {"1.2.0-SNAPSHOT", 1, 2, 0, "SNAPSHOT", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = SemanticVersion::from_str(c.text);
    EXPECT_EQ(v.major(), c.major);
    EXPECT_EQ(v.minor(), c.minor);
    EXPECT_EQ(v.patch(), c.patch);
    EXPECT_EQ(v.prerelease(), c.prerelease);
    EXPECT_EQ(v.build(), c.build);
    EXPECT_EQ(v.str(), c.text);
  }
}

// The refused texts have missing or extra parts, leading zeros in numbers or numeric prerelease
// identifiers, empty parts or identifiers, characters other than ASCII letters, digits and hyphen,
// a prefix or whitespace, a second plus, or a major past 64 bits.
TEST(SemanticVersion, RefusesTextsThatBreakTheRules) {
  const char* cases[] = {
      "",          "1",           "1.2",          "1.2.3.4",     "01.2.3",
      "1.02.3",    "1.2.03",      "1.2.3-",       "1.2.3+",      "1.2.3-01",
      "1.2.3-a..b", "1.2.3-a_b",  "v1.2.3",       " 1.2.3",      "1.2.3 ",
      "1.2.-3",    "+1.2.3",      "-1.2.3",       "1.2.3-a+b+c", "1.2.3+a..b",
      "1.2.3-.a",  "1.2.3-a.",    "18446744073709551616.0.0",   "1.2.3\n",
      "a.b.c",     "1..3",        "1.2.3-\xc3\xa9",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(SemanticVersion::from_str(text), builtin::ValueError);
  }
  // The message quotes the rejected text.
  try {
    SemanticVersion::from_str("1.2");
  } catch (const builtin::ValueError& e) {
    EXPECT_EQ(e.message(), "Not a valid semantic version: '1.2'.");
  }
  // The constructor checks prerelease and build by the same rules as the parser.
  EXPECT_THROW(SemanticVersion(1, 0, 0, "01"), builtin::ValueError);
  EXPECT_THROW(SemanticVersion(1, 0, 0, "", "a..b"), builtin::ValueError);
}

// A snapshot sorts below its release and above the versions before it, like any other prerelease.
TEST(SemanticVersion, OnlyTheExactSnapshotPrereleaseIsASnapshot) {
  const auto snapshot = SemanticVersion::from_str("1.2.0-SNAPSHOT");
  EXPECT_TRUE(snapshot.is_snapshot());
  EXPECT_LT(snapshot, SemanticVersion::from_str("1.2.0"));
  EXPECT_GT(snapshot, SemanticVersion::from_str("1.1.99"));
  for (const char* text : {"1.2.0-SNAPSHOT.1", "1.2.0-snapshot", "1.2.0", "1.2.0+SNAPSHOT"}) {
    EXPECT_FALSE(SemanticVersion::from_str(text).is_snapshot()) << text;
  }
  // The constant PRERELEASE_SNAPSHOT builds a snapshot through the constructor.
  EXPECT_TRUE(SemanticVersion(1, 2, 0, std::string(PRERELEASE_SNAPSHOT)).is_snapshot());
}

}  // namespace
}  // namespace revoziz::id
