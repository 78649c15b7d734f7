/*
 * Holds a number as int64, uint64 or double and keeps that kind through conversion to and from doc
 * values. Comparison across kinds is exact: integers become sign and magnitude, and a real is
 * split at its truncation, so no integer is rounded to a double. Hashing follows the same
 * equality, so a real with an integer value hashes as the integer in the alternative that
 * set_unsigned would pick.
 */
#include "revoziz/util/number.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::util {

// Keeps the rule that an integer fitting int64 is held as int64: 5 is held as int64, while 2^63
// and above are held as uint64.
void Number::set_unsigned(unsigned long long v) noexcept {
  if (v <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    real_ = static_cast<std::int64_t>(v);
  } else {
    real_ = static_cast<std::uint64_t>(v);
  }
}

Number Number::from_doc(const doc::Value& v) {
  switch (v.kind()) {
    case doc::Value::Kind::Bool: return Number(v.as_bool());
    case doc::Value::Kind::Integer:
      return v.is_large_unsigned() ? Number(static_cast<unsigned long long>(v.as_uint64()))
                                   : Number(static_cast<long long>(v.as_int64()));
    case doc::Value::Kind::Real: return Number(v.as_real());
    case doc::Value::Kind::Map: {
      const auto& m = v.as_map();
      if (m.size() == 1) {
        // Only a map with exactly one key, "real", is unwrapped; a map with that key and any other
        // falls through to the TypeError.
        if (const doc::Value* inner = m.find("real")) {
          // The inner value is wrapped as it is: only a number, not a nested mapping.
          if (inner->is_integer() || inner->is_real() || inner->is_bool()) return from_doc(*inner);
        }
      }
      break;
    }
    default: break;
  }
  throw builtin::TypeError("Not a real number.");
}

doc::Value Number::to_doc() const {
  return std::visit([](auto x) { return doc::Value(x); }, real_);
}

std::optional<std::int64_t> Number::as_int64() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&real_)) return *i;
  return std::nullopt;
}

std::optional<std::uint64_t> Number::as_uint64() const noexcept {
  if (const auto* u = std::get_if<std::uint64_t>(&real_)) return *u;
  // A non-negative int64 also converts, since set_unsigned holds small unsigned values there;
  // negative integers and every real give nullopt.
  if (const auto* i = std::get_if<std::int64_t>(&real_); i && *i >= 0) {
    return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

double Number::as_double() const noexcept {
  return std::visit([](auto x) { return static_cast<double>(x); }, real_);
}

namespace {

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63
constexpr double kTwo64 = 18446744073709551616.0;  // 2^64

// An integer as sign and magnitude, to compare with reals without rounding.
struct Wide {
  bool negative;
  std::uint64_t magnitude;
};

Wide wide(std::int64_t i) {
  // Written as -(i+1)+1 so the lowest int64 never overflows: -2^63 becomes 2^63-1, then 2^63 after
  // the cast.
  return i < 0 ? Wide{true, static_cast<std::uint64_t>(-(i + 1)) + 1}
               : Wide{false, static_cast<std::uint64_t>(i)};
}

std::partial_ordering cmp_wide(Wide a, Wide b) {
  if (a.negative != b.negative) return a.negative ? std::partial_ordering::less
                                                  : std::partial_ordering::greater;
  const auto m = a.magnitude <=> b.magnitude;
  // When both are negative, the larger magnitude is the smaller number, so the magnitude order is
  // reversed.
  return a.negative ? 0 <=> m : m <=> 0;
}

// Integer against real, exactly.
std::partial_ordering cmp_int_real(Wide a, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  // No integer reaches 2^64 or falls to -2^64, so such reals decide at once; inside these bounds
  // trunc and the cast to uint64 are exact.
  if (d >= kTwo64) return std::partial_ordering::less;
  if (d <= -kTwo64) return std::partial_ordering::greater;
  const double t = std::trunc(d);
  const Wide w = t < 0 ? Wide{true, static_cast<std::uint64_t>(-t)}
                       : Wide{false, static_cast<std::uint64_t>(t)};
  const auto c = cmp_wide(a, w.magnitude == 0 ? Wide{false, 0} : w);
  if (c != 0) return c;
  // Equal integer parts: the fraction decides.
  if (d > t) return std::partial_ordering::less;
  if (d < t) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

}  // namespace

std::partial_ordering operator<=>(const Number& a, const Number& b) noexcept {
  const auto as_wide = [](const Number::Storage& s) -> std::optional<Wide> {
    if (const auto* i = std::get_if<std::int64_t>(&s)) return wide(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&s)) return Wide{false, *u};
    return std::nullopt;
  };
  const auto wa = as_wide(a.real_), wb = as_wide(b.real_);
  if (wa && wb) return cmp_wide(*wa, *wb);
  if (wa) return cmp_int_real(*wa, std::get<double>(b.real_));
  if (wb) {
    // The integer is on the right, so it is compared with a's real and the result is flipped,
    // because c orders b against a.
    const auto c = cmp_int_real(*wb, std::get<double>(a.real_));
    return 0 <=> c;
  }
  return std::get<double>(a.real_) <=> std::get<double>(b.real_);
}

// Equality goes through the ordering: 1 == 1.0, and NaN equals nothing, not even itself.
bool operator==(const Number& a, const Number& b) noexcept { return (a <=> b) == 0; }

std::size_t Number::hash() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&real_)) return std::hash<std::int64_t>{}(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&real_)) return std::hash<std::uint64_t>{}(*u);
  const double d = std::get<double>(real_);
  // A real with an integer value hashes as that integer, so that 1.0 and 1 land together.
  if (std::trunc(d) == d && d >= -kTwo63 && d < kTwo64) {
    if (d < kTwo63) return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(d));
  }
  return std::hash<double>{}(d);
}

std::string Number::to_string() const {
  return doc::repr(to_doc());
}

}  // namespace revoziz::util
