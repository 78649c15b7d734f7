/*
 * Checks the text grammar, numeric form and ordering of KVID, Project and KVVersion through tables
 * of inputs with expected results. Each table loop wraps its checks in SCOPED_TRACE so that a
 * failing row names its input. message_of runs a callable and returns the message of the chosen
 * exception type, which lets tests pin exact error texts, including how the offending text is
 * quoted and escaped. Codes enter through from_str, from_tuple and from_path, and the comparison
 * operators throw IncomparableError when two codes belong to different projects.
 */
#include "revoziz/id/kvid.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::id {
namespace {

// Runs f and returns the message of an E that it throws, or the marker text when it returns
// normally; an exception of any other type is not caught here and leaves the test body, which
// fails the test.
template <typename E, typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.message();
  }
  return "<no error>";
}

// One accepted input: the text to parse, the form str() must print back, the four numbers
// to_tuple() must give (project major, project minor, version major, prerelease) and the expected
// status.
struct Accepted {
  const char* text;
  const char* printed;
  std::array<std::uint64_t, 4> numbers;
  const char* status;
};

// The printed forms show normalisation: a three-digit version with a leading zero prints as two
// digits (v004 prints v04), a bare "pre" reads as prerelease 255 and pre255 prints back as bare
// "pre", pre300 keeps its number, and one trailing newline is accepted but not printed.
TEST(KVID, ParsesEveryCodeOfTheGrammar) {
  const Accepted cases[] = {
      {"SW0650-50v04", "SW0650-50v04", {650, 50, 4, 0}, ""},
      // The version's own optional "v" follows the separating one.
      {"SW0650-50vv04", "SW0650-50v04", {650, 50, 4, 0}, ""},
      {"A0650-50v04", "A0650-50v04", {650, 50, 4, 0}, ""},
      {"DDB0716-01v01", "DDB0716-01v01", {716, 1, 1, 0}, ""},
      {"SW0650-50v004", "SW0650-50v04", {650, 50, 4, 0}, ""},
      {"SW0650-50v123", "SW0650-50v123", {650, 50, 123, 0}, ""},
      {"SW0650-50v04pre", "SW0650-50v04pre", {650, 50, 4, 255}, ""},
      {"SW0650-50v04pre3", "SW0650-50v04pre3", {650, 50, 4, 3}, ""},
      {"SW0650-50v04pre255", "SW0650-50v04pre", {650, 50, 4, 255}, ""},
      {"SW0650-50v04pre300", "SW0650-50v04pre300", {650, 50, 4, 300}, ""},
      {"SW0650-50v04-beta", "SW0650-50v04-beta", {650, 50, 4, 0}, "beta"},
      {"SW0650-50v04pre-beta", "SW0650-50v04pre-beta", {650, 50, 4, 255}, "beta"},
      {"SW0650-50v04\n", "SW0650-50v04", {650, 50, 4, 0}, ""},
      {"PX0003-0001v01", "PX0003-0001v01", {3, 1, 1, 0}, ""},
      {"SW0000-00v00", "SW0000-00v00", {0, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto kvid = KVID::from_str(c.text);
    EXPECT_EQ(kvid.str(), c.printed);
    // to_tuple carries neither namespace nor status, so the status is checked separately through
    // version().
    EXPECT_EQ(kvid.to_tuple(), c.numbers);
    EXPECT_EQ(kvid.version().status(), c.status);
  }
}

// Each row must raise ProjectVersionCodeError. The rows cover a lowercase or four-letter
// namespace, a short major, a minor of the wrong width, a one-digit version, a zero-padded
// prerelease, statuses such as -RC or -rc1, wrong separators or a capital V, surrounding spaces,
// two newlines or a CRLF, a trailing dash, missing parts and empty text.
TEST(KVID, RefusesTextsThatAreNotCodes) {
  const char* cases[] = {
      "sw0650-50v04",        "SW650-50v04",         "SW0650-5v04",
      "SW0650-050v04",       "SW0650-50v4",         "SW0650-50v04pre01",
      "SW0650-50v04-RC",     "SW0650-50v04pre3-rc1", "ABCD0650-50v04",
      "SW0650-50d04",        "SW0650-50v04 ",       " SW0650-50v04",
      "SW0650-50v04\n\n",    "SW0650-50v04\r\n",    "SW0650-50v04-",
      "SW0650-50v",          "SW0650-50",           "",
      "SW0650_50v04",        "SW0650-50V04",        "SW0650-50v04pre-",
      // Numbers beyond 64 bits are no code rather than a wrapped one.
      "SW0650-50v99999999999999999999", "SW0650-50v04pre99999999999999999999",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(KVID::from_str(text), ProjectVersionCodeError);
  }
  // The message wraps the text in single quotes and writes control characters as backslash
  // escapes. When the text itself holds a single quote, it is wrapped in double quotes instead.
  EXPECT_EQ(message_of<ProjectVersionCodeError>([] { KVID::from_str("SW0650-5v04"); }),
            "Not a valid KVID: 'SW0650-5v04'.");
  EXPECT_EQ(message_of<ProjectVersionCodeError>([] { KVID::from_str("SW0650-50v04\n\n"); }),
            "Not a valid KVID: 'SW0650-50v04\\n\\n'.");
  EXPECT_EQ(message_of<ProjectVersionCodeError>([] { KVID::from_str("SW0650-50v04'"); }),
            "Not a valid KVID: \"SW0650-50v04'\".");
}

// These widths fail with a message naming the namespace (SW takes two minor digits, PX four),
// while a three-digit SW minor in the test above gets the generic grammar message.
TEST(KVID, MinorWithTheWrongDigitCountFailsOnItsNamespace) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"SW0650-0001v01",
       "Minor project ID 0001 does not have the correct length for project namespace SW."},
      {"PX0003-01v01",
       "Minor project ID 01 does not have the correct length for project namespace PX."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_of<ProjectVersionCodeError>([&] { KVID::from_str(c.text); }), c.message);
  }
}

// The minor is read at the namespace's width from the start and the rest is ignored: SW0650-501
// gives minor 50 and PX0003-65535 gives 6553. Four digits after SW do not fit, though, and raise
// the length error, as the SW0650-5012 check below shows.
TEST(Project, ReadsTheProjectAtTheStartAndIgnoresTheRest) {
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"SW0650-50", "SW0650-50"},
      {"SW0650-501", "SW0650-50"},
      {"SW0650-50v04", "SW0650-50"},
      {"SW0650-50 and more", "SW0650-50"},
      {"SW0650-50x1234", "SW0650-50"},
      {"PX0003-65535", "PX0003-6553"},
      {"PX0003-0001", "PX0003-0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Project::from_str(c.text).str(), c.printed);
  }
  EXPECT_EQ(message_of<ProjectVersionCodeError>([] { Project::from_str("SW0650-5012"); }),
            "Minor project ID 5012 does not have the correct length for project namespace SW.");
  // A malformed major gives the KVID grammar message even though only a project is parsed.
  EXPECT_EQ(message_of<ProjectVersionCodeError>([] { Project::from_str("SW650-50"); }),
            "Not a valid KVID: 'SW650-50'.");
}

// from_tuple defaults to the SW namespace, and the largest minor follows the namespace: 255 for SW
// and DDB and 65535 for PX, as the failures at 256 and 65536 and the successes at 255 and 65535
// show.
TEST(Project, BoundOfTheMinorFollowsTheNamespace) {
  EXPECT_EQ(message_of<ProjectVersionCodeError>([] { Project::from_tuple({650, 256}); }),
            "Minor project ID 256 is too large for project namespace SW.");
  EXPECT_EQ(message_of<ProjectVersionCodeError>([] { Project::from_tuple({3, 65536}, "PX"); }),
            "Minor project ID 65536 is too large for project namespace PX.");
  EXPECT_EQ(message_of<ProjectVersionCodeError>([] { Project::from_tuple({1, 256}, "DDB"); }),
            "Minor project ID 256 is too large for project namespace DDB.");
  EXPECT_EQ(Project::from_tuple({650, 255}).str(), "SW0650-255");
  // Four digits are a minimum: the widest PX minor prints with five.
  const auto px = Project::from_tuple({3, 65535}, "PX");
  EXPECT_EQ(px.str(), "PX0003-65535");
  // Printing and parsing are not inverse here: the five printed digits read back as four, giving
  // minor 6553.
  EXPECT_EQ(Project::from_str(px.str()).str(), "PX0003-6553");
  // The constructor prints a five-digit major unchanged and pads the SW minor to two digits.
  EXPECT_EQ(Project("SW", 12345, 1).str(), "SW12345-01");
  // Built directly, the bound is checked only on request.
  const Project unchecked("SW", 650, 300);
  // validate applies the same namespace bound as from_tuple, and KVID::from_tuple rejects an
  // out-of-range minor as well.
  EXPECT_THROW(unchecked.validate(), ProjectVersionCodeError);
  EXPECT_THROW(KVID::from_tuple({650, 256, 4, 0}), ProjectVersionCodeError);
}

// Three entries remain: the parsed and the constructed SW0650-50 collapse into one, while a change
// of namespace or of minor makes a distinct project, so the namespace takes part in equality and
// hashing.
TEST(Project, EqualProjectsHashAlike) {
  std::unordered_set<Project> set{Project::from_str("SW0650-50"), Project("SW", 650, 50),
                                  Project("DDB", 650, 50), Project("SW", 650, 51)};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(Project::from_tuple({650, 50}).to_tuple(), (std::pair<std::uint64_t, std::uint64_t>{650, 50}));
}

// Arguments are major, prerelease and status. Prerelease 0 prints nothing, 255 prints a bare
// "pre", any other value prints its number, and a status follows after a dash. The major is padded
// to two digits, and each printed form must parse back to itself.
TEST(KVVersion, WritesMajorPrereleaseAndStatus) {
  const struct {
    KVVersion version;
    const char* printed;
  } cases[] = {
      {KVVersion(4), "04"},
      {KVVersion(4, 3), "04pre3"},
      {KVVersion(4, 255), "04pre"},
      {KVVersion(4, 255, "beta"), "04pre-beta"},
      {KVVersion(12, 0, "mass"), "12-mass"},
      {KVVersion(123, 0), "123"},
      {KVVersion(0, 1), "00pre1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.version.str(), c.printed);
    EXPECT_EQ(KVVersion::from_str(c.printed).str(), c.printed);
  }
  // Only prerelease 255 counts as a snapshot.
  EXPECT_TRUE(KVVersion(4, 255).is_snapshot());
  EXPECT_FALSE(KVVersion(4, 254).is_snapshot());
  // A leading "v" is accepted, and to_tuple gives major and prerelease.
  EXPECT_EQ(KVVersion::from_str("v04pre2").to_tuple(),
            (std::pair<std::uint64_t, std::uint64_t>{4, 2}));
}

// Bad version text must raise InvalidFormatError, not the code error used by KVID parsing. The
// rows include an explicit pre0, and "vv04", which only the KVID grammar accepts after its
// separating v.
TEST(KVVersion, RefusesBadTextWithTheFormatError) {
  const char* cases[] = {"4", "04pre01", "V04", "04-", "04-Beta", "04\n", "vv04", "04pre3-rc1",
                         "", "04 ", "04pre0"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      KVVersion::from_str(text);
      ADD_FAILURE() << "accepted";
    } catch (const ProjectVersionCodeError&) {
      ADD_FAILURE() << "raised the code error instead of the format error";
    } catch (const InvalidFormatError& e) {
      // rfind from position 0 tests that the message starts with the prefix.
      EXPECT_EQ(e.message().rfind("Not a valid Korvant version ID: ", 0), 0u);
    }
  }
  EXPECT_EQ(message_of<InvalidFormatError>([] { KVVersion::from_str("4"); }),
            "Not a valid Korvant version ID: '4'.");
}

// Versions order by major first. Within a major, the final release (prerelease 0) sits above every
// prerelease, so 04pre300 falls between 04pre (255) and 04. The double loop checks every pair, so
// <, == and >= must all agree with index order.
TEST(KVVersion, FinalReleaseSortsAfterEveryPrereleaseOfItsMajor) {
  const std::vector<KVVersion> ascending = {
      KVVersion::from_str("03"),       KVVersion::from_str("04pre1"),
      KVVersion::from_str("04pre2"),   KVVersion::from_str("04pre254"),
      KVVersion::from_str("04pre"),    KVVersion::from_str("04pre300"),
      KVVersion::from_str("04"),       KVVersion::from_str("05pre1"),
      KVVersion::from_str("05"),       KVVersion::from_str("100pre1"),
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i].str() + " vs " + ascending[j].str());
      EXPECT_EQ(ascending[i] < ascending[j], i < j);
      EXPECT_EQ(ascending[i] == ascending[j], i == j);
      EXPECT_EQ(ascending[i] >= ascending[j], i >= j);
    }
  }
}

TEST(KVVersion, StatusTakesNoPartInEqualityOrOrder) {
  EXPECT_EQ(KVVersion(4, 0, "beta"), KVVersion(4, 0));
  EXPECT_FALSE(KVVersion(4, 0, "beta") < KVVersion(4, 0, "alpha"));
  EXPECT_EQ(KVID::from_str("SW0650-50v04-beta"), KVID::from_str("SW0650-50v04"));
}

// Codes from different projects compare unequal without error, but every ordering operator throws
// IncomparableError with one fixed message.
TEST(KVID, OrdersWithinOneProjectOnly) {
  const auto a = KVID::from_str("SW0650-50v04");
  const auto b = KVID::from_str("SW0650-51v03");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  const char* expected = "Version identifiers can only be compared within a project.";
  EXPECT_EQ(message_of<IncomparableError>([&] { (void)(a < b); }), expected);
  EXPECT_EQ(message_of<IncomparableError>([&] { (void)(a <= b); }), expected);
  EXPECT_EQ(message_of<IncomparableError>([&] { (void)(a > b); }), expected);
  EXPECT_EQ(message_of<IncomparableError>([&] { (void)(a >= b); }), expected);
  // Same numbers in another namespace are another project.
  EXPECT_THROW((void)(a < KVID::from_str("DDB0650-50v05")), IncomparableError);

  // Within one project the prerelease 04pre2 orders below the final 04.
  const auto older = KVID::from_str("SW0650-50v04pre2");
  EXPECT_TRUE(older < a);
  EXPECT_TRUE(older <= a);
  EXPECT_TRUE(a > older);
  EXPECT_TRUE(a >= a);
  EXPECT_FALSE(a > a);
}

// The tuple is project major, minor, version major and prerelease. The namespace defaults to SW
// and a status may follow. PX pads the minor to four digits and prerelease 255 prints as a bare
// "pre".
TEST(KVID, BuildsFromDeviceNumbers) {
  EXPECT_EQ(KVID::from_tuple({650, 50, 4, 0}).str(), "SW0650-50v04");
  EXPECT_EQ(KVID::from_tuple({3, 1, 2, 255}, "PX", "beta").str(), "PX0003-0001v02pre-beta");
}

// Only the base name is searched, and the code must start at its first character. The code ends
// where a dot, underscore, space, dash or byte that is not UTF-8 follows. If a letter or digit of
// another script is attached to the status, the status is dropped and the code stops before it.
TEST(KVID, FindsTheCodeAtTheStartOfAFileName) {
  const struct {
    const char* path;
    const char* code;
  } found[] = {
      {"SW0650-50v04-beta-Build 7.kpk", "SW0650-50v04-beta"},
      {"SW0650-50v04pre (1).blob", "SW0650-50v04pre"},
      {"SW0650-50v04_.kpk", "SW0650-50v04"},
      {"SW0650-50v04.kpk", "SW0650-50v04"},
      {"/srv/files/SW0650-50v04.hex", "SW0650-50v04"},
      {"SW0650-50v04.tar.gz", "SW0650-50v04"},
      {"SW0650-50v04", "SW0650-50v04"},
      {"SW0650-50v04pre3_release notes.txt", "SW0650-50v04pre3"},
      // Letters and digits of other scripts are words, not separators.
      {"SW0650-50v04-beta\u00e9.kpk", "SW0650-50v04"},
      {"SW0650-50v04-beta\u0663.kpk", "SW0650-50v04"},
      {"SW0650-50v04-beta\u00a7.kpk", "SW0650-50v04-beta"},
      // Bytes that are not UTF-8 separate words.
      {"SW0650-50v04-beta\xff.kpk", "SW0650-50v04-beta"},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(KVID::from_path(c.path).str(), c.code);
  }
  // A status found in the file name is kept in the parsed version.
  EXPECT_EQ(KVID::from_path("SW0650-50v04-beta-Build 7.kpk").version().status(), "beta");

  // A missing code raises ProjectVersionCodeError whose message puts only the base name in curly
  // quotes, even when that name is empty. A PX code with a two-digit minor is not found.
  const struct {
    const char* path;
    const char* message;
  } missing[] = {
      {"_SW0650-50v04.kpk", "No KVID found in file name \u201c_SW0650-50v04.kpk\u201d."},
      {"dir/notes SW0650-50v04.kpk", "No KVID found in file name \u201cnotes SW0650-50v04.kpk\u201d."},
      {"PX0003-01v01-x.bin", "No KVID found in file name \u201cPX0003-01v01-x.bin\u201d."},
      {".kpk", "No KVID found in file name \u201c.kpk\u201d."},
      {"", "No KVID found in file name \u201c\u201d."},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(message_of<ProjectVersionCodeError>([&] { KVID::from_path(c.path); }), c.message);
  }
}

}  // namespace
}  // namespace revoziz::id
