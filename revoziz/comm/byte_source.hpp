// Where the bus layers read bytes from: the serial driver's queue, or a buffer in tests and
// fuzzing.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "revoziz/util/bytes.hpp"

namespace revoziz::comm {

// (offset, length) ranges of bytes that traces show as "**" (guard values in password fields).
using MaskRanges = std::span<const std::pair<std::size_t, std::size_t>>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes, waiting until `deadline` of the injectable clock; with `exact`, fewer
  // raise GotBadReply "Got length {n}. Wanted {size}.".
  virtual Bytes read_until(std::size_t size, bool exact, double deadline,
                           MaskRanges masked = {}) = 0;
};

// Serves the bytes of a buffer, then nothing. Never waits.
class BufferSource final : public ByteSource {
 public:
  explicit BufferSource(ByteView data) : data_(data.begin(), data.end()) {}
  Bytes read_until(std::size_t size, bool exact, double deadline, MaskRanges masked = {}) override;
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

}  // namespace revoziz::comm
