/*
 * Checks the devlog formatting helpers. format_timestamp turns seconds counted from the start of
 * 2000, plus milliseconds, into calendar text and refuses values it cannot place. get_digest and
 * the log-entry terminators are checked with fixed inputs.
 */
#include "revoziz/devlog/format.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::devlog {
namespace {

TEST(DevlogFormat, TimestampsCountFromTheYear2000) {
  struct Case {
    std::int64_t seconds;
    std::int64_t milliseconds;
    const char* text;
  };
  // Milliseconds above 999 carry into the seconds: 0 s with 1500 ms gives 00:00:01.500. 59 days of
  // 86,400 s land on 29 February, since 2000 is a leap year. Negative seconds count back into
  // 1999.
  const Case cases[] = {
      {0, 5, "2000-01-01 00:00:00.005"},
      {0, 0, "2000-01-01 00:00:00.000"},
      {59, 999, "2000-01-01 00:00:59.999"},
      {0, 1500, "2000-01-01 00:00:01.500"},
      {86'400 * 59, 0, "2000-02-29 00:00:00.000"},  // a leap year
      {4'294'967'295, 0, "2136-02-07 06:28:15.000"},
      {-1, 0, "1999-12-31 23:59:59.000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_timestamp(c.seconds, c.milliseconds), c.text) << c.seconds;
}

// Extreme values in either argument, and a large but not extreme 400,000,000,000 seconds, all
// throw ValueError.
TEST(DevlogFormat, TimestampOutsideTheCalendarIsRefused) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  for (auto [s, ms] : {std::pair{max, std::int64_t{0}}, std::pair{min, std::int64_t{0}},
                       std::pair{std::int64_t{0}, max}, std::pair{std::int64_t{400'000'000'000}, std::int64_t{0}}})
    EXPECT_THROW(format_timestamp(s, ms), builtin::ValueError) << s << " " << ms;
}

// Each byte becomes two upper-case hex digits with a leading zero, so 0x0A gives "0A". Empty input
// gives an empty string.
TEST(DevlogFormat, DigestIsUpperCaseHexAndTerminatorsAreTheThreeCharacters) {
  const Bytes bytes{0x00, 0x0A, 0xBC, 0xFF};
  EXPECT_EQ(get_digest(bytes), "000ABCFF");
  EXPECT_EQ(get_digest({}), "");
  EXPECT_EQ(LOGENTRY_TEMPLATE_TERMINATORS[2], "\xE2\x80\x9D");
  EXPECT_EQ(LOGENTRY_TEMPLATE_TERMINATORS[0], ".");
  EXPECT_EQ(LOGENTRY_TEMPLATE_TERMINATORS[1], "!");
}

}  // namespace
}  // namespace revoziz::devlog
