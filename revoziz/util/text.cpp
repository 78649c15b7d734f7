/*
 * Decodes UTF-8 in two ways: by hand in next_utf8, for validation, repair and quoting, and through
 * ICU in decode, for splitting, casing and sentence checks. Along the ICU path a malformed byte
 * travels as a negative marker, so it is written back unchanged. Case changes use ICU's root
 * locale. The identifier casings build on one another: joined_case feeds the snake and kebab
 * forms, and start_case feeds pascal_case, which feeds camel_case. Hex and Base64 work on raw
 * bytes with their own digit tables and keep no state between calls.
 */
#include "revoziz/util/text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace revoziz::util {

namespace {

// The code point of the well-formed UTF-8 sequence starting at `i`, and its length; length 0
// when the byte there starts none (a stray continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF or a sequence cut short).
struct Utf8Char {
  std::size_t length;
  char32_t cp;
};

// Precondition: i < s.size(); every caller loops while i is in range. The lead byte picks the
// length and its payload bits, and each continuation byte adds six bits. Example: C3 A9 gives
// 0x03, then (0x03 << 6) | 0x29 = 0xE9, with length 2. Leads C0 and C1 are refused up front, since
// they could only start overlong two-byte forms.
Utf8Char next_utf8(std::string_view s, std::size_t i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[i];
  if (c < 0x80) return {1, c};
  std::size_t len;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of the text is malformed; this check also keeps the loop below
  // within bounds.
  if (s.size() - i < len) return {0, 0};
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // Checks by value: overlong three- and four-byte forms, F4 sequences beyond U+10FFFF and encoded
  // surrogates all end up here.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {0, 0};
  }
  return {len, cp};
}

// Python's idea of a printable character: not a control, format, surrogate, private-use or
// unassigned code point, and no separator except the blank.
bool is_printable(char32_t c) noexcept {
  // The blank is checked first because it belongs to the space-separator class that the mask below
  // hides.
  if (c == U' ') return true;
  constexpr auto hidden = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK |
                          U_GC_CN_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_ZS_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & hidden) == 0;
}

char pick_quote(std::string_view text) noexcept {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are chosen only when they avoid an escape; a text with both kinds or neither
  // keeps single quotes.
  return has_single && !has_double ? '"' : '\'';
}

// The escape shared by texts and bytes, or false when the character stands as it is.
bool append_common_escape(std::string& out, char32_t c, char quote) {
  // The backslash and the chosen quote are tested first, so they are escaped although they are
  // printable. Other control bytes and DEL become \xhh, e.g. 0x1B as \x1b.
  if (c == U'\\' || c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c == U'\n') {
    out += "\\n";
  } else if (c == U'\r') {
    out += "\\r";
  } else if (c == U'\t') {
    out += "\\t";
  } else if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
  // Plain ASCII, the common case, needs no decoding.
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (std::all_of(s.begin(), s.end(), ascii)) return true;
  for (std::size_t i = 0; i < s.size();) {
    const auto next = next_utf8(s, i);
    if (next.length == 0) return false;
    i += next.length;
  }
  return true;
}

// Each byte that starts no valid sequence becomes one U+FFFD and the scan resumes at the next
// byte, so a cut-off sequence E2 82 yields two replacement characters.
std::string valid_utf8(std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto next = next_utf8(text, i);
    if (next.length == 0) {
      out += REPLACEMENT;
      ++i;
    } else {
      out.append(text.substr(i, next.length));
      i += next.length;
    }
  }
  return out;
}

// Counts bytes that are not continuation bytes (10xxxxxx) and validates nothing, so on malformed
// input a stray lead byte counts as a character and a stray continuation byte counts as none.
std::size_t char_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string quoted_literal(std::string_view text) {
  const char quote = pick_quote(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (std::size_t i = 0; i < text.size();) {
    const auto next = next_utf8(text, i);
    // A malformed byte is shown by its own value and the scan moves one byte on, so the rest of a
    // broken sequence is examined afresh.
    if (next.length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const char32_t c = next.cp;
    if (!append_common_escape(out, c, quote)) {
      if (c < 0x80 || is_printable(c))
        out.append(text.substr(i, next.length));
      else if (c <= 0xFF)
        out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
      else if (c <= 0xFFFF)
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      else
        out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
    }
    i += next.length;
  }
  out += quote;
  return out;
}

std::string quoted_literal(ByteView data) {
  // The quote choice reads the raw bytes as characters; only the ASCII quote bytes affect it.
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const char quote = pick_quote(text);
  std::string out = "b";
  out += quote;
  for (const std::uint8_t byte : data) {
    if (append_common_escape(out, byte, quote)) continue;
    // A byte below 0x80 left after the common escapes is printable ASCII; each higher byte is
    // escaped, and no UTF-8 decoding takes place.
    if (byte < 0x80)
      out += static_cast<char>(byte);
    else
      out += fmt::format("\\x{:02x}", byte);
  }
  out += quote;
  return out;
}

// Every letter category counts, and so does any character with a numeric type, which covers digits
// as well as characters such as U+00BD.
bool is_word_char(char32_t c) noexcept {
  const auto cp = static_cast<UChar32>(c);
  if (c == U'_') return true;
  if ((U_GET_GC_MASK(cp) & U_GC_L_MASK) != 0) return true;
  return u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

namespace {

// Code points of a text; a malformed byte is kept as a negative marker and written back
// unchanged, so that no input byte is lost.
struct Decoded {
  // A valid code point is stored as it is; a malformed byte b is stored as -1 - b, so 0xE9 becomes
  // -234, and append turns it back into the same byte.
  std::vector<UChar32> cps;
};

Decoded decode(std::string_view s) {
  Decoded d;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    d.cps.push_back(c < 0 ? -1 - static_cast<UChar32>(p[start]) : c);
    // U8_NEXT may have moved past more than one byte of a broken sequence. Restarting one byte
    // after the start gives each byte its own marker and lets a valid character right after a
    // stray lead still decode.
    if (c < 0) i = start + 1;
  }
  return d;
}

void append(std::string& out, UChar32 c) {
  if (c < 0) {
    out += static_cast<char>(-1 - c);
    return;
  }
  char buf[4];
  int32_t len = 0;
  // Non-negative values come only from successful U8_NEXT decoding, so they are valid code points
  // and four bytes are enough.
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
  out.append(buf, static_cast<std::size_t>(len));
}

std::string map_case(std::string_view s, bool upper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (upper) {
    // The root locale keeps results independent of the process locale; full case mapping can
    // change the length, as ß upper-cases to SS.
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Byte length of the first character (1 for a malformed lead byte).
std::size_t first_char_len(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, n, c);
  // By now i has moved past the character, so it is the length; with_first passes only non-empty
  // text.
  return c < 0 ? 1 : static_cast<std::size_t>(i);
}

std::string with_first(std::string_view text, bool upper) {
  if (text.empty()) return {};
  const std::size_t k = first_char_len(text);
  std::string head(text.substr(0, k));
  // Only a well-formed head is case-mapped, so a malformed lead byte is kept as it is. Example:
  // "élan" upper-cased this way gives "Élan".
  if (is_valid_utf8(head)) head = map_case(head, upper);
  head.append(text.substr(k));
  return head;
}

// Only U+0020 splits, and each one does: "a  b" gives "a", "", "b"; a leading blank gives an empty
// first piece; and an empty text gives one empty piece.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(' ', start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool is_space(UChar32 c) {
  // The negative markers of malformed bytes never count as space. Besides ICU's white space,
  // 0x1C–0x1F count as space too.
  return c >= 0 && (u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F));
}

// Runs of white space, and white space at either end, yield no empty pieces; a malformed byte
// stays inside its piece.
std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> pieces;
  std::string cur;
  bool in_piece = false;
  for (UChar32 c : decode(text).cps) {
    if (is_space(c)) {
      if (in_piece) pieces.push_back(std::move(cur));
      cur.clear();
      in_piece = false;
    } else {
      append(cur, c);
      in_piece = true;
    }
  }
  if (in_piece) pieces.push_back(std::move(cur));
  return pieces;
}

std::string drop_nonword(std::string_view piece) {
  std::string out;
  for (UChar32 c : decode(piece).cps) {
    // The markers of malformed bytes are dropped along with each non-word character.
    if (c >= 0 && is_word_char(static_cast<char32_t>(c))) append(out, c);
  }
  return out;
}

// The whole text is lower-cased before splitting. Example with drop: "Hello, World!" gives
// "hello," and "world!", then "hello" and "world", then "hello_world". Empty pieces still get a
// separator, so "A  b" gives "a__b".
std::string joined_case(std::string_view text, bool drop, std::string_view sep) {
  const std::string lower = to_lower(text);
  std::string out;
  bool first = true;
  for (std::string_view piece : split_blanks(lower)) {
    if (!first) out += sep;
    first = false;
    if (drop) {
      out += drop_nonword(piece);
    } else {
      out += piece;
    }
  }
  return out;
}

// A single item is returned without the lead. Otherwise all items but the last are comma-joined
// after the lead, so {a, b, c} with "one of " and " or " gives "one of a, b or c".
std::string join_listing(const std::vector<std::string>& items, std::string_view lead,
                         std::string_view last_sep) {
  if (items.empty()) return {};
  if (items.size() == 1) return items.front();
  std::string out(lead);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  out += last_sep;
  out += items.back();
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) { return map_case(text, false); }
std::string to_upper(std::string_view text) { return map_case(text, true); }

std::string terminate_sentence(std::string_view text) {
  if (text.empty() || is_terminated_sentence(text)) return std::string(text);
  return std::string(text) + ".";
}

bool is_terminated_sentence(std::string_view text, std::u32string_view terminators) {
  const auto cps = decode(text).cps;
  // A trailing malformed byte has a negative marker and never matches a terminator.
  if (cps.empty() || cps.back() < 0) return false;
  return terminators.find(static_cast<char32_t>(cps.back())) != std::u32string_view::npos;
}

std::string sentence_case(std::string_view text) { return with_first(text, true); }
std::string initial_lower_case(std::string_view text) { return with_first(text, false); }

std::string low_snake_case(std::string_view text, bool drop_nonword_chars) {
  return joined_case(text, drop_nonword_chars, "_");
}

std::string low_kebab_case(std::string_view text, bool drop_nonword_chars) {
  return joined_case(text, drop_nonword_chars, "-");
}

std::string high_snake_case(std::string_view text, bool drop_nonword_chars) {
  // Example: "Max speed" gives "max_speed", then "MAX_SPEED".
  return to_upper(low_snake_case(text, drop_nonword_chars));
}

std::string start_case(std::string_view text, bool modify_tails, bool drop_nonword_chars) {
  // With modify_tails the whole text is lowered first, so "hELLO wORLD" gives "Hello World";
  // without it only first characters change and it gives "HELLO WORLD". A double blank stays a
  // double blank, because its empty piece stays empty.
  const std::string base = modify_tails ? to_lower(text) : std::string(text);
  std::string out;
  bool first = true;
  for (std::string_view piece : split_blanks(base)) {
    if (!first) out += ' ';
    first = false;
    out += sentence_case(drop_nonword_chars ? drop_nonword(piece) : std::string(piece));
  }
  return out;
}

std::string pascal_case(std::string_view text, bool modify_tails, bool drop_nonword_chars) {
  std::string out;
  // split_white drops the empty pieces left by repeated blanks. It also splits at other white
  // space that pieces keep when non-word characters are not dropped, which is why each piece is
  // capitalised again. Example: "max speed" gives "Max Speed", then "MaxSpeed".
  for (const auto& piece : split_white(start_case(text, modify_tails, drop_nonword_chars))) {
    out += sentence_case(piece);
  }
  return out;
}

std::string camel_case(std::string_view text, bool modify_tails, bool drop_nonword_chars) {
  return initial_lower_case(pascal_case(text, modify_tails, drop_nonword_chars));
}

std::string one_of(const std::vector<std::string>& items) {
  return join_listing(items, "one of ", " or ");
}

std::string csv_and(const std::vector<std::string>& items) {
  return join_listing(items, "", " and ");
}

bool is_sha1_hex(std::string_view text) noexcept {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string hexdump(ByteView data, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (data.empty()) return out;
  out.reserve(data.size() * (2 + separator.size()));
  // Example: {0x0A, 0xFF} with ":" gives "0A:FF".
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += separator;
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

ByteView drop_after_null(ByteView data) noexcept {
  const auto it = std::find(data.begin(), data.end(), std::uint8_t{0});
  // When there is no zero byte, find returns end and the whole view is kept.
  return data.first(static_cast<std::size_t>(it - data.begin()));
}

std::string to_base64(ByteView data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes becomes four characters, padding included.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form a 24-bit value that is read as four 6-bit indices, high bits first.
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                            data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  // A tail of one or two bytes is zero-filled on the right. "Ma" (4D 61) gives v = 0x4D6100,
  // indices 19, 22 and 4, so "TWE="; a single byte gives two characters and "==".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> from_base64(std::string_view s) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++pad; continue; }
    else return std::nullopt;
    // After any '=' an alphabet character is refused, so padding can only come at the end.
    if (pad != 0) return std::nullopt;
    // Only the lowest bits + 8 bits of acc are ever read, so older bits shifting out of the top do
    // no harm. After each step bits stays below 8, cycling 6, 4, 2, 0 over four characters.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // A leftover of 6 bits is one lone character after the last full group, which cannot make a
  // byte. Example: "TWE" leaves 2 bits and decodes to "Ma", as "TWE=" does.
  if (pad > 2 || bits >= 6) return std::nullopt;
  return out;
}

}  // namespace revoziz::util
