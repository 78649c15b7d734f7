/*
 * Turns doc values into typed field values and gathers validation failures. The detail converters
 * throw TypeError or ValueError for one bad value. A Context records failures under its current
 * path, counting all of them but keeping only the first MAX_KEPT_FAILURES, and merges failures
 * from other contexts and from nested ValidationErrors. A ValidationError carries the kept
 * failures, the true total and a message listing at most 100 of them.
 */
#include "revoziz/util/record.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace revoziz::util::record {

namespace {

constexpr std::size_t kListedFailures = 100;

// Builds, for example, "250 validation errors for Name", one "path: message" line for each of the
// first 100 failures, then "... and 150 more".
std::string describe(const std::string& record_name, const std::vector<Failure>& failures,
                     std::size_t total) {
  std::string out = fmt::format("{} validation error{} for {}", total, total == 1 ? "" : "s",
                                record_name);
  std::size_t listed = 0;
  for (const auto& f : failures) {
    if (listed++ == kListedFailures) break;
    out += fmt::format("\n{}: {}", to_string(f.path), f.message);
  }
  if (total > std::min(failures.size(), kListedFailures)) {
    out += fmt::format("\n... and {} more", total - std::min(failures.size(), kListedFailures));
  }
  return out;
}

}  // namespace

// Fields are joined with dots, and keys and indexes are bracketed: field items, index 2 and field
// name give "items[2].name"; an empty path reads "(root)".
std::string to_string(const Path& path) {
  if (path.empty()) return "(root)";
  std::string out;
  for (const auto& step : path) {
    if (const auto* f = std::get_if<FieldStep>(&step)) {
      if (!out.empty()) out += '.';
      out += f->name;
    } else if (const auto* k = std::get_if<KeyStep>(&step)) {
      out += '[' + doc::repr(k->key, 60) + ']';
    } else {
      out += fmt::format("[{}]", std::get<IndexStep>(step).index);
    }
  }
  return out;
}

ValidationError::ValidationError(std::string record_name, std::vector<Failure> failures,
                                 std::size_t total_failures)
    : record_name_(std::move(record_name)),
      failures_(std::move(failures)),
      total_(std::max(total_failures, failures_.size())) {
  init(describe(record_name_, failures_, total_), nullptr);
}

// Copies the borrowed steps into an owning Path: field names become strings, key pointers are
// dereferenced and copied, and Uuid steps become text keys.
Path Context::path() const {
  Path out;
  out.reserve(path_.size());
  for (const auto& step : path_) {
    if (const auto* name = std::get_if<std::string_view>(&step)) {
      out.emplace_back(std::in_place_type<FieldStep>, FieldStep{std::string(*name)});
    } else if (const auto* key = std::get_if<const doc::Value*>(&step)) {
      out.emplace_back(std::in_place_type<KeyStep>, KeyStep{**key});
    } else if (const auto* index = std::get_if<std::size_t>(&step)) {
      out.emplace_back(std::in_place_type<IndexStep>, IndexStep{*index});
    } else {
      out.emplace_back(std::in_place_type<KeyStep>, KeyStep{doc::Value(std::get<Uuid>(step).str())});
    }
  }
  return out;
}

void Context::fail(std::string message, std::exception_ptr cause) {
  ++total_;
  // Every failure raises total_, but only the first MAX_KEPT_FAILURES are kept, each with a copy
  // of the current path.
  if (failures_.size() < MAX_KEPT_FAILURES) {
    failures_.push_back(Failure{path(), std::move(message), std::move(cause)});
  }
}

// Takes other's whole count and moves its kept failures until the cap; the ones left behind still
// count through total_.
void Context::absorb(Context&& other) {
  total_ += other.total_;
  for (auto& f : other.failures_) {
    if (failures_.size() >= MAX_KEPT_FAILURES) break;
    failures_.push_back(std::move(f));
  }
}

void Context::absorb_nested(const ValidationError& e) {
  // Counted as the nested error counted them, so that `total` stays the number of failures.
  total_ += e.total() - e.failures().size();
  const Path here = path();
  for (const auto& f : e.failures()) {
    Path p = here;
    p.insert(p.end(), f.path.begin(), f.path.end());
    ++total_;
    if (failures_.size() < MAX_KEPT_FAILURES) failures_.push_back(Failure{std::move(p), f.message, f.cause});
  }
  // A nested error with no failures still leaves one failure, its message, at the current path.
  if (e.total() == 0) fail(e.message());
}

namespace detail {

void not_a(std::string_view what) { throw builtin::TypeError(fmt::format("Not {}.", what)); }

void fail_positive() { throw builtin::ValueError("Must be greater than zero."); }
void fail_non_negative() { throw builtin::ValueError("Must not be negative."); }

// Accepts a boolean or the integer 0 or 1; anything else raises TypeError through not_a, which
// always throws.
bool to_bool(const doc::Value& v) {
  if (v.is_bool()) return v.as_bool();
  if (v.is_integer() && !v.is_large_unsigned()) {
    const auto i = v.as_int64();
    if (i == 0 || i == 1) return i == 1;
  }
  not_a("a boolean");
}

namespace {

// A value as sign and magnitude by the integer rules; fails for anything that is no integer.
struct Integer {
  bool negative;
  std::uint64_t magnitude;
};

[[noreturn]] void out_of_range(const Integer& i, std::string_view range) {
  throw builtin::ValueError(
      fmt::format("Integer {}{} is out of range {}.", i.negative ? "-" : "", i.magnitude, range));
}

// Bools give 0 or 1, and reals are truncated toward zero (2.7 gives 2, -2.7 gives negative 2).
// Texts take an optional sign and decimal digits only. NaN, infinities, other kinds and malformed
// texts raise TypeError; magnitudes of 2^64 and above raise ValueError.
Integer integer_of(const doc::Value& v) {
  switch (v.kind()) {
    case doc::Value::Kind::Bool: return Integer{false, v.as_bool() ? 1u : 0u};
    case doc::Value::Kind::Integer:
      if (v.is_large_unsigned()) return Integer{false, v.as_uint64()};
      {
        const auto i = v.as_int64();
        return i < 0 ? Integer{true, static_cast<std::uint64_t>(-(i + 1)) + 1}
                     : Integer{false, static_cast<std::uint64_t>(i)};
      }
    case doc::Value::Kind::Real: {
      const double d = std::trunc(v.as_real());
      if (!std::isfinite(d)) not_a("an integer");
      if (std::fabs(d) >= 18446744073709551616.0) {
        throw builtin::ValueError(fmt::format("Number {} is out of range.", v.as_real()));
      }
      return d < 0 ? Integer{true, static_cast<std::uint64_t>(-d)}
                   : Integer{false, static_cast<std::uint64_t>(d)};
    }
    case doc::Value::Kind::Text: {
      std::string_view s = v.as_text();
      bool negative = false;
      if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
      }
      if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
        not_a("an integer");
      }
      std::uint64_t m = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), m);
      if (ec != std::errc() || end != s.data() + s.size()) {
        throw builtin::ValueError(fmt::format("Integer {} is out of range.", v.as_text()));
      }
      return Integer{negative && m != 0, m};
    }
    default: not_a("an integer");
  }
}

}  // namespace

std::int64_t to_signed(const doc::Value& v, std::int64_t min, std::int64_t max) {
  const Integer i = integer_of(v);
  const auto range = [&] { return fmt::format("{}..{}", min, max); };
  if (i.negative) {
    // The magnitude of min, computed without overflow: min = -128 gives 127, then 128.
    const std::uint64_t limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
    if (min >= 0 || i.magnitude > limit) out_of_range(i, range());
    // When the magnitude equals the limit, min itself is returned, since negating 2^63 as int64
    // would overflow.
    return i.magnitude == limit ? min : -static_cast<std::int64_t>(i.magnitude);
  }
  if (i.magnitude > static_cast<std::uint64_t>(max)) out_of_range(i, range());
  return static_cast<std::int64_t>(i.magnitude);
}

std::uint64_t to_unsigned(const doc::Value& v, std::uint64_t max) {
  const Integer i = integer_of(v);
  // Any negative value is out of range, for example "Integer -1 is out of range 0..255." when max
  // is 255.
  if ((i.negative && i.magnitude != 0) || i.magnitude > max) {
    out_of_range(i, fmt::format("0..{}", max));
  }
  return i.magnitude;
}

// Unlike to_bool and the integer converters, this refuses booleans and texts.
double to_real(const doc::Value& v) {
  if (v.is_real()) return v.as_real();
  if (v.is_integer()) {
    return v.is_large_unsigned() ? static_cast<double>(v.as_uint64())
                                 : static_cast<double>(v.as_int64());
  }
  not_a("a number");
}

// Returns a reference into v, valid only as long as v is.
const std::string& to_text(const doc::Value& v) {
  if (!v.is_text()) not_a("a text");
  return v.as_text();
}

Bytes to_bytes(const doc::Value& v) {
  if (v.is_bytes()) return v.as_bytes();
  if (v.is_text()) return Bytes(v.as_text().begin(), v.as_text().end());
  not_a("bytes");
}

}  // namespace detail

}  // namespace revoziz::util::record
