// Helpers for device logs: message templates, digests and time stamps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "revoziz/util/bytes.hpp"

namespace revoziz::devlog {

// The characters (UTF-8) that may end a device-log message template: full stop, exclamation
// mark and the right double quotation mark.
inline constexpr std::array<std::string_view, 3> LOGENTRY_TEMPLATE_TERMINATORS = {
    ".", "!", "\u201D"};

// The bytes as upper-case hexadecimal text, two digits per byte.
std::string get_digest(ByteView bytes);

// The time that many seconds and milliseconds after 2000-01-01 00:00:00, the device-log epoch,
// as 2000-01-01 00:00:00.005. builtin::ValueError outside the years 0 to 9999.
std::string format_timestamp(std::int64_t seconds, std::int64_t milliseconds);

}  // namespace revoziz::devlog
