/*
 * Parses, validates, prints, orders and hashes semantic versions. from_str peels off the build
 * after '+', then the prerelease after the first '-', and requires exactly three numeric core
 * parts. The constructor checks the identifier rules itself, so versions built directly obey them
 * too. from_doc accepts a text or a map. Ordering and hashing both leave out the build, keeping
 * them consistent with equality.
 */
#include "revoziz/id/semantic_version.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/hash.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::id {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// At least one part is always returned: "" gives one empty part, and "a..b" gives "a", "", "b",
// which lets callers reject empty identifiers.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    // With npos as the count, substr takes the rest of the text.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// "0", or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
  // "0" passes, but "01" and "" are rejected.
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // value*10+d fits exactly when value <= (MAX-d)/10, so 18446744073709551615 is accepted and
    // 18446744073709551616 is rejected without wrapping.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; in a prerelease, an identifier of
// digits only has no leading zero.
bool valid_identifiers(std::string_view s, bool prerelease) {
  for (auto part : split_dots(s)) {
    // Rejects leading, trailing or doubled dots.
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_ident_char(c)) return false;
    }
    // "01" fails only in a prerelease: build metadata may keep it, and "0a" passes because it is
    // not all digits.
    if (prerelease && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

[[noreturn]] void invalid(std::string_view text) {
  throw builtin::ValueError(
      fmt::format("Not a valid semantic version: {}.", util::quoted_literal(text)));
}

// Numeric identifiers have no leading zeros, so longer means larger.
std::weak_ordering compare_numeric(std::string_view a, std::string_view b) {
  // "9" against "10": sizes 1 and 2 decide, so 9 ranks lower; equal lengths compare digit by
  // digit.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::weak_ordering compare_prerelease(std::string_view a, std::string_view b) {
  // A version without prerelease ranks above every prerelease of it.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  const auto pa = split_dots(a);
  const auto pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const bool na = all_digits(pa[i]);
    const bool nb = all_digits(pb[i]);
    std::weak_ordering c = std::weak_ordering::equivalent;
    if (na && nb) {
      c = compare_numeric(pa[i], pb[i]);
    } else if (na != nb) {
      // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
      c = na ? std::weak_ordering::less : std::weak_ordering::greater;
    } else {
      // Byte-wise ASCII comparison, so "Beta" < "alpha" because uppercase sorts first.
      c = pa[i].compare(pb[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // With equal leading parts, more parts rank higher: "alpha" < "alpha.1".
  return pa.size() <=> pb.size();
}

}  // namespace

SemanticVersion::SemanticVersion(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                                 std::string prerelease, std::string build)
    : major_(major),
      minor_(minor),
      patch_(patch),
      prerelease_(std::move(prerelease)),
      build_(std::move(build)) {
  // The numbers are not checked; only non-empty strings are validated.
  if (!prerelease_.empty() && !valid_identifiers(prerelease_, true)) {
    throw builtin::ValueError(
        fmt::format("Not a valid prerelease: {}.", util::quoted_literal(prerelease_)));
  }
  if (!build_.empty() && !valid_identifiers(build_, false)) {
    throw builtin::ValueError(
        fmt::format("Not valid build metadata: {}.", util::quoted_literal(build_)));
  }
}

SemanticVersion SemanticVersion::from_str(std::string_view text) {
  std::string_view rest = text;
  std::string_view build;
  // '+' is split first because the build may contain '-': in "1.0.0+b-7" the '-' search then never
  // sees "b-7".
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty() || !valid_identifiers(build, false)) invalid(text);
  }
  std::string_view prerelease;
  // The first '-' starts the prerelease, so "1.0.0-rc-1" gives prerelease "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    prerelease = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (prerelease.empty() || !valid_identifiers(prerelease, true)) invalid(text);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) invalid(text);
  const auto major = numeric_identifier(core[0]);
  const auto minor = numeric_identifier(core[1]);
  const auto patch = numeric_identifier(core[2]);
  if (!major || !minor || !patch) invalid(text);
  return SemanticVersion(*major, *minor, *patch, std::string(prerelease), std::string(build));
}

SemanticVersion SemanticVersion::from_doc(const util::doc::Value& v) {
  // Text errors surface as value errors from from_str, not as this function's type error.
  if (v.is_text()) return from_str(v.as_text());
  const auto invalid_id = [] { return builtin::TypeError("Invalid semantic version ID."); };
  if (!v.is_map()) throw invalid_id();
  std::optional<std::uint64_t> major;
  std::uint64_t minor = 0, patch = 0;
  std::string prerelease, build;
  // An integer, or its decimal text: YAML read with plain scalars as written keeps `3` as "3".
  const auto number = [&](const util::doc::Value& x) -> std::uint64_t {
    if (x.is_text()) {
      const std::string& text = x.as_text();
      if (text.empty() || !all_digits(text)) throw invalid_id();
      std::uint64_t value = 0;
      for (char c : text) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) throw invalid_id();
        value = value * 10 + d;
      }
      return value;
    }
    // Anything that is not an integer, and any negative integer, is rejected.
    if (!x.is_integer() || (!x.is_large_unsigned() && x.as_int64() < 0)) throw invalid_id();
    return x.as_uint64();
  };
  // Identifiers may be given as numbers too; they stand for their decimal text.
  const auto identifiers = [&](const util::doc::Value& x) -> std::string {
    if (x.is_text()) return x.as_text();
    // Goes through number, so 5 gives "5" and a negative integer throws; text is taken as is and
    // checked later by the constructor.
    if (x.is_integer()) return fmt::format("{}", number(x));
    throw invalid_id();
  };
  // A repeated key overwrites the earlier value.
  for (const auto& entry : v.as_map()) {
    if (!entry.key.is_text()) throw invalid_id();
    const auto& key = entry.key.as_text();
    // Null is how writers put an absent part ("prerelease": null).
    if (entry.value.is_null() && key != "major") continue;
    if (key == "major") {
      major = number(entry.value);
    } else if (key == "minor") {
      minor = number(entry.value);
    } else if (key == "patch") {
      patch = number(entry.value);
    } else if (key == "prerelease" || key == "pre") {
      prerelease = identifiers(entry.value);
    } else if (key == "build") {
      build = identifiers(entry.value);
    } else {
      throw invalid_id();
    }
  }
  // Only major is required; minor and patch default to 0.
  if (!major) throw invalid_id();
  return SemanticVersion(*major, minor, patch, std::move(prerelease), std::move(build));
}

// from_doc reads this text back through from_str.
util::doc::Value SemanticVersion::to_doc() const { return util::doc::Value(str()); }

std::string SemanticVersion::str() const {
  // (1, 2, 3, "rc.1", "b5") gives "1.2.3-rc.1+b5".
  std::string out = fmt::format("{}.{}.{}", major_, minor_, patch_);
  if (!prerelease_.empty()) out += "-" + prerelease_;
  if (!build_.empty()) out += "+" + build_;
  return out;
}

std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) noexcept {
  if (auto c = a.major_ <=> b.major_; c != 0) return c;
  if (auto c = a.minor_ <=> b.minor_; c != 0) return c;
  if (auto c = a.patch_ <=> b.patch_; c != 0) return c;
  // Equal cores leave the prerelease to decide, so "1.0.0-alpha" < "1.0.0".
  return compare_prerelease(a.prerelease_, b.prerelease_);
}

}  // namespace revoziz::id

std::size_t std::hash<revoziz::id::SemanticVersion>::operator()(
    const revoziz::id::SemanticVersion& v) const noexcept {
  // Prereleases rank equivalent only when their texts are identical, so hashing the text agrees
  // with equality.
  std::size_t h = std::hash<std::string>{}(v.prerelease());
  for (auto n : {v.major(), v.minor(), v.patch()}) {
    revoziz::util::hash_mix_value(h, n);
  }
  return h;
}
