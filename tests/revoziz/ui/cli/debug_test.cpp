// The older debug switch: its presets, its help and its log file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/temp_folder.hpp"
#include "revoziz/ui/cli/console.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/ui/console_capture.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace revoziz::ui::cli {
namespace {

namespace fs = std::filesystem;
namespace lg = util::logging;
using revoziz::testing::capture_console;

// Reads the whole file into one string through its stream buffer.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs in a temporary working folder; the loggers the presets touch are put back afterwards.
class DebugSwitch : public ::testing::Test {
 protected:
  // temp_ is declared before previous_, so the folder exists before the working directory moves
  // into it; a relative last_run.log then lands inside temp_.
  DebugSwitch() : previous_(fs::current_path()) { fs::current_path(temp_.path()); }
  // The body runs before the members are destroyed, so the working directory is restored before
  // temp_ removes the folder and the process is not left inside a removed folder.
  ~DebugSwitch() override {
    // Clearing handlers and level on both loggers keeps a preset from one test from leaking into
    // later tests in the same process.
    for (auto name : {"revoziz.comm.serialdriver", "revoziz.flashing"}) {
      lg::reset(lg::get_logger(name));
      lg::get_logger(name).set_level(std::nullopt);
    }
    fs::current_path(previous_);
  }

  // The status the call ended the program with, none when it returned.
  std::optional<int> run(const std::optional<DebugArg>& debug, revoziz::testing::ConsoleOutput* out = nullptr) {
    std::optional<int> status;
    auto console = capture_console([&] {
      try {
        parse_debug_arg(debug);
      } catch (const ExitRequest& request) {
        status = request.status();
      }
    });
    // The captured text is copied out only when the caller passed somewhere to put it.
    if (out) *out = console;
    return status;
  }

  revoziz::testing::TempFolder temp_;
  fs::path previous_;
};

TEST_F(DebugSwitch, HelpAndUnknownFlagsEndTheProgram) {
  revoziz::testing::ConsoleOutput out;
  // "1h" prints the help page to standard output and ends with status 0, while the unknown "1x"
  // below ends with status 1.
  EXPECT_EQ(run(DebugArg(std::string("1h")), &out), 0);
  EXPECT_EQ(out.out, debug_help_page());
  EXPECT_EQ(out.err, "Terminating due to --debug h.\n");
  EXPECT_EQ(run(DebugArg(std::string("1x")), &out), 1);
  EXPECT_EQ(out.err, "[ERROR] Invalid debug argument. Use “--debug h” to see available options.\n");
}

// Preset "4" prints the serialdriver byte record as "debug_test" followed by the message; the info
// on revoziz.flashing is not printed at all.
TEST_F(DebugSwitch, PresetWritesModuleAndMessage) {
  revoziz::testing::ConsoleOutput out;
  out = capture_console([&] {
    parse_debug_arg(DebugArg(std::string("4")));
    lg::get_logger("revoziz.comm.serialdriver").byte("W: 01 02");
    lg::get_logger("revoziz.flashing").info("not selected");
  });
  EXPECT_EQ(out.err, "debug_test   W: 01 02\n");
}

// last_run.log starts as a symlink to another file. After "4f", the target keeps its text, and a
// regular file that holds the new record takes the link's place.
TEST_F(DebugSwitch, LogFileReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path target = temp_.path() / "elsewhere.txt";
  std::ofstream(target) << "keep\n";
  fs::create_symlink(target, temp_.path() / "last_run.log");
  EXPECT_EQ(run(DebugArg(std::string("4f"))), std::nullopt);
  lg::get_logger("revoziz.comm.serialdriver").byte("R: FF");
  EXPECT_EQ(read_file(target), "keep\n");
  EXPECT_FALSE(fs::is_symlink(temp_.path() / "last_run.log"));
  EXPECT_EQ(read_file(temp_.path() / "last_run.log"), "debug_test   R: FF\n");
}

TEST_F(DebugSwitch, LogFileThatCannotBeMadeEndsWithAnError) {
  // A non-empty folder of that name can be neither removed nor replaced by the log file.
  fs::create_directories(temp_.path() / "last_run.log" / "kept");
  revoziz::testing::ConsoleOutput out;
  // Failure exits with 1, appends the system error text to the message, and leaves no handler
  // attached to the serialdriver logger.
  EXPECT_EQ(run(DebugArg(std::string("4f")), &out), 1);
  EXPECT_EQ(out.err, "[ERROR] Cannot open last_run.log: File exists\n");
  EXPECT_TRUE(lg::get_logger("revoziz.comm.serialdriver").handlers().empty());
}

// Without a value there is no exit and no handler is set up; only one warning goes to revoziz.ui.
TEST_F(DebugSwitch, NoValueOnlyWarns) {
  revoziz::testing::ConsoleOutput out;
  auto& ui = lg::get_logger("revoziz.ui");
  auto handler = std::make_shared<lg::MemoryHandler>();
  ui.add_handler(handler);
  EXPECT_EQ(run(std::nullopt, &out), std::nullopt);
  // The handler is removed before the assertions, so a failing ASSERT cannot leave it attached to
  // the shared logger.
  ui.remove_handler(handler);
  ASSERT_EQ(handler->records().size(), 1u);
  EXPECT_EQ(handler->records()[0].message, "Called parse_debug_arg without an argument.");
  EXPECT_TRUE(lg::get_logger("revoziz.comm.serialdriver").handlers().empty());
}

}  // namespace
}  // namespace revoziz::ui::cli
