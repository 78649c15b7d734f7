// The console layer as a user meets it: the desktop program's options run in a program of
// their own, whose output and exit status are checked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/temp_folder.hpp"
#include "revoziz/ui/logging/verbosity.hpp"
#include "support/subprocess.hpp"

namespace revoziz::ui::cli {
namespace {

// One run of the probe program: the name is used for SCOPED_TRACE, args follow the program path,
// and status is the expected exit status.
struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  // Texts that standard output and standard error must hold, and must not.
  std::vector<std::string> out_has;
  std::vector<std::string> err_has;
  std::vector<std::string> err_lacks;
};

// Each test gets its own TempFolder, which is removed with its files when the fixture is
// destroyed.
class ConsoleProgram : public ::testing::Test {
 protected:
  // A fresh argv starts with CONSOLE_PROBE and then the case's arguments; the file passed to
  // run_process lies inside temp_.
  revoziz::testing::ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{CONSOLE_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return revoziz::testing::run_process(argv, "/dev/null", (temp_.path() / "stderr").string());
  }
  revoziz::testing::TempFolder temp_;
};

TEST_F(ConsoleProgram, OptionsGiveTheirOutputAndStatus) {
  // The text stops at "/dev/pts/" because the simulated device's terminal number differs from run
  // to run.
  const std::string scan_warning = "WARNING:revoziz.comm.scan:Scanning of port /dev/pts/";
  // The probe program lists /dev/null, which is no terminal, so scanning it logs this INFO line.
  const std::string scan_info = "INFO:revoziz.comm.scan:Failed to scan port /dev/null: Error on port.";
  // The statuses differ by cause. A bad logger pattern or level key exits with 1, a missing option
  // value exits with 2 and prints the usage line, and ":help" or ":loggers" exit with 0.
  // "--advanced" is a defined flag, so it is missing from the unknown list, while the other
  // arguments keep their order.
  const std::vector<Case> cases{
      {"version", {"-V"}, 0, {"04\n"}, {}, {"WARNING"}},
      {"help page", {"-v", ":help"}, 0, {logging::help_page()}, {"Exiting due to :help.\n"}, {}},
      {"loggers", {"-v", ":loggers"}, 0,
       {"belvik\n", "revoziz.comm\n", "revoziz.comm.scan\n", "revoziz.flashing.run\n",
        "revoziz.flashing.procedure.gd32\n", "revoziz.ui\n", "revoziz.net.update\n"},
       {"Exiting due to :loggers.\n"}, {}},
      {"the examples' pattern", {"-v", "flashing"}, 0, {}, {}, {"[ERROR]"}},
      {"no such logger", {"-v", "nosuchmodule"}, 1, {},
       {"[ERROR] Regular expression 'nosuchmodule' matched no known logger.\n"}, {"Exiting"}},
      {"unknown level key", {"-v", "scan:Q"}, 1, {}, {"[ERROR] Unknown logging level key: Q\n"}, {}},
      {"bare -v", {"-v"}, 0, {}, {scan_info, scan_warning}, {"DEBUG:"}},
      {"level name field", {"-v", ":wlevel"}, 0, {},
       {"INFO:INFO:revoziz.comm.scan:Failed to scan port /dev/null", "WARNING:WARNING:revoziz.comm.scan:"},
       {}},
      {"empty pattern sets every logger to DEBUG", {"-v", ""}, 0, {},
       {"DEBUG:revoziz.comm.scan:Finished multi-threaded port scan.", scan_info}, {}},
      {"without -v only warnings", {}, 0, {}, {scan_warning}, {"INFO:", "DEBUG:"}},
      {"unknown arguments kept in order", {"-style", "fusion", "--advanced", "--qwindowgeometry=1x1"}, 0,
       {"unknown: -style\nunknown: fusion\nunknown: --qwindowgeometry=1x1\n"}, {}, {}},
      {"option without its value", {"-f"}, 2, {}, {"Usage: Belvik [OPTIONS]", "Belvik: error: "}, {}},
      {"help", {"-h"}, 0,
       {"Usage: Belvik [OPTIONS]", "A test program with the shared options.",
        "more output; pass :help as OPTION for help", "display the version ID of this software",
        "disable in-app updates", "This program was developed by Korvant.\n"},
       {}, {}},
  };
  // SCOPED_TRACE tags every failure inside the loop with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.args);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    // Matching is by substring, so extra output never fails a case; only err_lacks asserts that a
    // text is absent.
    for (const auto& text : c.out_has) EXPECT_NE(result.out.find(text), std::string::npos) << text << "\nin:\n" << result.out;
    for (const auto& text : c.err_has) EXPECT_NE(result.err.find(text), std::string::npos) << text << "\nin:\n" << result.err;
    for (const auto& text : c.err_lacks) EXPECT_EQ(result.err.find(text), std::string::npos) << text << "\nin:\n" << result.err;
  }
}

// Exact equality here shows that the help page is the whole of standard output. Standard error
// holds only the exit note, with no scan log lines, so the program ends before scanning.
TEST_F(ConsoleProgram, HelpPageAloneGoesToStandardOutput) {
  const auto result = run({"-v", ":help"});
  EXPECT_EQ(result.out, logging::help_page());
  EXPECT_EQ(result.err, "Exiting due to :help.\n");
}

}  // namespace
}  // namespace revoziz::ui::cli
