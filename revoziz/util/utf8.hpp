// UTF-8 validation of untrusted bytes: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "revoziz/util/bytes.hpp"

namespace revoziz::util {

// Decodes each multi-byte sequence to its code point and tests it against the three rules; ASCII
// bytes are skipped one at a time. A stray continuation byte fails every lead mask.
inline bool is_valid_utf8(ByteView s) noexcept {
  static constexpr std::uint32_t MIN_OF[4] = {0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // The lead and its extra bytes need extra + 1 bytes left.
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3Fu);
    }
    // MIN_OF[extra] is the least code point that needs that length, so C0 80 (value 0) is refused
    // as overlong; leads F5–F7 pass the mask but decode above U+10FFFF.
    if (cp < MIN_OF[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace revoziz::util
