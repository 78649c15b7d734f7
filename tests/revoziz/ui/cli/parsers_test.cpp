// The shared options as the maker's other command-line programs put them together.
#include "revoziz/ui/cli/parsers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/ui/cli/util.hpp"
#include "revoziz/ui/console_capture.hpp"

namespace revoziz::ui::cli {
namespace {

using revoziz::testing::capture_console;

// A parser with all the shared options. The description's newline and indentation let the help
// test check that text is kept as written, and "/cache/kpk" should appear both as the cache
// default and in the help.
std::unique_ptr<Parser> flasher() {
  return make_composite_parser(
      "flasher", "Writes firmware.\n  Indented as written.",
      {make_verbosity_parser(), make_port_parser(), make_cpu_parser(), make_belvik_family_parser(),
       make_belvik_filepath_parser(), make_belvik_kpkcache_parser("/cache/kpk"),
       make_belvik_interactivity_parser(), make_belvik_redundancy_parser(), make_output_parser(),
       make_advanced_debug_parser()});
}

// The status the parse ended the program with (none when it returned) and the console text.
struct Parsed {
  // Set only when parsing raised ExitRequest; otherwise args holds the parse result.
  std::optional<int> status;
  revoziz::testing::ConsoleOutput console;
  // When parsing exits, args stays default-constructed.
  Arguments args;
};

// Catching ExitRequest inside capture_console keeps both the status and everything printed before
// the exit.
Parsed parse(Parser& parser, const std::vector<std::string>& arguments) {
  Parsed parsed;
  parsed.console = capture_console([&] {
    try {
      parsed.args = parser.parse(arguments);
    } catch (const ExitRequest& request) {
      parsed.status = request.status();
    }
  });
  return parsed;
}

// Each -v appends one entry: a bare -v adds nullopt and "-v serial:B" adds the text. "-p -1" takes
// "-1" as the value, "fw.kpk" is the positional filepath, and "--extra" is kept in unknown.
TEST(SharedOptions, ValuesLandInTheirFields) {
  auto parser = flasher();
  const auto p = parse(*parser, {"-v", "-v", "serial:B", "-p", "-1", "-m", "2", "--family",
                                 "ZV-TX", "--noninteractive", "-s", "--no-color", "-d", "12t",
                                 "fw.kpk", "--extra"});
  ASSERT_EQ(p.status, std::nullopt) << p.console.err;
  EXPECT_EQ(p.args.verbose, (std::vector<std::optional<std::string>>{std::nullopt, "serial:B"}));
  EXPECT_EQ(p.args.port, "-1");
  EXPECT_EQ(p.args.mcu, 2);
  EXPECT_EQ(p.args.family, id::ProductFamily::ZV_TX);
  EXPECT_EQ(p.args.interactive, false);
  EXPECT_TRUE(p.args.allow_snapshot);
  EXPECT_FALSE(p.args.allow_redundant);
  EXPECT_TRUE(p.args.no_color);
  EXPECT_EQ(p.args.debug, DebugArg(std::string("12t")));
  EXPECT_EQ(p.args.filepath, "fw.kpk");
  EXPECT_EQ(p.args.kpk_cache, "/cache/kpk");
  EXPECT_EQ(p.args.unknown, std::vector<std::string>{"--extra"});
}

// interactive is a three-way setting: it is nullopt when neither --interactive nor
// --noninteractive is given.
TEST(SharedOptions, DefaultsWhenNothingIsGiven) {
  auto parser = flasher();
  const auto p = parse(*parser, {});
  ASSERT_EQ(p.status, std::nullopt);
  EXPECT_TRUE(p.args.verbose.empty());
  EXPECT_EQ(p.args.interactive, std::nullopt);
  EXPECT_EQ(p.args.filepath, std::nullopt);
  EXPECT_EQ(p.args.debug, std::nullopt);
  EXPECT_TRUE(p.args.enable_update);
}

// Each case pairs options that exclude each other, or gives a value that does not convert, or
// leaves out a value. All must exit with 2, with standard error beginning with the usage line.
TEST(SharedOptions, WrongUseEndsWithStatusTwoAndTheUsageLine) {
  const std::vector<std::vector<std::string>> wrong{
      {"--interactive", "--noninteractive"},
      {"-s", "-r"},
      {"--family", "NoSuchFamily"},
      {"-m", "two"},
      {"-p"},
  };
  for (const auto& arguments : wrong) {
    SCOPED_TRACE(arguments.front());
    // A new parser for each case keeps the parses independent of each other.
    auto parser = flasher();
    const auto p = parse(*parser, arguments);
    EXPECT_EQ(p.status, 2);
    EXPECT_TRUE(p.console.err.starts_with("Usage: flasher [OPTIONS] [filepath]\nflasher: error: "))
        << p.console.err;
  }
}

// Only plain decimal is accepted: "010" gives 10, not 8. Hex, exponent form, a trailing blank, an
// empty string and 99999999999 (beyond int range) are refused with status 2.
TEST(SharedOptions, McuNumbersAreDecimal) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases{
      {"010", 10}, {"7", 7}, {"0", 0}, {"-1", -1},
      {"0x10", std::nullopt}, {"1e2", std::nullopt}, {"2 ", std::nullopt}, {"", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    auto parser = flasher();
    const auto p = parse(*parser, {"-m", text});
    if (value) {
      ASSERT_EQ(p.status, std::nullopt) << p.console.err;
      EXPECT_EQ(p.args.mcu, value);
    } else {
      EXPECT_EQ(p.status, 2);
    }
  }
}

// The help keeps the description's line break and indentation, and shows the cache default and the
// footer text verbatim.
TEST(SharedOptions, HelpShowsTextsAsWritten) {
  auto parser = flasher();
  const auto p = parse(*parser, {"--help"});
  EXPECT_EQ(p.status, 0);
  const std::string& out = p.console.out;
  EXPECT_TRUE(out.starts_with("Usage: flasher [OPTIONS] [filepath]\n\nWrites firmware.\n  Indented as written.\n"))
      << out;
  for (const char* text :
       {"-v,--verbose [OPTION]", "more output; pass :help as OPTION for help",
        "directory for finding KPKs when the filepath argument is omitted; by default /cache/kpk",
        "overwrite if project and version IDs match and version is a snapshot (“unnumbered prerelease”)",
        "indicate loggers by hard-coded ordinals; pass h for help",
        "This program was developed by Korvant.\nFor support, please contact your local Korvant official.\n"})
    EXPECT_NE(out.find(text), std::string::npos) << text;
}

// A -d with no value gives DebugArg(true), and --keep-legacy-version turns enable_update off from
// its default of true.
TEST(SharedOptions, DebugSwitchAndUpdateFlag) {
  auto parser = make_composite_parser("tool", "", {make_debug_parser(), make_tuf_parser()});
  const auto p = parse(*parser, {"-d", "--keep-legacy-version"});
  ASSERT_EQ(p.status, std::nullopt);
  EXPECT_EQ(p.args.debug, DebugArg(true));
  EXPECT_FALSE(p.args.enable_update);
}

}  // namespace
}  // namespace revoziz::ui::cli
