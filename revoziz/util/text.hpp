// Texts (UTF-8) and bytes as text: validity, quoted printed forms, English phrasing,
// identifier casing, hexadecimal and Base64. Letters, digits and the underscore of every
// script count as word characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/util/bytes.hpp"

namespace revoziz::util {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;
inline bool is_valid_utf8(ByteView b) noexcept {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
// Number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text) noexcept;

// True for a letter, a digit (any numeric character) or the underscore, in any script.
bool is_word_char(char32_t c) noexcept;

// The quoted printed form of a text, as Python writes a text literal: in single quotes, or in
// double quotes when the text holds a single quote and no double quote; the backslash and the
// chosen quote escaped; tab, line feed and carriage return as \t \n \r; every other
// character that is not printable (controls, format characters, separators other than the
// blank, private-use and unassigned code points) as \xhh, \uhhhh or \Uhhhhhhhh; the rest as
// is. A byte that is not part of valid UTF-8 is shown as \xhh. Used wherever a message shows
// offending input, so that blanks, empty texts and invisible characters stay visible.
std::string quoted_literal(std::string_view text);
// Bytes the same way, as a Python bytes literal: b'...', every byte outside printable ASCII
// as \xhh.
std::string quoted_literal(ByteView data);

// The text with "." appended unless it ends with ".", "!" or "?"; an empty text stays empty.
std::string terminate_sentence(std::string_view text);
// True when the last character is one of the terminators; false for an empty text.
bool is_terminated_sentence(std::string_view text, std::u32string_view terminators = U".!?");

// First character upper-cased (lower-cased), the rest unchanged.
std::string sentence_case(std::string_view text);
std::string initial_lower_case(std::string_view text);

// Lower-cased, split at each single blank (repeated blanks give empty pieces), non-word
// characters dropped from each piece unless told otherwise, joined with "_" or "-".
std::string low_snake_case(std::string_view text, bool drop_nonword_chars = true);
std::string low_kebab_case(std::string_view text, bool drop_nonword_chars = true);
// low_snake_case upper-cased.
std::string high_snake_case(std::string_view text, bool drop_nonword_chars = true);

// Lower-cased first when modify_tails, split at each single blank, each piece stripped of
// non-word characters (unless told otherwise) and given an upper-case first character,
// joined with single blanks.
std::string start_case(std::string_view text, bool modify_tails = true,
                       bool drop_nonword_chars = true);
// start_case, split at runs of white space, each piece given an upper-case first character,
// joined without separator; camel_case then lower-cases the very first character.
std::string pascal_case(std::string_view text, bool modify_tails = true,
                        bool drop_nonword_chars = true);
std::string camel_case(std::string_view text, bool modify_tails = true,
                       bool drop_nonword_chars = true);

// "", "a", "one of a or b", "one of a, b or c".
std::string one_of(const std::vector<std::string>& items);
// "", "a", "a and b", "a, b and c".
std::string csv_and(const std::vector<std::string>& items);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Every byte as two upper-case hexadecimal digits, the pairs joined by the separator.
std::string hexdump(ByteView data, std::string_view separator = "");
// A SHA-1 digest as text: exactly 40 hexadecimal digits, of either case.
bool is_sha1_hex(std::string_view text) noexcept;
// The bytes before the first zero byte, or all of them when there is none.
ByteView drop_after_null(ByteView data) noexcept;
// Standard Base64 with padding, no line breaks.
std::string to_base64(ByteView data);
// Standard Base64, padding optional, whitespace skipped; none for any other character or a
// dangling partial group.
std::optional<Bytes> from_base64(std::string_view text);

}  // namespace revoziz::util
