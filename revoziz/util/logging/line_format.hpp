// Line formats for log handlers, written as templates with named fields:
//   {levelname} {name} {message} {pathname} {lineno} {asctime} {relative_ms}
// "{{" and "}}" stand for literal braces.
#pragma once

#include <string>
#include <string_view>

#include "revoziz/util/logging/logger.hpp"

namespace revoziz::util::logging {

// The level name, the logger name and the message, joined by ":".
inline constexpr std::string_view DEFAULT_TEMPLATE = "{levelname}:{name}:{message}";

// builtin::ValueError for an unknown field or an unmatched brace.
Formatter compile_line_format(std::string_view template_text);

// Local date and time as 2026-12-15 19:30:05,123.
std::string format_asctime(std::chrono::system_clock::time_point time);

// Escapes braces so that the text stands for itself in a template.
std::string template_literal(std::string_view text);

}  // namespace revoziz::util::logging
