// Hand-made project data: fixed keys and resolved references for small configurations written
// in code rather than read from files.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "revoziz/fw/data/references.hpp"
#include "revoziz/pd/meta/ids.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::fw::data {

inline constexpr std::size_t UUIDS_COUNT = 30;
// Version-4 UUIDs made from 0 to 29: the integer in the low bits, the version and variant bits
// set.
extern const std::array<Uuid, UUIDS_COUNT> UUIDS;

// "UUIDS[n]" for one of UUIDS, the canonical text for any other UUID: how keys of hand-made
// data show in logs and messages.
std::string uuid_name(const Uuid& uuid);

// A resolved reference to the entity of that class under the key: the first pointer kind of
// the pointer-to-root-section table whose target the class is an instance of, the pointer text
// "keyword[key]" and the path (root section, key). A class that lives in no root section
// (members, variants) fails with builtin::ValueError "Unable to fabricate reference to
// {class}.".
RichReference fabricate_reference(const Uuid& key, EntityClass kind, bool native = false);

// A raw configuration with only a "constants" section: for the k-th domain a u8 constant under
// UUIDS[k], named "n{2k}", of value 2k+1.
util::doc::Value raw_constants(std::initializer_list<pd::meta::DomainID> domains);

// A reference to the constant UUIDS[i].
RichReference rr_to_constant(std::size_t i);
// A reference to the variant UUIDS[v] of the enum UUIDS[e].
RichReference rr_to_variant(std::size_t e, std::size_t v);

}  // namespace revoziz::fw::data
