// Numbers of project data that keep their kind: an integer 1 and a real 1.0 stay apart.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "revoziz/util/doc/value.hpp"

namespace revoziz::util {

class Number {
 public:
  // Integers from the lowest int64 to the highest uint64; a value that fits int64 is always
  // held as int64, so equal integers are held alike.
  using Storage = std::variant<std::int64_t, std::uint64_t, double>;

  Number() noexcept : real_(std::int64_t{0}) {}
  Number(int v) noexcept : real_(std::int64_t{v}) {}
  Number(long v) noexcept : real_(std::int64_t{v}) {}
  Number(long long v) noexcept : real_(std::int64_t{v}) {}
  Number(unsigned v) noexcept : real_(std::int64_t{v}) {}
  Number(unsigned long v) noexcept { set_unsigned(v); }
  Number(unsigned long long v) noexcept { set_unsigned(v); }
  Number(double v) noexcept : real_(v) {}
  // A truth value is the integer 1 or 0.
  explicit Number(bool v) noexcept : real_(std::int64_t{v ? 1 : 0}) {}

  // The validation rule of a `Number` field: a number (integer or real) wrapped as it is, a
  // truth value as the integer 1 or 0, a map whose only key is "real" by its value; anything
  // else raises builtin::TypeError "Not a real number.".
  static Number from_doc(const doc::Value& v);
  doc::Value to_doc() const;

  const Storage& real() const noexcept { return real_; }
  bool is_integer() const noexcept { return !std::holds_alternative<double>(real_); }
  bool is_real() const noexcept { return std::holds_alternative<double>(real_); }
  // The integer when it is one and fits; no conversion from reals.
  std::optional<std::int64_t> as_int64() const noexcept;
  std::optional<std::uint64_t> as_uint64() const noexcept;
  // The value as a double (large integers rounded).
  double as_double() const noexcept;

  // Compared as values: Number 1 == Number 1.0, exactly (no rounding of large integers);
  // NaN is unordered.
  friend bool operator==(const Number& a, const Number& b) noexcept;
  friend std::partial_ordering operator<=>(const Number& a, const Number& b) noexcept;

  // Equal numbers hash alike (1 and 1.0 too).
  std::size_t hash() const noexcept;

  // "1" for an integer, "1.0" for a real.
  std::string to_string() const;

 private:
  void set_unsigned(unsigned long long v) noexcept;
  Storage real_;
};

}  // namespace revoziz::util

template <>
struct std::hash<revoziz::util::Number> {
  std::size_t operator()(const revoziz::util::Number& n) const noexcept { return n.hash(); }
};
