/*
 * Checks the Regex wrapper against tables of patterns and subjects and against the objects its
 * searches return. The searches are found_in, matches_fully, search, match and find_all, and their
 * results expose offsets and groups. Offsets are byte positions in the UTF-8 subject, but
 * character classes, '.' and the step over empty matches work on whole characters. Bad patterns,
 * invalid UTF-8 subjects and runaway backtracking all surface as builtin::ValueError, and bad
 * group lookups surface as builtin::IndexError.
 */
#include "revoziz/util/regex.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::util {
namespace {

TEST(Regex, SearchFindsAMatchAnywhereWhileFullMatchNeedsTheWholeText) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool found;
    bool full;
  };
  // The empty pattern is found in any subject but fully matches only the empty one, and the last
  // three rows show that \w, \d and '.' consume whole multibyte characters.
  const Case cases[] = {
      {"serial", "revoziz.comm.serialdriver", true, false},
      {"^revoziz$", "revoziz.comm", false, false},
      {"revoziz\\..*", "revoziz.comm", true, true},
      {"", "anything", true, false},
      {"", "", true, true},
      {"a|ab", "ab", true, true},  // full match backtracks into the longer branch
      {"\\w+", "Überweisung", true, true},
      {"\\d", "٣", true, true},  // Arabic-Indic digit three
      {"^.$", "€", true, true},  // one character, three bytes
  };
  for (const auto& c : cases) {
    Regex re(c.pattern);
    // The pattern and subject are streamed so that a failure inside the loop names its row.
    EXPECT_EQ(re.found_in(c.subject), c.found) << c.pattern << " / " << c.subject;
    EXPECT_EQ(re.matches_fully(c.subject), c.full) << c.pattern << " / " << c.subject;
  }
}

TEST(Regex, InvalidPatternRaisesValueErrorWithReason) {
  // The patterns fail for different reasons: an unclosed group, an unterminated class, reversed
  // repeat bounds, a trailing backslash and a repeated group name.
  for (const char* pattern : {"(", "[a-", "a{2,1}", "\\", "(?<n>a)(?<n>b)"}) {
    try {
      Regex re(pattern);
      ADD_FAILURE() << pattern << " compiled";
    } catch (const builtin::ValueError& e) {
      // find(...) == 0 requires the message to begin with the prefix, and the pattern appears in
      // it through quoted_literal, so "(" shows up as '('.
      EXPECT_EQ(std::string(e.what()).find(fmt::format("Invalid regular expression {}: ", quoted_literal(pattern))),
                0u)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("at offset"), std::string::npos) << e.what();
    }
  }
}

TEST(Regex, CapturesAreViewsOfTheSubjectAndUnsetGroupsHaveNoValue) {
  Regex re("(?<major>\\d+)\\.(\\d+)(?:-(\\w+))?");
  std::string subject = "version 12.34 here";
  auto m = re.search(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(), "12.34");
  // Offsets count bytes: "version " is 8 bytes, and "12.34" adds 5 more to give 13.
  EXPECT_EQ(m->start(), 8u);
  EXPECT_EQ(m->end(), 13u);
  // The size is the whole match plus three capturing groups; the (?:...) group is not counted.
  EXPECT_EQ(m->size(), 4u);
  EXPECT_EQ(m->group("major"), "12");
  EXPECT_EQ(m->group(2), "34");
  // The optional third group took no part in the match, so it has no value, which is not the same
  // as an empty string.
  EXPECT_FALSE(m->group(3).has_value());
  EXPECT_THROW(m->group(4), builtin::IndexError);
  EXPECT_THROW(m->group("minor"), builtin::IndexError);
  // match anchors at the subject's start, where "version" offers no digit.
  EXPECT_FALSE(re.match(subject));
  EXPECT_TRUE(re.match("1.2 rest"));
}

TEST(Regex, MatchOutlivesTheRegexObject) {
  std::string subject = "key=value";
  // The Regex is a temporary that is destroyed at the end of this statement, while the subject
  // string lives on for the group lookup below.
  std::optional<Match> m = Regex("(?<k>\\w+)=(?<v>\\w+)").full_match(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("v"), "value");
}

TEST(Regex, FindAllStepsOverEmptyMatchesByWholeCharacters) {
  auto texts = [](const std::vector<Match>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.emplace_back(m.text());
    return out;
  };
  EXPECT_EQ(texts(Regex("\\d+").find_all("a1bb22c333")),
            (std::vector<std::string>{"1", "22", "333"}));
  // Empty matches at each character boundary, never inside the two-byte "é".
  auto empty = Regex("x*").find_all("aé");
  ASSERT_EQ(empty.size(), 3u);
  EXPECT_EQ(empty[1].start(), 1u);
  EXPECT_EQ(empty[2].start(), 3u);
  EXPECT_TRUE(Regex("z").find_all("abc").empty());
}

TEST(Regex, FlagsChangeCaseAndLineHandling) {
  EXPECT_FALSE(Regex("serial").found_in("SERIAL"));
  EXPECT_TRUE(Regex("serial", Regex::IGNORE_CASE).found_in("SERIAL"));
  EXPECT_TRUE(Regex("ÄÖ", Regex::IGNORE_CASE).found_in("äö"));
  EXPECT_FALSE(Regex("^b").found_in("a\nb"));
  EXPECT_TRUE(Regex("^b", Regex::MULTILINE).found_in("a\nb"));
  EXPECT_FALSE(Regex("a.b").found_in("a\nb"));
  EXPECT_TRUE(Regex("a.b", Regex::DOTALL).found_in("a\nb"));
}

TEST(Regex, InvalidUtf8SubjectAndRunawayBacktrackingRaiseValueError) {
  EXPECT_THROW(Regex("a").search("\xff\xfe"), builtin::ValueError);
  std::string many(40, 'a');
  // The trailing '!' makes every split of the 40 a's between the nested quantifiers fail, and the
  // test expects ValueError rather than a result.
  EXPECT_THROW(Regex("(a+)+$").search(many + "!"), builtin::ValueError);
  // A start offset past the subject's length gives no match instead of an error.
  EXPECT_FALSE(Regex("a").search("abc", 4));  // start beyond the end
}

}  // namespace
}  // namespace revoziz::util
