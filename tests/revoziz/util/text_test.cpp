/*
 * Exercises the text helpers on ASCII, accented, Cyrillic, CJK and emoji input. These cover
 * sentence endings, case and identifier conversion, spoken lists, strict UTF-8 checking and
 * repair, hexdump and base64, and Python-style quoting. Several rows pin down multibyte behaviour:
 * case changes touch whole characters, ß grows to SS, and invalid bytes stay visible or become
 * U+FFFD.
 */
#include "revoziz/util/text.hpp"

#include <gtest/gtest.h>


namespace revoziz::util {
namespace {

TEST(Sentences, TerminateAndRecogniseSentenceEnds) {
  const struct {
    const char* text;
    const char* terminated;
    bool is_terminated;
  } cases[] = {
      {"Done", "Done.", false},     {"Done.", "Done.", true}, {"Done!", "Done!", true},
      {"Why?", "Why?", true},       {"", "", false},          {"Fertig…", "Fertig….", false},
      {"Schluss ✓", "Schluss ✓.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(terminate_sentence(c.text), c.terminated);
    EXPECT_EQ(is_terminated_sentence(c.text), c.is_terminated);
  }
  // The second argument replaces the set of ending characters with a UTF-32 string, so the closing
  // quote counts and '?' no longer does.
  EXPECT_TRUE(is_terminated_sentence("Said ”", U".!”"));
  EXPECT_FALSE(is_terminated_sentence("Said?", U".!”"));
}

TEST(Casing, ChangesFirstCharacterOnly) {
  // The first character may be multibyte: é (two bytes) becomes É, and the rest is left untouched.
  EXPECT_EQ(sentence_case("élan vital"), "Élan vital");
  EXPECT_EQ(sentence_case("x Y z"), "X Y z");
  EXPECT_EQ(sentence_case(""), "");
  EXPECT_EQ(initial_lower_case("ÉLAN"), "éLAN");
  EXPECT_EQ(initial_lower_case("Motor Speed"), "motor Speed");
}

TEST(Casing, JoinsPiecesAsIdentifiersInEveryScript) {
  const struct {
    const char* text;
    const char* snake;
    const char* kebab;
    const char* start;
    const char* pascal;
    const char* camel;
  } cases[] = {
      {"Motor Speed", "motor_speed", "motor-speed", "Motor Speed", "MotorSpeed", "motorSpeed"},
      {"max. RPM (1/min)", "max_rpm_1min", "max-rpm-1min", "Max Rpm 1min", "MaxRpm1min",
       "maxRpm1min"},
      {"Größe Öl", "größe_öl", "größe-öl", "Größe Öl", "GrößeÖl", "größeÖl"},
      {"скорость мотора", "скорость_мотора", "скорость-мотора", "Скорость Мотора",
       "СкоростьМотора", "скоростьМотора"},
      {"two  blanks", "two__blanks", "two--blanks", "Two  Blanks", "TwoBlanks", "twoBlanks"},
      {"snake_case kept", "snake_case_kept", "snake_case-kept", "Snake_case Kept",
       "Snake_caseKept", "snake_caseKept"},
      {"数字٣ x", "数字٣_x", "数字٣-x", "数字٣ X", "数字٣X", "数字٣X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(low_snake_case(c.text), c.snake);
    EXPECT_EQ(low_kebab_case(c.text), c.kebab);
    EXPECT_EQ(start_case(c.text), c.start);
    EXPECT_EQ(pascal_case(c.text), c.pascal);
    EXPECT_EQ(camel_case(c.text), c.camel);
  }
}

TEST(Casing, OptionsKeepNonWordCharactersAndTails) {
  // With false, the hyphen is kept in the output instead of being removed.
  EXPECT_EQ(low_snake_case("a-b c", false), "a-b_c");
  EXPECT_EQ(high_snake_case("motor speed (max)"), "MOTOR_SPEED_MAX");
  // Upper-casing ß yields two letters, so the result can be longer than the input.
  EXPECT_EQ(high_snake_case("straße"), "STRASSE");
  // With false, the tail of each word keeps its case, and only the first letter is raised.
  EXPECT_EQ(start_case("mOTOR sPEED", false), "MOTOR SPEED");
  // Here the hyphen is kept and "a-b" stays one word, so only its first letter is raised.
  EXPECT_EQ(start_case("a-b c", true, false), "A-b C");
  // With false, the tail "HID" keeps its capitals instead of becoming "Hid".
  EXPECT_EQ(pascal_case("usb HID device", false), "UsbHIDDevice");
}

TEST(Listing, PhrasesAlternativesAndEnumerations) {
  using V = std::vector<std::string>;
  EXPECT_EQ(one_of(V{}), "");
  EXPECT_EQ(one_of(V{"a"}), "a");
  EXPECT_EQ(one_of(V{"a", "b"}), "one of a or b");
  // There is no comma before the final "or", and csv_and below likewise puts none before "and".
  EXPECT_EQ(one_of(V{"a", "b", "c"}), "one of a, b or c");
  EXPECT_EQ(csv_and(V{}), "");
  EXPECT_EQ(csv_and(V{"a"}), "a");
  EXPECT_EQ(csv_and(V{"a", "b"}), "a and b");
  EXPECT_EQ(csv_and(V{"a", "b", "c", "d"}), "a, b, c and d");
}

TEST(Utf8, ValidatesStrictly) {
  EXPECT_TRUE(is_valid_utf8("plain ü ✓ 😀"));
  EXPECT_FALSE(is_valid_utf8("\xC3\x28"));          // broken continuation
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x9C"));          // truncated
  // The Bytes overload applies the same strict rules, so a lone lead byte fails.
  EXPECT_TRUE(is_valid_utf8(Bytes{0xC3, 0xBC}));
  EXPECT_FALSE(is_valid_utf8(Bytes{0xC3}));
}

TEST(ByteText, HexdumpsDropsAfterNullAndEncodesBase64) {
  const Bytes data{0x0A, 0xFF};
  // Each byte is written as two upper-case hex digits, and the separator goes only between bytes,
  // with none as the default.
  EXPECT_EQ(hexdump(data, " "), "0A FF");
  EXPECT_EQ(hexdump(data), "0AFF");
  EXPECT_EQ(hexdump(Bytes{}, " "), "");
  const Bytes with_null{'a', 'b', 0, 'c'};
  const ByteView before = drop_after_null(with_null);
  EXPECT_EQ(Bytes(before.begin(), before.end()), (Bytes{'a', 'b'}));
  // Without a null byte, the whole input is kept.
  EXPECT_EQ(drop_after_null(data).size(), 2u);
  const struct {
    const char* text;
    const char* base64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const std::string_view t(c.text);
    EXPECT_EQ(to_base64(Bytes(t.begin(), t.end())), c.base64);
  }
}

// The forms below are what Python's repr() writes for the same texts and bytes.
TEST(QuotedLiteral, WritesTextsAndBytesAsPythonLiterals) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  // Single quotes are used unless the text holds ' and no ", and when both quote marks occur the '
  // is escaped, while a backslash is always doubled.
  const Case texts[] = {
      {"nosuchmodule", "'nosuchmodule'"},
      {"serial\\.driver", "'serial\\\\.driver'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"a\nb\t\x01\x7f", "'a\\nb\\t\\x01\\x7f'"},
      {"\xe2\x80\x9c\xc3\xbc\xe2\x80\x9d", "'\xe2\x80\x9c\xc3\xbc\xe2\x80\x9d'"},
      // C1 control, no-break space, soft hyphen.
      {"\xc2\x85\xc2\xa0\xc2\xad", "'\\x85\\xa0\\xad'"},
      // Zero-width space, line separator, byte-order mark.
      {"\xe2\x80\x8b\xe2\x80\xa8\xef\xbb\xbf", "'\\u200b\\u2028\\ufeff'"},
      // Private use, beyond the basic plane; an emoji stays as it is.
      {"\xee\x80\x80\xf4\x8f\xbf\xbf", "'\\ue000\\U0010ffff'"},
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
      // Bytes that are not UTF-8 stay visible.
      {"a\xff\xc3", "'a\\xff\\xc3'"},
      {"", "''"},
  };
  for (const auto& c : texts) EXPECT_EQ(quoted_literal(c.text), c.quoted) << c.text;
  // A bytes literal gets a b prefix, and since it holds ' but no ", it is quoted with ", while
  // bytes outside printable ASCII become \x escapes.
  EXPECT_EQ(quoted_literal(Bytes{0x01, 'A', '\'', 0xFF}), "b\"\\x01A'\\xff\"");
  EXPECT_EQ(quoted_literal(Bytes{'"', '\'', '\\'}), "b'\"\\'\\\\'");
  EXPECT_EQ(quoted_literal(Bytes{}), "b''");
}

TEST(ValidUtf8, ReplacesEveryInvalidByteAndKeepsValidText) {
  struct Case {
    std::string_view text;
    std::string_view valid;
  };
  const Case cases[] = {
      {"plain äö€😀", "plain äö€😀"},
      {"\xff", "\uFFFD"},
      {"a\xc3", "a\uFFFD"},                       // truncated sequence
      {"\xc0\xaf", "\uFFFD\uFFFD"},               // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},     // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid);
  // Code points are counted, not bytes: these eight bytes form three characters.
  EXPECT_EQ(char_count("\xe2\x80\x9c\xc3\xbc\xe2\x80\x9d"), 3u);
}


}  // namespace
}  // namespace revoziz::util
