// The canonical form over which repository metadata is signed: no white space, object keys in
// the order of their UTF-16 code units, integers only, and within strings only `"` and `\`
// escaped (every other byte, a control character included, is written as it is). nlohmann's
// dump() escapes control characters and writes floats, so it cannot serve.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "revoziz/util/bytes.hpp"

namespace revoziz::update::tuf {

// TufError for a float (a number the canonical form cannot hold) or a key that is not UTF-8.
std::string canonical_json(const nlohmann::json& value);

// Parses untrusted JSON text strictly: a duplicate key or nesting deeper than 32 levels is a
// TufError naming `what`, as is text that is not JSON.
nlohmann::json parse_strict_json(ByteView text, std::string_view what);

}  // namespace revoziz::update::tuf
