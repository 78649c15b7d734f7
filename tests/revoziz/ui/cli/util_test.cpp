/*
 * Tests the command-line error handlers, run_main and console_bail, with every console write
 * captured. A handler renders its message, wrapped and prefaced, to standard error, and then
 * either returns, throws ErrorReported, or ends the body run by run_main. In the last case
 * run_main returns the status the handler chose instead of the body's value. console_bail picks
 * handle_error for errors and exit_wo_error for everything else.
 */
#include "revoziz/ui/cli/util.hpp"

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/ui/console_capture.hpp"

namespace revoziz::ui::cli {
namespace {

using revoziz::testing::capture_console;

// Twenty short words and a full stop: 100 characters.
std::string hundred_characters() {
  std::string text;
  for (int i = 0; i < 20; ++i) text += i ? " abcd" : "abcd";
  return text + ".";
}

// With the 72-character line that the render test shows, 14 four-letter words take 69 characters
// and a 15th would take 74, so the break falls after the 14th. The other six words and the full
// stop follow an eight-blank indent.
TEST(ErrorHandler, WrapsAHundredCharactersIntoTwoLinesIndentingTheSecond) {
  const std::string message = hundred_characters();
  ASSERT_EQ(message.size(), 100u);
  // False asks the handler not to end the program, so the call returns and the output can be
  // checked here.
  auto console = capture_console([&] { handle_error(message, false); });
  std::string first, second;
  for (int i = 0; i < 14; ++i) first += i ? " abcd" : "abcd";
  for (int i = 0; i < 6; ++i) second += i ? " abcd" : "abcd";
  EXPECT_EQ(console.err, handle_error.preface + first + "\n        " + second + ".\n");
  EXPECT_EQ(console.out, "");
}

TEST(ErrorHandler, EndsTheProgramThroughExitRequestWithTheStatus) {
  struct Case {
    const ErrorHandler* handler;
    std::optional<int> status;
    int expected;
  };
  // Without a status, handle_error ends with 1 and exit_wo_error with 0; a given status overrides
  // either default.
  const Case cases[] = {
      {&handle_error, std::nullopt, 1},
      {&handle_error, 3, 3},
      {&exit_wo_error, std::nullopt, 0},
      {&exit_wo_error, 2, 2},
  };
  for (const auto& c : cases) {
    int status = -1;
    auto console = capture_console([&] {
      status = run_main([&] {
        (*c.handler)("Stopping.", true, c.status);
        // The body never returns 99, because the handler ends it first; the status comes from the
        // handler alone.
        return 99;
      });
    });
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(console.err, c.handler->preface + "Stopping.\n");
  }
}

TEST(ErrorHandler, RaisesOrReturnsWhenConfiguredSo) {
  // raise_errors makes the handler throw ErrorReported with the bare message instead of printing
  // it, since the captured error text holds only the second handler's line.
  const ErrorHandler raising{.raise_errors = true};
  auto console = capture_console([&] {
    try {
      raising("Bad input.");
      ADD_FAILURE() << "returned";
    } catch (const ErrorReported& e) {
      EXPECT_STREQ(e.what(), "Bad input.");
    }
    // exit_on_error false with a custom preface: the message is printed after "> " and the call
    // returns.
    const ErrorHandler printing{.exit_on_error = false, .preface = "> "};
    printing("Only printed.");
  });
  EXPECT_EQ(console.err, "> Only printed.\n");
}

TEST(ErrorHandler, RendersWhiteSpaceAndLongWordsSoundly) {
  const ErrorHandler plain{};
  // render collapses runs of blanks, newlines and tabs into single blanks, trims both ends and
  // always ends with a newline, so an empty message renders as a lone newline.
  EXPECT_EQ(plain.render("  line one\nline\ttwo  "), "line one line two\n");
  EXPECT_EQ(plain.render(""), "\n");
  std::string long_word(80, 'x');
  // A word longer than the line is cut at 72 characters, and its rest goes on a line that starts
  // with ErrorHandler::INDENT.
  EXPECT_EQ(plain.render(long_word),
            std::string(72, 'x') + "\n" + std::string(ErrorHandler::INDENT) + "xxxxxxxx\n");
}

TEST(RunMain, ReturnsTheBodysStatusOrTheRequestedOne) {
  EXPECT_EQ(run_main([] { return 4; }), 4);
  // An ExitRequest's status becomes run_main's result; any other exception passes through
  // unchanged.
  EXPECT_EQ(run_main([]() -> int { throw ExitRequest(7); }), 7);
  // Other failures are the caller's to handle.
  EXPECT_THROW(run_main([]() -> int { throw builtin::ValueError("x"); }), builtin::ValueError);
}

TEST(ConsoleBail, ErrorsGoThroughHandleErrorAndPagesThroughExitWithoutError) {
  int status = -1;
  auto console = capture_console([&] {
    status = run_main([] {
      // An error bail goes through handle_error, so the message carries its preface and the run
      // ends with status 1.
      console_bail(true, "Unknown logging level key: Q");
      return 0;
    });
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.err, handle_error.preface + "Unknown logging level key: Q\n");
  console = capture_console([&] {
    status = run_main([] {
      // A non-error bail is printed without the error preface, and the run ends with status 0
      // instead of the body's 5.
      console_bail(false, "Exiting due to :help.");
      return 5;
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console.err, "Exiting due to :help.\n");
}

}  // namespace
}  // namespace revoziz::ui::cli
