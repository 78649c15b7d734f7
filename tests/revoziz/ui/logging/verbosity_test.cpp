/*
 * Tests configure_verbosity, which turns -v option values into logger levels, a handler level,
 * line-format fields and bails. Console tests go through run_console: verbose_entries pulls the
 * option values out of a command line, then inside run_main a StderrHandler is set up on a freshly
 * reset root logger with cli::console_bail, so errors and listings end the run with a status. The
 * Verbosity fixture instead passes a MemoryHandler and a bail that records and returns, so every
 * later option still applies. Both fixtures start from CleanLoggers and create the same loggers,
 * so name searches always find the same set.
 */
#include "revoziz/ui/logging/verbosity.hpp"

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/ui/console_capture.hpp"
#include "revoziz/ui/string.hpp"
#include "revoziz/util/logging/logger_state.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/regex.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::ui::logging {

using namespace util::logging;
namespace {

using Options = std::vector<std::optional<std::string>>;

// Loggers that these tests select by name, besides those of the library's modules.
void create_test_loggers() {
  // Besides the library's module loggers, these three names give the expressions "serial",
  // "messenger" and "flashing" something to match.
  register_module_loggers();
  get_logger("revoziz.comm.serialdriver");
  get_logger("revoziz.comm.nurvbus.messenger");
  get_logger("revoziz.flashing.run");
}

// What a console program shows when its main configures logging from its command line.
struct ConsoleRun {
  int status = -1;
  std::string out;
  std::string err;
  std::shared_ptr<Handler> handler;
};

// The -v/--verbose values of a command line: a value follows unless the next word is an option
// (a bare -v contributes an absent value); "--" ends the options.
Options verbose_entries(const std::vector<std::string>& argv) {
  Options entries;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (word == "--") break;
    if (word.starts_with("--verbose=")) {
      // substr(10) drops the ten characters of "--verbose=", keeping even an empty value as a
      // present one.
      entries.emplace_back(word.substr(10));
    } else if (word == "-v" || word == "--verbose") {
      // Any next word starting with "-", including "--", stays an option, so the -v gets an absent
      // value. For {"-v", "--", "file"} this yields one absent entry, and the "--" then ends the
      // scan.
      if (i + 1 < argv.size() && !argv[i + 1].starts_with("-"))
        entries.emplace_back(argv[++i]);
      else
        entries.emplace_back(std::nullopt);
    }
  }
  return entries;
}

// Plays the program's main: parse, set up a standard-error handler on the root logger with the
// console's bail, then run `work` (the program's log calls).
ConsoleRun run_console(const std::vector<std::string>& argv,
                       const std::function<void()>& work = {}) {
  ConsoleRun run;
  auto output = revoziz::testing::capture_console([&] {
    run.status = cli::run_main([&] {
      // Reset first, so levels and handlers left by an earlier run cannot change this one.
      reset(root_logger());
      run.handler = std::make_shared<StderrHandler>();
      // With console_bail, a bad option or a listing ends the body through run_main, so work runs
      // only when every option was accepted.
      configure_verbosity(&root_logger(), run.handler, verbose_entries(argv), INFO,
                          DEFAULT_TEMPLATE, VERBOSE_SEP, cli::console_bail);
      if (work) work();
      return 0;
    });
  });
  run.out = output.out;
  run.err = output.err;
  return run;
}

class ConsoleVerbosity : public revoziz::testing::CleanLoggers {
 protected:
  void SetUp() override {
    CleanLoggers::SetUp();
    create_test_loggers();
  }
};

TEST_F(ConsoleVerbosity, HelpListingsPrintOnStdoutThenExitWithZero) {
  struct Case {
    const char* option;
    std::string page;
  };
  const Case cases[] = {
      {":help", help_page()},
      {":examples", examples_page()},
      {":levels", levels_page()},
  };
  for (const auto& c : cases) {
    // Each listing goes to standard output whole, while the notice that the program stops goes to
    // standard error.
    auto run = run_console({"-v", c.option});
    EXPECT_EQ(run.status, 0) << c.option;
    EXPECT_EQ(run.out, c.page) << c.option;
    EXPECT_EQ(run.err, fmt::format("Exiting due to {}.\n", c.option));
  }
}

TEST_F(ConsoleVerbosity, LoggersListingShowsEveryKnownLoggerWithImpliedAncestors) {
  auto run = run_console({"-v", ":loggers"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Exiting due to :loggers.\n");
  std::string expected;
  // The listing must be exactly known_loggers() in its own order, one name per line.
  for (const auto& name : known_loggers()) expected += name + "\n";
  EXPECT_EQ(run.out, expected);
  // Parents such as "revoziz.comm" appear even though only their descendants were created, and the
  // root logger is never listed.
  for (const char* name : {"revoziz\n", "revoziz.comm\n", "revoziz.comm.nurvbus\n",
                           "revoziz.comm.serialdriver\n", "belvik\n"})
    EXPECT_NE(run.out.find(name), std::string::npos) << name;
  EXPECT_EQ(run.out.find("root"), std::string::npos);
}

TEST_F(ConsoleVerbosity, BadOptionsPrintErrorAndExitWithOne) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  // The key is everything after the first colon, so "a:B:C" reports "B:C". Keys are
  // case-sensitive, and controls must be one colon and an exact lower-case word. "serial(" fails
  // as an expression before the "." option is reached. Only the start of the regex message is
  // fixed, since the regex library adds its own detail.
  const Case cases[] = {
      {{"-v", "x:Q"}, "Unknown logging level key: Q"},
      {{"-v", "flashing:e"}, "Unknown logging level key: e"},
      {{"-v", "a:B:C"}, "Unknown logging level key: B:C"},
      {{"-v", "::help"}, "Unknown verbosity control: ::help"},
      {{"-v", ":Help"}, "Unknown verbosity control: :Help"},
      {{"-v", "nosuchmodule"}, "Regular expression 'nosuchmodule' matched no known logger."},
      // The quoting of every message that shows input: an apostrophe turns the quotes double.
      {{"-v", "no'such"}, "Regular expression \"no'such\" matched no known logger."},
      {{"-v", "no'such\""}, "Regular expression 'no\\'such\"' matched no known logger."},
      {{"-v", "serial(", "-v", "."}, "Invalid regular expression 'serial(': "},
  };
  for (const auto& c : cases) {
    auto run = run_console(c.argv);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.out, "");
    // Position 0 means the message follows the preface directly; anything after it, such as regex
    // details, is not checked.
    EXPECT_EQ(run.err.find(cli::handle_error.preface + c.message), 0u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
  }
}

TEST_F(ConsoleVerbosity, ErrorPrefaceIsPlainOrRed) {
  const std::string& preface = cli::handle_error.preface;
  // The coloured form wraps the same "[ERROR] " text in terminal colour codes; which form appears
  // depends on the console found.
  EXPECT_TRUE(preface == "[ERROR] " || preface == "\x1b[31m[ERROR] \x1b[0m") << preface;
}

TEST_F(ConsoleVerbosity, SpecialOptionsActBeforeAnyOtherWhereverTheyStand) {
  // The listing wins although the bad key comes first: special controls are handled before any
  // other option, so the bad key is never reported.
  auto run = run_console({"-v", "x:Q", "-v", ":help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, help_page());
  EXPECT_EQ(run.err, "Exiting due to :help.\n");
}

TEST_F(ConsoleVerbosity, DotThenSerialByteSetsHandlerToByteLevel) {
  // "." matches every known logger with an empty key, which means DEBUG, and the later "serial:B"
  // lowers the serial driver to BYTE. The handler follows the lowest level applied, so only the
  // flashing BYTE record is dropped by its logger.
  auto run = run_console({"-v", ".", "-v", "serial:B"}, [] {
    get_logger("revoziz.comm.serialdriver").byte("W: 01 02");
    get_logger("revoziz.flashing.run").byte("hidden");
    get_logger("revoziz.flashing.run").debug("shown");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.handler->level(), LEVEL_BYTE);
  EXPECT_EQ(get_logger("revoziz.comm.serialdriver").level(), LEVEL_BYTE);
  // revoziz.comm is matched only by "." and stays at DEBUG; the root is not among the known
  // loggers, so it keeps the INFO given as the default.
  EXPECT_EQ(get_logger("revoziz.comm").level(), DEBUG);
  EXPECT_EQ(root_logger().level(), INFO);
  EXPECT_EQ(run.err,
            "BYTE:revoziz.comm.serialdriver:W: 01 02\n"
            "DEBUG:revoziz.flashing.run:shown\n");
}

TEST_F(ConsoleVerbosity, MillisecondsThenLevelNameLeadEachLine) {
  auto run = run_console({"-v", ":wms", "-v", ":wlevel"},
                         [] { get_logger("revoziz.flashing").info("hello"); });
  EXPECT_EQ(run.status, 0);
  // Field controls add their fields in option order in front of the template, which begins with
  // the level itself, hence INFO twice.
  EXPECT_TRUE(util::Regex(R"(^\d+:INFO:INFO:revoziz\.flashing:hello\n$)").found_in(run.err))
      << run.err;
}

TEST_F(ConsoleVerbosity, BareOptionShowsInfoButNotDebug) {
  // "--" ends the options, so the bare -v contributes only an absent value, and the handler stays
  // at the INFO default.
  auto run = run_console({"-v", "--", "SW0745-06v46.mot"}, [] {
    get_logger("revoziz.flashing").info("shown");
    get_logger("revoziz.flashing").debug("hidden");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.handler->level(), INFO);
  EXPECT_EQ(run.err, "INFO:revoziz.flashing:shown\n");
}

// configure_verbosity with a bail that records and returns, as a log pane would use it.
class Verbosity : public revoziz::testing::CleanLoggers {
 protected:
  void SetUp() override {
    CleanLoggers::SetUp();
    create_test_loggers();
  }

  std::vector<std::pair<bool, std::string>> bails;
  // record appends each (is_error, message) pair and returns, so configure_verbosity goes on with
  // the next option instead of stopping.
  Bail record = [this](bool is_error, const std::string& message) {
    bails.emplace_back(is_error, message);
  };
  std::shared_ptr<MemoryHandler> handler = std::make_shared<MemoryHandler>();
};

TEST_F(Verbosity, FieldsKeepOptionOrderAndLevelsApplyByNameSearch) {
  // Default level INFO and the default bail. "revoziz:E" matches by searching inside names, so
  // every name containing "revoziz" gets ERROR and all others keep no level. The handler stays at
  // INFO because ERROR is above it.
  configure_verbosity(&root_logger(), handler, {":wms", "revoziz:E", ":wlevel"});
  EXPECT_EQ(handler->level(), INFO);
  for (const auto& name : known_loggers())
    EXPECT_EQ(get_logger(name).level(), name.find("revoziz") != std::string::npos
                                            ? std::optional<int>(ERROR)
                                            : std::nullopt)
        << name;
  // The warning is below revoziz.comm's ERROR and is dropped; belvik has no level of its own, so
  // its INFO record passes the root's INFO.
  get_logger("revoziz.comm").warning("quiet");
  get_logger("revoziz.comm").error("boom");
  get_logger("belvik").info("app");
  auto lines = handler->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(util::Regex(R"(^\d+:ERROR:ERROR:revoziz\.comm:boom$)").found_in(lines[0]))
      << lines[0];
  EXPECT_TRUE(util::Regex(R"(^\d+:INFO:INFO:belvik:app$)").found_in(lines[1])) << lines[1];
}

TEST_F(Verbosity, EmptyKeyIsDebugAndLaterOptionsOverrideEarlierOnes) {
  // ".:E" sets ERROR everywhere, then the empty key of "flashing:" means DEBUG for both flashing
  // loggers, and "serial:W" comes last. The handler takes DEBUG, the lowest level applied.
  configure_verbosity(&root_logger(), handler, {".:E", "flashing:", "serial:W"}, INFO,
                      DEFAULT_TEMPLATE, VERBOSE_SEP, record);
  EXPECT_TRUE(bails.empty());
  EXPECT_EQ(get_logger("revoziz.flashing").level(), DEBUG);
  EXPECT_EQ(get_logger("revoziz.flashing.run").level(), DEBUG);
  EXPECT_EQ(get_logger("revoziz.comm.serialdriver").level(), WARNING);
  EXPECT_EQ(get_logger("revoziz.comm").level(), ERROR);
  EXPECT_EQ(handler->level(), DEBUG);
}

TEST_F(Verbosity, ReturningBailGoesOnWithTheNextOption) {
  // The absent entry causes no bail. Controls are reported first (":help", then ":nope"), and the
  // other bad options follow in order: the Q key, the unmatched expression and the invalid "(".
  configure_verbosity(&root_logger(), handler,
                      {"exceptions:Q", std::nullopt, "nosuchmodule", ":help", "(", "serial:B",
                       ":nope"},
                      INFO, DEFAULT_TEMPLATE, VERBOSE_SEP, record);
  ASSERT_EQ(bails.size(), 5u);
  EXPECT_EQ(bails[0], std::make_pair(false, std::string("Exiting due to :help.")));
  EXPECT_EQ(bails[1], std::make_pair(true, std::string("Unknown verbosity control: :nope")));
  EXPECT_EQ(bails[2], std::make_pair(true, std::string("Unknown logging level key: Q")));
  EXPECT_EQ(bails[3], std::make_pair(true, std::string("Regular expression 'nosuchmodule' "
                                                       "matched no known logger.")));
  EXPECT_TRUE(bails[4].first);
  EXPECT_EQ(bails[4].second.find("Invalid regular expression '(': "), 0u) << bails[4].second;
  // The unknown key fell back to DEBUG; the options after the bad ones still applied.
  EXPECT_EQ(get_logger("revoziz.exceptions").level(), DEBUG);
  EXPECT_EQ(get_logger("revoziz.comm.serialdriver").level(), LEVEL_BYTE);
  EXPECT_EQ(handler->level(), LEVEL_BYTE);
}

TEST_F(Verbosity, AnOptionThatMatchesNoLoggerLeavesTheHandlerLevel) {
  // An expression that matches nothing lowers no level, so its B does not reach the handler. The
  // second call shows that a matched "exceptions:D" does.
  configure_verbosity(&root_logger(), handler, {"nosuchmodule:B", "exceptions:W"}, INFO,
                      DEFAULT_TEMPLATE, VERBOSE_SEP, record);
  ASSERT_EQ(bails.size(), 1u);
  EXPECT_EQ(get_logger("revoziz.exceptions").level(), WARNING);
  EXPECT_EQ(handler->level(), INFO);
  configure_verbosity(&root_logger(), handler, {"nosuchmodule:B", "exceptions:D"}, INFO,
                      DEFAULT_TEMPLATE, VERBOSE_SEP, record);
  EXPECT_EQ(handler->level(), DEBUG);
}

TEST_F(Verbosity, ReportsEachExpressionOnTheRootLoggerAtDebug) {
  // DEBUG as the default lets the root's own report through. serial\w+ matches only the serial
  // driver, the level is given as its number, and the backslash appears doubled in the quoted
  // pattern.
  configure_verbosity(&root_logger(), handler, {"serial\\w+:B"}, DEBUG);
  auto lines = handler->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "DEBUG:root:Regular expression 'serial\\\\w+': 1 logger(s) on level 5.");
}

TEST_F(Verbosity, WithoutBaseLoggerOnlyTheHandlerIsConfigured) {
  // As a log pane sets itself up: the message alone, fields separated by a blank.
  configure_verbosity(nullptr, handler, {":wlevel", ":wpath", ":wdatetime", "messenger:B"}, INFO,
                      "{message}", " ");
  // With no base logger the root keeps its WARNING and gets no handler; only the handler's level
  // and format are set.
  EXPECT_EQ(root_logger().level(), WARNING);
  EXPECT_TRUE(root_logger().handlers().empty());
  EXPECT_EQ(handler->level(), LEVEL_BYTE);
  auto& messenger = get_logger("revoziz.comm.nurvbus.messenger");
  // Nothing attaches the handler when there is no base logger, so the test adds it by hand. The
  // fields come out in option order, joined by the blank separator, before the bare message.
  messenger.add_handler(handler);
  messenger.byte("frame 01");
  auto lines = handler->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(util::Regex(R"(^BYTE \S*verbosity_test\.cpp \d+ )"
                          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} frame 01$)")
                  .found_in(lines[0]))
      << lines[0];
}

TEST_F(Verbosity, DefaultBailRaisesErrorReportedWithTheMessage) {
  try {
    // Without a bail argument the default throws ErrorReported carrying the message, and stops at
    // the first bad option.
    configure_verbosity(nullptr, handler, {"x:Q"});
    FAIL() << "no error";
  } catch (const ErrorReported& e) {
    EXPECT_STREQ(e.what(), "Unknown logging level key: Q");
  }
}

TEST(VerbosityPages, EndWithOneMoreEmptyLineAndFitTheConsole) {
  // Each page ends with a full stop and two empty lines. No line is longer than 80 characters,
  // counted as characters rather than bytes by char_count.
  for (const auto& page : {help_page(), examples_page(), levels_page()}) {
    EXPECT_TRUE(page.ends_with(".\n\n\n")) << page;
    std::size_t start = 0;
    while (start < page.size()) {
      auto end = page.find('\n', start);
      EXPECT_LE(util::char_count(page.substr(start, end - start)), 80u);
      start = end + 1;
    }
  }
  EXPECT_TRUE(help_page().starts_with(
      "This is a built-in manual for configuration of extra logging.\n\n"));
  EXPECT_NE(levels_page().find("\n    W  WARNING  (the default in Korvant command-line apps)\n"),
            std::string::npos);
}

TEST(VerbosityKeys, EveryKeyAndNothingElse) {
  struct Case {
    const char* key;
    std::optional<int> level;
  };
  // Accepted keys are the upper-case initial or the full upper-case level name; lower case, the
  // empty key and "WARN" give no level.
  const Case cases[] = {
      {"B", 5},  {"BYTE", 5},    {"C", 50},     {"CRITICAL", 50}, {"D", 10},
      {"DEBUG", 10}, {"E", 40},  {"ERROR", 40}, {"I", 20},        {"INFO", 20},
      {"W", 30}, {"WARNING", 30}, {"b", {}},    {"debug", {}},    {"", {}},
      {"WARN", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(level_for_key(c.key), c.level) << c.key;
}

}  // namespace
}  // namespace revoziz::ui::logging
