/*
 * Maps pass-2 data types to common data types and pass-2 atoms to pure values, and checks a value
 * against its type. Platform types become common types through the configuration's word size. A
 * reference type counts only when it names a bit field or an int enum, whose own datatype is used.
 * checked_pure_value chains these steps and hands the validity result to a callback instead of
 * throwing on an invalid value.
 */
#include "revoziz/fw/data/references.hpp"

#include <fmt/format.h>

namespace revoziz::fw::data {

const type::CommonDataType& simple_type_to_common(const Pass2Configuration& c2,
                                                  const type::MemberDataType& datatype) {
  if (const auto* c = std::get_if<const type::CommonDataType*>(&datatype)) return **c;
  const auto word_size = c2.metadata.word_size;
  // Word sizes outside 1 to 8 bytes throw KeyError, for example 0 or 16.
  if (word_size < 1 || word_size > 8) {
    throw builtin::KeyError(fmt::format("No common type for a word size of {} bytes.", word_size));
  }
  return std::get<const type::PlatformDataType*>(datatype)->common_type(static_cast<int>(word_size));
}

const type::CommonDataType& nonsimple_type_to_common(const Pass2Configuration& c2,
                                                     const Pass2DataType& datatype) {
  if (const auto* c = std::get_if<const type::CommonDataType*>(&datatype)) return **c;
  if (const auto* p = std::get_if<const type::PlatformDataType*>(&datatype)) {
    return simple_type_to_common(c2, *p);
  }
  // The reference is resolved first, so a broken pointer throws from resolve_reference before the
  // class test here.
  if (const auto* r = std::get_if<RichReference>(&datatype)) {
    const Entity e = resolve_reference(c2, *r);
    if (const auto* b = std::get_if<const V3BitField*>(&e)) return *(*b)->datatype;
    if (const auto* i = std::get_if<const V3IntEnum*>(&e)) return *(*i)->datatype;
    throw builtin::TypeError(fmt::format("{} is not a simple or enum data type.", r->str()));
  }
  // Only the external-type alternative remains at this point, and it is always rejected.
  throw builtin::TypeError(fmt::format("External type {} is not a simple data type.",
                                       std::get<ExternalTypeReference>(datatype).typename_c));
}

type::PureValue nonsimple_value_to_pure(const Pass2Configuration& c2, const Pass2Atom& value) {
  return type::to_pure_value(reference_by_value(c2, value));
}

type::PureValue checked_pure_value(const Pass2Configuration& c2, const Pass2DataType& datatype,
                                   const Pass2Atom& value, const LiteralChecker& checker) {
  const type::CommonDataType& common = nonsimple_type_to_common(c2, datatype);
  type::PureValue pure = nonsimple_value_to_pure(c2, value);
  const bool valid = common.validate_literal(pure);
  // The value is returned whether or not it is valid. Without a checker, an invalid value goes
  // unreported.
  if (checker) checker(valid);
  return pure;
}

// Forwards unchanged to checked_pure_value.
type::PureValue checked_numeric_value(const Pass2Configuration& c2, const Pass2DataType& datatype,
                                      const Pass2Atom& atom, const LiteralChecker& checker) {
  return checked_pure_value(c2, datatype, atom, checker);
}

}  // namespace revoziz::fw::data
