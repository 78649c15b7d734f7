/*
 * Checks resolved pass-2 members and composites. Every check throws builtin::ValueError at its
 * first violation, so only one problem is reported per call. check_pass2_member picks one branch
 * by the member's kind: bit field, non-bitfield enum, complex or simple. It then applies the
 * value-override rule and the allowlist rules whatever the branch. check_pass2_composite checks
 * only that an interface composite's type number stays within the maximum that the interface
 * profile allows.
 */
#include "revoziz/fw/data/references.hpp"

#include <cmath>

#include <fmt/format.h>

#include "revoziz/fw/data/references_detail.hpp"

namespace revoziz::fw::data {

using detail::datatype_ref;
using detail::logger;

namespace {

// Renders an atom for error messages. A reference shows as its str(), and a number as its
// to_string().
std::string atom_text(const Pass2Atom& a) {
  if (const auto* r = std::get_if<RichReference>(&a)) return r->str();
  return std::get<Number>(a).to_string();
}

// All checks here report by throwing ValueError. [[noreturn]] lets callers continue as if the
// failing branch cannot fall through.
[[noreturn]] void fail_check(std::string message) { throw builtin::ValueError(std::move(message)); }

// The number as the common type's value kind: integer types take a real's integer part, the
// fixed-point types take a real; none when it cannot be cast.
std::optional<type::PureValue> cast_to(const type::CommonDataType& t, const Number& n) {
  if (t.value_kind() == type::ValueKind::real) return type::PureValue(n.as_double());
  if (n.is_integer()) return type::to_pure_value(n);
  // Truncation goes toward zero, so 3.7 becomes 3 and -2.5 becomes -2. Only a NaN or an infinity
  // gives up here.
  const double d = std::trunc(n.as_double());
  if (!std::isfinite(d)) return std::nullopt;
  // The range test comes before the cast because converting an out-of-range double to an integer
  // is undefined. Non-negative values try uint64 first, below 2^64 exclusive, so 5.5 becomes
  // uint64 5. Negative values down to -2^63 become int64.
  if (d >= 0 && d < 18446744073709551616.0) return type::PureValue(type::Integer(static_cast<std::uint64_t>(d)));
  if (d < 0 && d >= -9223372036854775808.0) return type::PureValue(type::Integer(static_cast<std::int64_t>(d)));
  // Beyond every 64-bit type: kept as a real, which no integer type accepts.
  return type::PureValue(d);
}

// With no value there is nothing to compare. Without an array_length, the value must be a single
// entry. Only a literal integer length is compared; a length given by reference passes here
// unchecked.
void check_array_length(const Pass2Member& m) {
  if (!m.value) return;
  const std::size_t count = m.value->size();
  if (!m.array_length) {
    if (count != 1) {
      fail_check(
          "The inherent value is an array not of one entry, but no array_length is stated for the "
          "member.");
    }
    return;
  }
  if (const auto* n = std::get_if<std::int64_t>(&*m.array_length)) {
    // For example, 3 values against a stated length of 4 fails. A negative literal length can
    // never match, because a count is never negative.
    if (static_cast<std::int64_t>(count) != *n) {
      fail_check(fmt::format("Amount of inherent values ({}) does not match literal array length ({}).",
                             count, *n));
    }
  }
}

// Checks the array length first, then each value. A reference to a variant is rejected, and any
// other reference is skipped. A number is cast to the common type and validated when the type is a
// common one. For any other data type, the number must be an integer that as_uint64 accepts.
void check_simple_values(const Pass2Member& m) {
  check_array_length(m);
  if (!m.value) return;
  const auto* common = std::get_if<const type::CommonDataType*>(&m.datatype);
  for (const auto& v : *m.value) {
    if (const auto* r = std::get_if<RichReference>(&v)) {
      if (is_instance(r->target_type, EntityClass::variant)) {
        fail_check("Members with a variant as an inherent value must have a matching enum data type.");
      }
      continue;
    }
    const Number& n = std::get<Number>(v);
    if (common) {
      const auto cast = cast_to(**common, n);
      // cast_to yields none only for a non-finite number reached through the integer path. A
      // real-kind type always gets a value.
      if (!cast) fail_check(fmt::format("Failed to cast {} to {}.", n.to_string(), (*common)->name_conf()));
      // The value is logged as text before the throw, so the log holds the exact cast value that
      // validate_literal refused.
      if (!(*common)->validate_literal(*cast)) {
        const std::string text = type::to_text(*cast);
        logger().error("Failed to check validity of {} as {}.", text, (*common)->name_conf());
        fail_check(fmt::format("Invalid {} value: {}.", (*common)->name_conf(), text));
      }
    } else {
      // as_uint64 returns an optional, and a non-integer number short-circuits to none. Both cases
      // end in the same message.
      const auto i = n.is_integer() ? n.as_uint64() : std::nullopt;
      if (!i) fail_check("usize values must be non-negative integers.");
    }
  }
}

// Returns early when the allowlist is absent or empty, or when the member is not simple. Either
// data-type alternative is viewed through its SimpleDataType base. A range pair has both of its
// ends checked by the same rule as a single atom.
void check_allowlist(const Pass2Member& m) {
  if (!m.allowlist || m.allowlist->empty() || !entry_is_simple(m)) return;
  const type::SimpleDataType* t =
      std::holds_alternative<const type::CommonDataType*>(m.datatype)
          ? static_cast<const type::SimpleDataType*>(std::get<const type::CommonDataType*>(m.datatype))
          : std::get<const type::PlatformDataType*>(m.datatype);
  if (!t->is_numeric()) {
    fail_check(fmt::format("Allowlists are not supported for non-numeric data type {}.", t->name_conf()));
  }
  // Any value kind other than integer counts as non-integer here, so the real and fixed-point
  // types share the second set of rules.
  const bool integer = t->value_kind() == type::ValueKind::integer;
  auto atom = [&](const Pass2Atom& a) {
    if (const auto* r = std::get_if<RichReference>(&a)) {
      // A reference is accepted only when it targets a constant or a variant, because only those
      // carry numbers. Such references are then allowed only for integer types.
      if (!is_instance(r->target_type, EntityClass::constant) &&
          !is_instance(r->target_type, EntityClass::variant)) {
        logger().error("Non-numeric reference: {}", r->str());
        fail_check("Non-numeric reference allowlisted for numeric member.");
      }
      if (!integer) fail_check("Integer reference allowlisted for non-integer member.");
      return;
    }
    // is_integer must agree with the type. A non-integer number in an integer type's list fails,
    // and so does an integer number in a non-integer type's list.
    if (std::get<Number>(a).is_integer() != integer) fail_check("Numeric types mismatched in allowlist.");
  };
  for (const auto& e : *m.allowlist) {
    if (const auto* pair = std::get_if<AtomPair<RichReference>>(&e)) {
      atom(pair->first);
      atom(pair->second);
    } else {
      atom(std::get<Pass2Atom>(e));
    }
  }
}

}  // namespace

// The kind branches are tested in this order and only the first one that matches runs. After the
// branch, the override rule and check_allowlist apply to every member.
void check_pass2_member(const Pass2Member& m) {
  if (entry_is_bitfield(m)) {
    if (m.allowlist) fail_check("A bit field as a member cannot have an allowlist.");
    // value_or substitutes an empty vector when no value is given, so a bit field member without a
    // value passes.
    for (const auto& v : m.value.value_or(std::vector<Pass2Atom>{})) {
      const auto* n = std::get_if<Number>(&v);
      // Each value must be a Number whose as_uint64 succeeds. A reference, a fraction or a
      // negative number fails.
      if (n == nullptr || !n->is_integer() || !n->as_uint64()) {
        fail_check(fmt::format("The inherent value of a bit field must be a non-negative integer, not {}.",
                               atom_text(v)));
      }
    }
  } else if (entry_is_nonbd_enum(m)) {
    // An enum member must have at least one value. This is tested before check_array_length, which
    // would silently accept a missing value.
    if (!m.value || m.value->empty()) {
      fail_check("Each member typed as an enum must have an inherent value: A variant of the same enum.");
    }
    check_array_length(m);
    for (const auto& v : *m.value) {
      const auto* r = std::get_if<RichReference>(&v);
      if (r == nullptr) {
        fail_check(
            "Each member typed as an enum must have a non-primitive inherent value: A variant of "
            "the same enum.");
      }
      // Only the referent's class is tested here. Which enum the variant belongs to is not
      // compared.
      if (!is_instance(r->target_type, EntityClass::variant)) {
        fail_check("Each member typed as an enum must have a variant of the same enum as its inherent value.");
      }
    }
  } else if (entry_is_complex(m)) {
    // An empty value vector is tolerated; only actual entries are rejected.
    if (m.value && !m.value->empty()) {
      fail_check(
          "Complex data types cannot be directly associated with inherent values. Consider using "
          "the \u201Cvalue_overrides\u201D property.");
    }
  } else if (entry_is_simple(m)) {
    check_simple_values(m);
  }
  // Fails only when overrides are present, the data type is a reference and the member is not
  // composite. Members with common or platform types pass this rule.
  if (m.value_overrides && datatype_ref(m) != nullptr && !entry_is_composite(m)) {
    fail_check(
        "Only those members of a complex type that are themselves nested composites can be "
        "associated with value overrides.");
  }
  // Runs for every kind. check_allowlist itself returns unless the member is simple, and bit
  // fields with an allowlist have already thrown.
  check_allowlist(m);
}

// Composites without an interface or a type number are not limited. A type number equal to the
// profile's maximum still passes; only a larger one throws.
void check_pass2_composite(const Pass2CompositeType& c) {
  if (!c.interface || !c.type_number) return;
  const auto maximum = pd::meta::interface_profile(*c.interface).maximum_typenumber;
  if (*c.type_number > maximum) {
    fail_check(fmt::format(
        "Too many interface composites: Type number {} exceeds the maximum permitted by firmware "
        "({}).",
        *c.type_number, maximum));
  }
}

}  // namespace revoziz::fw::data
