// A UUID as 16 bytes, written in the canonical lower-case 8-4-4-4-12 form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace revoziz::util {

class Uuid {
 public:
  using Octets = std::array<std::uint8_t, 16>;

  constexpr Uuid() noexcept = default;  // the nil UUID
  constexpr explicit Uuid(const Octets& octets) noexcept : octets_(octets) {}

  // The canonical form, hex digits in either case; none for anything else.
  static constexpr std::optional<Uuid> parse(std::string_view text) noexcept {
    if (text.size() != 36) return std::nullopt;
    Octets octets{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (text[i] != '-') return std::nullopt;
        ++i;
        continue;
      }
      const int hi = digit(text[i]);
      const int lo = digit(text[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      octets[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
      i += 2;
    }
    return Uuid(octets);
  }

  // Any standard form: 32 hex digits with the hyphens of the canonical form or none at all,
  // optionally in braces or after "urn:uuid:"; digits in either case. None for anything else.
  static constexpr std::optional<Uuid> parse_standard(std::string_view text) noexcept {
    if (text.starts_with("urn:uuid:")) {
      text.remove_prefix(9);
    } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
      text = text.substr(1, text.size() - 2);
    }
    if (text.size() == 36) return parse(text);
    if (text.size() != 32) return std::nullopt;
    Octets octets{};
    for (std::size_t n = 0; n < 16; ++n) {
      const int hi = digit(text[2 * n]);
      const int lo = digit(text[2 * n + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      octets[n] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Uuid(octets);
  }

  constexpr const Octets& octets() const noexcept { return octets_; }
  // The version field (4 for random UUIDs).
  constexpr int version() const noexcept { return octets_[6] >> 4; }
  // The variant of RFC 4122 (the two top bits of octet 8 are 10).
  constexpr bool is_rfc4122() const noexcept { return (octets_[8] & 0xC0) == 0x80; }
  // A random UUID as RFC 4122 defines it: version 4 and the RFC 4122 variant.
  constexpr bool is_version4() const noexcept { return version() == 4 && is_rfc4122(); }

  std::string str() const {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < octets_.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
      out.push_back(HEX[octets_[i] >> 4]);
      out.push_back(HEX[octets_[i] & 0xF]);
    }
    return out;
  }

  friend constexpr bool operator==(const Uuid&, const Uuid&) noexcept = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) noexcept = default;

 private:
  static constexpr int digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Octets octets_{};
};

}  // namespace revoziz::util

template <>
struct std::hash<revoziz::util::Uuid> {
  std::size_t operator()(const revoziz::util::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.octets()) h = h * 131 + b;
    return h;
  }
};
