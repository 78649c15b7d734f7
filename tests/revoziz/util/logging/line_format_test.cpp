/*
 * Tests compiled log-line templates. Brace-enclosed names select LogRecord fields, doubled braces
 * give literal braces, and unknown fields or unbalanced braces throw ValueError when compiling. It
 * also tests the asctime timestamp text.
 */
#include "revoziz/util/logging/line_format.hpp"

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::util::logging {
namespace {

TEST(LineFormat, FillsEveryFieldAndKeepsLiteralBraces) {
  LogRecord record{.logger = "revoziz.comm",
                   .level = LEVEL_BYTE,
                   .message = "W: 01",
                   .file = "/src/serial.cpp",
                   .line = 42,
                   .time = std::chrono::system_clock::now(),
                   .relative_ms = 1234};
  auto format = compile_line_format(
      "{relative_ms}|{levelname}|{name}|{pathname}:{lineno}|{{x}}|{message}");
  // "{{x}}" comes out as "{x}", and relative_ms, line and the other fields are inserted as text.
  EXPECT_EQ(format(record), "1234|BYTE|revoziz.comm|/src/serial.cpp:42|{x}|W: 01");
  record.logger = "";
  // An empty logger name is shown as "root", and DEFAULT_TEMPLATE gives level:name:message.
  EXPECT_EQ(compile_line_format(DEFAULT_TEMPLATE)(record), "BYTE:root:W: 01");
  // template_literal escapes its argument, so "{a}" is printed as it stands instead of being taken
  // as a field.
  EXPECT_EQ(compile_line_format(template_literal("{a}") + "{message}")(record), "{a}W: 01");
}

TEST(LineFormat, RefusesUnknownFieldsAndUnmatchedBraces) {
  for (const char* text : {"{nope}", "{message", "message}", "{}"})
    EXPECT_THROW(compile_line_format(text), builtin::ValueError) << text;
}

TEST(LineFormat, AsctimeIsLocalTimeWithCommaAndMilliseconds) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 15;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  // tm_mon counts from 0, so 11 is December. tm_isdst -1 lets mktime decide daylight saving, so
  // the local time printed matches the fields set.
  tm.tm_isdst = -1;
  auto time = std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
              std::chrono::milliseconds(42);
  EXPECT_EQ(format_asctime(time), "2026-12-15 09:05:07,042");
}

}  // namespace
}  // namespace revoziz::util::logging
