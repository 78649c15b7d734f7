// Little-endian integers: sequential field reads over a byte buffer (records stored in device
// flash and images), the matching writer, and the two conversions both are built on. Reading
// past the end is an InvalidFormatError, so a length check missed by a caller can never become
// an over-read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::util {

// The unsigned value of up to eight bytes, least significant first.
constexpr std::uint64_t load_le(ByteView bytes) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// Appends the low `width` bytes (at most eight) of the value, least significant first.
inline void append_le(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The low `width` bytes of the value, least significant first.
inline Bytes to_le(std::uint64_t value, std::size_t width) {
  Bytes out;
  out.reserve(width);
  append_le(out, value, width);
  return out;
}

class LittleEndianReader {
 public:
  explicit LittleEndianReader(ByteView data) : data_(data) {}

  std::uint8_t u8() { return take(1)[0]; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(load_le(take(2))); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(load_le(take(4))); }
  template <std::size_t N>
  std::array<std::uint8_t, N> raw() {
    std::array<std::uint8_t, N> out{};
    const ByteView b = take(N);
    std::copy(b.begin(), b.end(), out.begin());
    return out;
  }
  // A field of `width` bytes, cut at its first zero byte.
  Bytes until_null(std::size_t width) {
    const ByteView b = take(width);
    return Bytes(b.begin(), std::find(b.begin(), b.end(), std::uint8_t{0}));
  }
  std::size_t position() const { return pos_; }

 private:
  ByteView take(std::size_t count) {
    if (count > data_.size() - pos_)
      throw InvalidFormatError("The record ends before its last field.");
    const ByteView out = data_.subspan(pos_, count);
    pos_ += count;
    return out;
  }

  ByteView data_;
  std::size_t pos_ = 0;
};

// Builds a record field by field, least significant byte first.
class LittleEndianWriter {
 public:
  LittleEndianWriter& u8(std::uint8_t v) { return uint(v, 1); }
  LittleEndianWriter& u16(std::uint16_t v) { return uint(v, 2); }
  LittleEndianWriter& u32(std::uint32_t v) { return uint(v, 4); }
  LittleEndianWriter& u64(std::uint64_t v) { return uint(v, 8); }
  LittleEndianWriter& uint(std::uint64_t v, std::size_t width) {
    append_le(out_, v, width);
    return *this;
  }
  LittleEndianWriter& raw(ByteView bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::size_t size() const { return out_.size(); }
  const Bytes& bytes() const& { return out_; }
  Bytes bytes() && { return std::move(out_); }

 private:
  Bytes out_;
};

}  // namespace revoziz::util
