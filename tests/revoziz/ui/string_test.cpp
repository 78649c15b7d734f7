/*
 * Tests terminal colouring, word wrapping and MCU ordinals. A Colorer colours text only when it is
 * enabled, a colour facility was found and the environment does not disable colours. The shared
 * instance, color, takes the last two from the running process. wrap_text counts characters rather
 * than bytes, breaks at blanks or after hyphens between letters, and cuts longer words.
 */
#include "revoziz/ui/string.hpp"

#include <gtest/gtest.h>

namespace revoziz::ui::string {
namespace {

TEST(Colorer, ColoursOnlyWhenEnabledWithFacilityAndNotDisabledByEnvironment) {
  struct Case {
    bool enabled;
    bool facility;
    bool disabled_by_environment;
    bool coloured;
  };
  const Case cases[] = {
      {true, true, false, true},
      {false, true, false, false},
      {true, false, false, false},
      {true, true, true, false},
  };
  for (const auto& c : cases) {
    // The constructor takes the facility flag first and the environment flag second; enabling is
    // switched separately.
    Colorer colorer(c.facility, c.disabled_by_environment);
    colorer.set_enabled(c.enabled);
    EXPECT_EQ(colorer.is_on(), c.coloured);
    EXPECT_EQ(colorer("text", Colorer::RED), c.coloured ? "\x1b[31mtext\x1b[0m" : "text");
  }
  // Without a set_enabled call a Colorer counts as enabled, and even empty text gets the opening
  // and closing codes.
  Colorer on(true, false);
  EXPECT_EQ(on("x", Colorer::GREY), "\x1b[30mx\x1b[0m");
  EXPECT_EQ(on("", Colorer::WHITE), "\x1b[37m\x1b[0m");
}

TEST(Colorer, SharedInstanceFollowsTheProcessAndCanBeSwitchedOff) {
  EXPECT_EQ(color.is_on(),
            console_colour_facility_found() && !colours_disabled_by_environment());
  // The shared instance is process-wide, so the test turns it back on for any test that runs
  // later.
  color.set_enabled(false);
  EXPECT_EQ(color("plain", Colorer::GREEN), "plain");
  color.set_enabled(true);
}

TEST(WrapText, BreaksAtBlanksAndHyphensCutsLongWordsAndCountsCharacters) {
  struct Case {
    std::string_view text;
    std::size_t width;
    std::vector<std::string> lines;
  };
  // A word longer than the width is cut and fills the rest of the current line, as in "ab a". Text
  // that is empty or only blanks gives no lines, and each invalid byte becomes U+FFFD.
  const Case cases[] = {
      {"one two three", 7, {"one two", "three"}},
      {"one  two", 8, {"one  two"}},  // each blank counts
      {"one\n\ttwo", 8, {"one  two"}},
      {"   lead and trail   ", 8, {"lead and", "trail"}},
      {"a well-known fact", 8, {"a well-", "known", "fact"}},
      {"x-1 --opt", 3, {"x-1", "--o", "pt"}},  // no break at hyphens beside non-letters
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"ab abcdefghij", 4, {"ab a", "bcde", "fghi", "j"}},
      {"äöü äöü", 3, {"äöü", "äöü"}},  // characters, not bytes
      {"", 5, {}},
      {" \n ", 5, {}},
      {"ab\xff\xc3", 3, {"ab\uFFFD", "\uFFFD"}},  // invalid bytes shown as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text;
}

TEST(FormatMcuOrdinal, MarksTheMainMcu) {
  // Only the ordinal equal to the main one gets the mark; any other, including 0, prints as a
  // plain number.
  EXPECT_EQ(format_mcu_ordinal(1, 1), "1 (main)");
  EXPECT_EQ(format_mcu_ordinal(2, 1), "2");
  EXPECT_EQ(format_mcu_ordinal(0, 1), "0");
}

}  // namespace
}  // namespace revoziz::ui::string
