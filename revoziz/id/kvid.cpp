#include "revoziz/id/kvid.hpp"

#include <initializer_list>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/hash.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::id {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// Number of ASCII digits at text[pos..].
std::size_t count_digits(std::string_view text, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < text.size() && is_ascii_digit(text[pos + n])) ++n;
  return n;
}

// Decimal value of a digit run; none when it does not fit 64 bits. Such numbers are treated
// as no match, so that no code with a wrapped number can come out of a parse.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

struct ProjectMatch {
  std::string_view ns, major, minor;
  std::size_t end;
};

// Namespace of one to three upper-case letters, four digits, a hyphen, and four digits when
// four are there, else two.
std::optional<ProjectMatch> match_project(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && pos < 3 && is_ascii_upper(text[pos])) ++pos;
  if (pos == 0) return std::nullopt;
  const std::string_view ns = text.substr(0, pos);
  if (count_digits(text, pos) < 4) return std::nullopt;
  const std::string_view major = text.substr(pos, 4);
  pos += 4;
  if (pos >= text.size() || text[pos] != '-') return std::nullopt;
  ++pos;
  const std::size_t minor_len = count_digits(text, pos);
  std::size_t take;
  if (minor_len >= 4) {
    take = 4;
  } else if (minor_len >= 2) {
    take = 2;
  } else {
    return std::nullopt;
  }
  return ProjectMatch{ns, major, text.substr(pos, take), pos + take};
}

struct VersionMatch {
  std::uint64_t major;
  std::uint64_t minor;
  std::string_view status;
};

// An optional "v", two or more digits, optionally "pre" with an optional number that starts
// with 1 to 9, optionally a hyphen and lower-case letters, then the end of the text.
std::optional<VersionMatch> match_version(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && text[pos] == 'v') ++pos;
  const std::size_t major_len = count_digits(text, pos);
  if (major_len < 2) return std::nullopt;
  const auto major = decimal(text.substr(pos, major_len));
  if (!major) return std::nullopt;
  pos += major_len;
  std::uint64_t minor = KVVersion::MINOR_FINAL;
  if (text.substr(pos, 3) == "pre") {
    pos += 3;
    minor = KVVersion::MINOR_SNAPSHOT;
    if (pos < text.size() && text[pos] >= '1' && text[pos] <= '9') {
      const std::size_t len = count_digits(text, pos);
      const auto number = decimal(text.substr(pos, len));
      if (!number) return std::nullopt;
      minor = *number;
      pos += len;
    }
  }
  std::string_view status;
  if (pos < text.size() && text[pos] == '-') {
    std::size_t end = pos + 1;
    while (end < text.size() && is_ascii_lower(text[end])) ++end;
    if (end == pos + 1) return std::nullopt;
    status = text.substr(pos + 1, end - pos - 1);
    pos = end;
  }
  if (pos != text.size()) return std::nullopt;
  return VersionMatch{*major, minor, status};
}

[[noreturn]] void not_a_kvid(std::string_view text) {
  throw ProjectVersionCodeError(
      fmt::format("Not a valid KVID: {}.", util::quoted_literal(text)));
}

// Words of a file name are letters and digits of any script; an underscore, anything else and
// bytes that are not UTF-8 separate them.
bool is_separator(UChar32 c) {
  return c < 0 || c == '_' || !util::is_word_char(static_cast<char32_t>(c));
}

// The stem split into words and separators, always word first and last (either may be empty).
std::vector<std::string_view> split_words(std::string_view stem) {
  std::vector<std::string_view> parts;
  if (stem.size() > static_cast<std::size_t>(INT32_MAX)) return {stem};
  std::size_t start = 0;
  bool in_separator = false;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(stem.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(stem.data());
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const bool sep = is_separator(c);
    if (sep != in_separator) {
      parts.push_back(stem.substr(start, static_cast<std::size_t>(at) - start));
      start = static_cast<std::size_t>(at);
      in_separator = sep;
    }
  }
  parts.push_back(stem.substr(start));
  if (in_separator) parts.emplace_back();
  return parts;
}

// A non-negative integer of a record field; a type error for anything else.
std::uint64_t field_number(const util::doc::Value& v, std::string_view what) {
  if (v.is_integer() && (v.is_large_unsigned() || v.as_int64() >= 0)) return v.as_uint64();
  throw builtin::TypeError(
      fmt::format("Not a valid {} number: {}.", what, util::doc::repr(v)));
}

// A pair of numbers from a two-element array.
std::pair<std::uint64_t, std::uint64_t> field_pair(const util::doc::Array& a,
                                                   std::string_view what) {
  if (a.size() != 2) {
    throw builtin::TypeError(fmt::format("A {} pair has two numbers, not {}.", what, a.size()));
  }
  return {field_number(a[0], what), field_number(a[1], what)};
}

// The map's entries, each under one of the allowed text keys; a type error for any other key.
void check_keys(const util::doc::Map& m, std::initializer_list<std::string_view> allowed,
                std::string_view what) {
  for (const auto& entry : m) {
    bool known = false;
    if (entry.key.is_text()) {
      for (auto key : allowed) known = known || entry.key.as_text() == key;
    }
    if (!known) {
      throw builtin::TypeError(
          fmt::format("Unknown field {} of a {}.", util::doc::repr(entry.key), what));
    }
  }
}

// An upper bound on the length of a code that starts the text: the project, "v", and the
// longest run that the version grammar could consume; 0 when no code can start the text.
std::size_t longest_code_extent(std::string_view text) {
  const auto project = match_project(text);
  if (!project || project->end >= text.size() || text[project->end] != 'v') return 0;
  std::size_t pos = project->end + 1;
  if (pos < text.size() && text[pos] == 'v') ++pos;
  pos += count_digits(text, pos);
  if (text.substr(pos, 3) == "pre") {
    pos += 3;
    pos += count_digits(text, pos);
  }
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    while (pos < text.size() && is_ascii_lower(text[pos])) ++pos;
  }
  return pos;
}

}  // namespace

int minor_width_bits(std::string_view ns) noexcept { return ns == NAMESPACE_HABI_PLUGIN ? 16 : 8; }

int minor_digits(std::string_view ns) noexcept { return minor_width_bits(ns) == 16 ? 4 : 2; }

Project Project::from_tuple(std::pair<std::uint64_t, std::uint64_t> major_minor, std::string ns) {
  Project project(std::move(ns), major_minor.first, major_minor.second);
  project.validate();
  return project;
}

Project Project::from_str(std::string_view text) {
  const auto m = match_project(text);
  if (!m) not_a_kvid(text);
  if (m->minor.size() != static_cast<std::size_t>(minor_digits(m->ns))) {
    throw ProjectVersionCodeError(fmt::format(
        "Minor project ID {} does not have the correct length for project namespace {}.",
        m->minor, m->ns));
  }
  Project project(std::string(m->ns), *decimal(m->major), *decimal(m->minor));
  project.validate();
  return project;
}

Project Project::from_doc(const util::doc::Value& v) {
  if (v.is_text()) return from_str(v.as_text());
  if (v.is_array()) return from_tuple(field_pair(v.as_array(), "project"));
  if (v.is_map()) {
    const auto& m = v.as_map();
    check_keys(m, {"namespace", "major", "minor"}, "project");
    const auto* ns = m.find("namespace");
    const auto* major = m.find("major");
    const auto* minor = m.find("minor");
    if (ns == nullptr || !ns->is_text() || major == nullptr || minor == nullptr) {
      throw builtin::TypeError("A project map needs a text \"namespace\", \"major\" and \"minor\".");
    }
    return Project(ns->as_text(), field_number(*major, "project"), field_number(*minor, "project"));
  }
  throw builtin::TypeError(fmt::format("Not a valid project: {}.", util::doc::repr(v)));
}

util::doc::Value Project::to_doc() const {
  return util::doc::Map{{"namespace", namespace_}, {"major", major_}, {"minor", minor_}};
}

void Project::validate() const {
  const std::uint64_t bound = (std::uint64_t{1} << minor_width_bits(namespace_)) - 1;
  if (minor_ > bound) {
    throw ProjectVersionCodeError(fmt::format(
        "Minor project ID {} is too large for project namespace {}.", minor_, namespace_));
  }
}

std::string Project::str() const {
  return fmt::format("{}{:04}-{:0{}}", namespace_, major_, minor_, minor_digits(namespace_));
}

KVVersion KVVersion::from_tuple(std::pair<std::uint64_t, std::uint64_t> major_minor,
                                std::string status) {
  return KVVersion(major_minor.first, major_minor.second, std::move(status));
}

KVVersion KVVersion::from_str(std::string_view text) {
  const auto m = match_version(text);
  if (!m) {
    throw InvalidFormatError(
        fmt::format("Not a valid Korvant version ID: {}.", util::quoted_literal(text)));
  }
  return KVVersion(m->major, m->minor, std::string(m->status));
}

KVVersion KVVersion::from_doc(const util::doc::Value& v) {
  if (v.is_text()) {
    try {
      return from_str(v.as_text());
    } catch (const InvalidFormatError& e) {
      throw builtin::ValueError(e.message(), std::current_exception());
    }
  }
  if (v.is_array()) return from_tuple(field_pair(v.as_array(), "version"));
  if (v.is_map()) {
    const auto& m = v.as_map();
    check_keys(m, {"major", "minor", "status"}, "version");
    const auto* major = m.find("major");
    const auto* minor = m.find("minor");
    const auto* status = m.find("status");
    if (major == nullptr) throw builtin::TypeError("A version map needs \"major\".");
    if (status != nullptr && !status->is_text()) {
      throw builtin::TypeError("The status of a version is a text.");
    }
    return KVVersion(field_number(*major, "version"),
                     minor == nullptr ? MINOR_FINAL : field_number(*minor, "version"),
                     status == nullptr ? std::string() : status->as_text());
  }
  throw builtin::TypeError(fmt::format("Not a valid version: {}.", util::doc::repr(v)));
}

util::doc::Value KVVersion::to_doc() const {
  return util::doc::Map{{"major", major_}, {"minor", minor_}, {"status", status_}};
}

std::string KVVersion::str() const {
  std::string out = fmt::format("{:02}", major_);
  if (minor_ == MINOR_SNAPSHOT) {
    out += "pre";
  } else if (minor_ != MINOR_FINAL) {
    out += fmt::format("pre{}", minor_);
  }
  if (!status_.empty()) {
    out += '-';
    out += status_;
  }
  return out;
}

std::strong_ordering operator<=>(const KVVersion& a, const KVVersion& b) noexcept {
  if (auto c = a.major_ <=> b.major_; c != 0) return c;
  const bool a_final = a.minor_ == KVVersion::MINOR_FINAL;
  const bool b_final = b.minor_ == KVVersion::MINOR_FINAL;
  if (auto c = a_final <=> b_final; c != 0) return c;
  return a.minor_ <=> b.minor_;
}

KVID KVID::from_tuple(const std::array<std::uint64_t, 4>& numbers, std::string ns,
                      std::string status) {
  return KVID(Project::from_tuple({numbers[0], numbers[1]}, std::move(ns)),
              KVVersion::from_tuple({numbers[2], numbers[3]}, std::move(status)));
}

KVID KVID::from_str(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  const auto project = match_project(body);
  if (!project || project->end >= body.size() || body[project->end] != 'v') not_a_kvid(text);
  const std::string_view version = body.substr(project->end + 1);
  if (!match_version(version)) not_a_kvid(text);
  return KVID(Project::from_str(body.substr(0, project->end)), KVVersion::from_str(version));
}

KVID KVID::from_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last extension, as long as the dot neither starts nor ends the name.
  const auto dot = name.rfind('.');
  const std::string_view stem =
      (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) ? name.substr(0, dot)
                                                                          : name;
  // Dropping trailing words always leaves a prefix of the stem. Prefixes longer than any code
  // at the start of the stem could be are skipped unparsed, so long names cost linear time.
  const std::size_t bound = longest_code_extent(stem);
  const auto parts = split_words(stem);
  std::size_t length = stem.size();
  for (std::size_t kept = parts.size(); length > 0; kept -= 2) {
    if (length <= bound) {
      try {
        return from_str(stem.substr(0, length));
      } catch (const ProjectVersionCodeError&) {
        // Not a code yet: drop the last word and the separator before it.
      }
    }
    if (kept < 3) break;
    length -= parts[kept - 1].size() + parts[kept - 2].size();
  }
  throw ProjectVersionCodeError(fmt::format("No KVID found in file name \u201c{}\u201d.", name));
}

std::string KVID::str() const { return project_.str() + "v" + version_.str(); }

namespace {
void require_same_project(const KVID& a, const KVID& b) {
  if (!(a.project() == b.project())) {
    throw IncomparableError("Version identifiers can only be compared within a project.");
  }
}
}  // namespace

bool operator<(const KVID& a, const KVID& b) {
  require_same_project(a, b);
  return a.version_ < b.version_;
}
bool operator<=(const KVID& a, const KVID& b) {
  require_same_project(a, b);
  return a.version_ <= b.version_;
}
bool operator>(const KVID& a, const KVID& b) {
  require_same_project(a, b);
  return a.version_ > b.version_;
}
bool operator>=(const KVID& a, const KVID& b) {
  require_same_project(a, b);
  return a.version_ >= b.version_;
}

}  // namespace revoziz::id

std::size_t std::hash<revoziz::id::Project>::operator()(
    const revoziz::id::Project& p) const noexcept {
  std::size_t h = std::hash<std::string>{}(p.namespace_id());
  revoziz::util::hash_mix_value(h, p.major());
  revoziz::util::hash_mix_value(h, p.minor());
  return h;
}
