/*
 * Wraps PCRE2 for UTF-8 text. Regex compiles its pattern once and shares the compiled code with
 * every Match it returns, so named-group lookups keep working after the Regex is gone. search,
 * match and full_match all go through run and differ only in their anchoring options. run turns
 * PCRE2's output vector into byte-offset spans for the Match. find_all calls search repeatedly and
 * steps past empty matches.
 */
#include "revoziz/util/regex.hpp"

// Must be defined before pcre2.h is included, so that the generic pcre2_* names select the 8-bit
// library functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::util {

namespace {

// A negative result means an unknown code or a buffer too short, so the bare number is reported
// instead; otherwise n is the message length without its terminator.
std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Owns match data sized from the pattern, giving one offset pair for the whole match and one per
// capture group; a null result means allocation failed.
struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!data) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

// Length in bytes of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
std::size_t utf8_length(unsigned char lead) {
  // A lead byte of 0xE2 gives 3; continuation bytes 0x80–0xBF count as 1.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

struct Regex::Code {
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  pcre2_code* code;
};

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
  // PCRE2_UTF makes offsets and character steps follow UTF-8 sequences, and PCRE2_UCP makes \w, \d
  // and similar classes use Unicode properties.
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & IGNORE_CASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &offset, nullptr);
  if (!code)
    throw builtin::ValueError(fmt::format("Invalid regular expression {}: {} at offset {}.",
                                          quoted_literal(pattern), error_text(error), offset));
  // Shared ownership: each Match holds this same pointer, and the code is freed only when the last
  // holder goes.
  code_ = std::make_shared<const Code>(code);
}

std::size_t Regex::group_count() const {
  uint32_t count = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

std::optional<Match> Regex::run(std::string_view subject, std::size_t start,
                                unsigned options) const {
  // A start beyond the subject gives no match instead of a PCRE2 offset error.
  if (start > subject.size()) return std::nullopt;
  MatchData md(code_->code);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       start, options, md.data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0)
    throw builtin::ValueError(fmt::format("Regular expression failed: {}.", error_text(rc)));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
  // Entry 0 is the whole match and entry i is group i; a group that took no part in the match is
  // stored as UNSET.
  std::vector<std::pair<std::size_t, std::size_t>> spans(group_count() + 1);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (ovector[2 * i] == PCRE2_UNSET)
      spans[i] = {Match::UNSET, Match::UNSET};
    else
      spans[i] = {ovector[2 * i], ovector[2 * i + 1]};
  }
  return Match(code_, subject, std::move(spans));
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
  return run(subject, start, 0);
}

std::optional<Match> Regex::match(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED);
}

std::optional<Match> Regex::full_match(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  // The <= lets an empty match at the very end be found. For the pattern "x*" on "ab", empty
  // matches are found at 0, 1 and 2, and the search stops after the one at 2.
  while (pos <= subject.size()) {
    auto m = search(subject, pos);
    if (!m) break;
    std::size_t next = m->end();
    if (m->end() == m->start()) {
      // An empty match: step over one character so the next search makes progress.
      if (next >= subject.size()) {
        out.push_back(std::move(*m));
        break;
      }
      next += utf8_length(static_cast<unsigned char>(subject[next]));
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

std::optional<std::string_view> Match::group(std::size_t index) const {
  if (index >= spans_.size())
    throw builtin::IndexError(fmt::format("No group {} in the match.", index));
  auto [begin, end] = spans_[index];
  if (begin == UNSET) return std::nullopt;
  return subject_.substr(begin, end - begin);
}

std::optional<std::string_view> Match::group(std::string_view name) const {
  // PCRE2 needs a zero-terminated name, which a string_view need not provide, so the name is
  // copied first.
  std::string key(name);
  int number = pcre2_substring_number_from_name(code_->code,
                                                reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (number < 0) throw builtin::IndexError(fmt::format("No group named {} in the match.", name));
  return group(static_cast<std::size_t>(number));
}

}  // namespace revoziz::util
