// Sequential little-endian field reads over a byte buffer, for records stored in device flash
// and images. Reading past the end is an InvalidFormatError, so a length check missed by a
// caller can never become an over-read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/bytes.hpp"

namespace revoziz::util {

class LittleEndianReader {
 public:
  explicit LittleEndianReader(ByteView data) : data_(data) {}

  std::uint8_t u8() { return take(1)[0]; }
  std::uint16_t u16() {
    const ByteView b = take(2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  std::uint32_t u32() {
    const ByteView b = take(4);
    return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
  }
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

}  // namespace revoziz::util
