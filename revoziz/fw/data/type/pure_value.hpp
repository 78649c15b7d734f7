// The scalar values that firmware data types store: integers from the lowest 64-bit signed
// value to the highest 64-bit unsigned value, and reals.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace revoziz::fw::data::type {

// An integer in [-2^63, 2^64 - 1]: wide enough for every signed and unsigned 64-bit value.
class Integer {
 public:
  constexpr Integer() noexcept = default;
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  constexpr Integer(T v) noexcept  // NOLINT: integers convert freely
      : negative_(v < 0),
        magnitude_(v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  constexpr Integer(T v) noexcept : magnitude_(v) {}  // NOLINT

  // -magnitude; none when that lies below -2^63.
  static constexpr std::optional<Integer> negative_of(std::uint64_t magnitude) noexcept {
    if (magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
    Integer r;
    r.negative_ = magnitude != 0;
    r.magnitude_ = magnitude;
    return r;
  }

  constexpr bool negative() const noexcept { return negative_; }
  constexpr std::uint64_t magnitude() const noexcept { return magnitude_; }

  constexpr std::optional<std::int64_t> to_i64() const noexcept {
    if (negative_) return static_cast<std::int64_t>(~magnitude_ + 1);
    if (magnitude_ > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude_);
  }
  constexpr std::optional<std::uint64_t> to_u64() const noexcept {
    if (negative_) return std::nullopt;
    return magnitude_;
  }
  // The value's low 64 bits in two's complement.
  constexpr std::uint64_t bits() const noexcept {
    return negative_ ? ~magnitude_ + 1 : magnitude_;
  }
  double to_double() const noexcept {
    const auto m = static_cast<double>(magnitude_);
    return negative_ ? -m : m;
  }

  // The negated value; none when it leaves the range.
  constexpr std::optional<Integer> negated() const noexcept {
    if (negative_) return Integer(magnitude_);
    return negative_of(magnitude_);
  }
  // this - other; none when it leaves the range.
  constexpr std::optional<Integer> minus(const Integer& other) const noexcept {
    if (negative_ == other.negative_) {
      // Same sign: the difference of magnitudes, with the sign flipped when it turns over.
      const bool flip = other.magnitude_ > magnitude_;
      const std::uint64_t m = flip ? other.magnitude_ - magnitude_ : magnitude_ - other.magnitude_;
      return (negative_ != flip) ? negative_of(m) : std::optional<Integer>(Integer(m));
    }
    // Opposite signs: magnitudes add.
    if (magnitude_ > UINT64_MAX - other.magnitude_) return std::nullopt;
    const std::uint64_t m = magnitude_ + other.magnitude_;
    return negative_ ? negative_of(m) : std::optional<Integer>(Integer(m));
  }

  std::string str() const;

  friend constexpr bool operator==(const Integer&, const Integer&) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(const Integer& a, const Integer& b) noexcept {
    if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less
                                                       : std::strong_ordering::greater;
    return a.negative_ ? b.magnitude_ <=> a.magnitude_ : a.magnitude_ <=> b.magnitude_;
  }

 private:
  bool negative_ = false;        // only with a magnitude from 1 to 2^63
  std::uint64_t magnitude_ = 0;
};

// An integer or a real; which one is meaningful (1 and 1.0 are different values).
using PureValue = std::variant<Integer, double>;

// The value as text: integers in decimal, reals in their shortest round-trip form with a
// fractional part or exponent always shown (1.0, 0.5, 1e+16, nan, inf).
std::string to_text(const PureValue& value);
std::string real_text(double value);

}  // namespace revoziz::fw::data::type
