// Export of a resolved configuration to plain maps, lists and scalars, for tools that write
// project data in other forms.
#pragma once

#include "revoziz/fw/data/references.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::fw::data {

// Every record as a map of its fields, leaving out those equal to their defaults (kept at the
// top level only when asked); keys as their texts, UUIDs as texts, enum values by name, numbers
// as plain numbers, data types by name, references as their pointer texts (the body of a
// referenced type is not repeated where it is used), versions as maps of their parts.
util::doc::Value simplify_configuration(const Pass2Configuration& c2, bool keep_defaults = false);

}  // namespace revoziz::fw::data
