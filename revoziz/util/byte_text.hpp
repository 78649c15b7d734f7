// Bytes shown as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "revoziz/util/bytes.hpp"

namespace revoziz::util {

// Every byte as two upper-case hexadecimal digits, the pairs joined by the separator.
std::string hexdump(ByteView data, std::string_view separator = "");
// The bytes before the first zero byte, or all of them when there is none.
ByteView drop_after_null(ByteView data) noexcept;
// Standard Base64 with padding, no line breaks.
std::string to_base64(ByteView data);
// Standard Base64, padding optional, whitespace skipped; none for any other character or a
// dangling partial group.
std::optional<Bytes> from_base64(std::string_view text);

}  // namespace revoziz::util
