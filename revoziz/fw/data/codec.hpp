// The bytes of settings: the values of one padded interface composite from the user's pool,
// the project's overrides and inherent values, and zeros, packed as firmware stores them.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "revoziz/fw/data/epath.hpp"
#include "revoziz/fw/data/layout.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::fw::data {

struct EvaluatedMember;
// Zero bytes that fill a union entry up to the union's footprint.
struct ZeroFill {
  std::uint64_t size = 0;
  friend bool operator==(const ZeroFill&, const ZeroFill&) = default;
};
// A value, the members of one element of a complex member, or union filler.
using EvaluatedContent = std::variant<Pass2Atom, std::vector<EvaluatedMember>, ZeroFill>;

struct EvaluatedMember {
  Pass2DataType datatype;
  AnnotatedMember note;
  std::vector<EvaluatedContent> contents;
};

// The bytes of one padded interface composite; without a pool, its starting value in firmware.
Bytes encode_interface_composite(const Pass2Configuration& c2, const Uuid& composite_key,
                                 const Pass2CompositeType& composite, const ExternalPool* pool);

EvaluatedMember evaluate_member(const Pass2Configuration& c2, const ExternalPool* pool,
                                const EmbeddedPath& path, const AnnotatedMember& note);
EvaluatedMember evaluate_complex_member(const Pass2Configuration& c2, const ExternalPool* pool,
                                        const EmbeddedPath& path, const AnnotatedMember& note);
// The packed bytes of evaluated members, depth first.
Bytes pack_evaluated(const Pass2Configuration& c2, const std::vector<EvaluatedMember>& members);

// The starting value of a union as its first instance selects it, overrides left aside.
Bytes encode_union(const Pass2Configuration& c2, const Pass2UnionType& union_type,
                   const ExternalPool* pool);
// Every member of a union evaluated at once, whatever the selector says.
std::vector<EvaluatedMember> superpose(const Pass2UnionType& union_type, const Pass2Configuration& c2,
                                       const ExternalPool* pool, const EmbeddedPath& path);

}  // namespace revoziz::fw::data
