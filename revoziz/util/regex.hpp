// The project's one regular-expression engine: PCRE2 in UTF-8 mode, with Unicode-wide
// character classes (\w, \d and [[:alpha:]] cover every script).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace revoziz::util {

class Match;

class Regex {
 public:
  enum Flags : unsigned {
    NONE = 0,
    IGNORE_CASE = 1u << 0,
    MULTILINE = 1u << 1,  // ^ and $ at every line
    DOTALL = 1u << 2,     // . also matches a line break
  };

  // builtin::ValueError with the engine's reason and offset when the pattern is invalid.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);

  const std::string& pattern() const { return pattern_; }
  std::size_t group_count() const;

  // The first match anywhere at or after byte offset `start`.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  bool found_in(std::string_view subject) const;
  // A match that begins at the start of the subject.
  std::optional<Match> match(std::string_view subject) const;
  // A match that spans the whole subject.
  std::optional<Match> full_match(std::string_view subject) const;
  bool matches_fully(std::string_view subject) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;

  // Subjects that are no valid UTF-8 and matches that exceed the engine's backtracking limits
  // raise builtin::ValueError.

 private:
  friend class Match;
  struct Code;
  std::optional<Match> run(std::string_view subject, std::size_t start, unsigned options) const;
  std::string pattern_;
  std::shared_ptr<const Code> code_;
};

// One match, viewing the subject (which must outlive it): group 0 is the whole match; a group that did not take part has no value.
class Match {
 public:
  std::size_t size() const { return spans_.size(); }
  std::optional<std::string_view> group(std::size_t index) const;
  // A named group; builtin::IndexError when the expression has no such name.
  std::optional<std::string_view> group(std::string_view name) const;
  std::string_view text() const { return *group(0); }
  // Byte offsets of group 0 in the subject.
  std::size_t start() const { return spans_[0].first; }
  std::size_t end() const { return spans_[0].second; }

 private:
  friend class Regex;
  static constexpr std::size_t UNSET = static_cast<std::size_t>(-1);
  Match(std::shared_ptr<const Regex::Code> code, std::string_view subject,
        std::vector<std::pair<std::size_t, std::size_t>> spans)
      : code_(std::move(code)), subject_(subject), spans_(std::move(spans)) {}
  std::shared_ptr<const Regex::Code> code_;
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

inline bool Regex::found_in(std::string_view subject) const { return search(subject).has_value(); }
inline bool Regex::matches_fully(std::string_view subject) const {
  return full_match(subject).has_value();
}

}  // namespace revoziz::util
