// JSON as the sign-in protocols speak it: objects read through the library's bounded reader,
// written back with nlohmann-json.
#pragma once

#include <string>
#include <string_view>

#include "revoziz/util/doc/value.hpp"

namespace revoziz::auth {

// The JSON object of `text`; InvalidFormatError "<what> is not a JSON object." otherwise.
util::doc::Value parse_json_object(std::string_view text, std::string_view what);

// Compact JSON; invalid UTF-8 in texts is replaced. builtin::TypeError for bytes or a map key
// that is not a text.
std::string to_json_text(const util::doc::Value& value);

// The text of `key` in the map, or empty when it is missing or no text.
std::string text_field(const util::doc::Value& map, std::string_view key);

// A server's text for a log line: at most `max_chars` characters, control characters dropped.
std::string loggable(std::string_view text, std::size_t max_chars = 500);

}  // namespace revoziz::auth
