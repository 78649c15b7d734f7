/*
 * Converts bytes to and from text: hexadecimal dumps, standard Base64 in both directions, and
 * cutting a buffer at its first zero byte.
 */
#include "revoziz/util/byte_text.hpp"

#include <algorithm>

namespace revoziz::util {

std::string hexdump(ByteView data, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (data.empty()) return out;
  // Reserves one separator per byte, one more than needed, so the string is allocated only once.
  out.reserve(data.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += separator;
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

ByteView drop_after_null(ByteView data) noexcept {
  const auto it = std::find(data.begin(), data.end(), std::uint8_t{0});
  // When there is no zero byte, the iterator is end and the whole view is returned.
  return data.first(static_cast<std::size_t>(it - data.begin()));
}

std::string to_base64(ByteView data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 4 bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                            data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  // One leftover byte gives two characters and "==", while two leftover bytes give three
  // characters and "=".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> from_base64(std::string_view s) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++pad; continue; }
    else return std::nullopt;
    // Any data character after padding makes the text invalid.
    if (pad != 0) return std::nullopt;
    // High bits shifted out of acc have already gone out as bytes, so the uint32 need not hold
    // them.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Fewer than 6 leftover bits are allowed: "TWE=" leaves 2 bits and decodes to two bytes, while a
  // lone "T" leaves 6 and is rejected.
  if (pad > 2 || bits >= 6) return std::nullopt;
  return out;
}

}  // namespace revoziz::util
