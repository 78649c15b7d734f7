/*
 * Checks a settings block's mask against its data. It derives from the mask whether the block is
 * written whole, skipped, or merged bit by bit with the block as read from the device.
 */
#include "revoziz/devset/block.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::devset {

Block::Block(std::int64_t index, Bytes data, std::optional<util::Uuid> key, Bytes mask,
             bool safe)
    : index_(index),
      data_(std::move(data)),
      key_(key),
      mask_(std::move(mask)),
      safe_(safe) {
  if (mask_.size() > data_.size()) {
    throw builtin::ValueError(fmt::format("Mask of {} bytes is longer than block {} of {} bytes.",
                                          mask_.size(), index_, data_.size()));
  }
}

bool Block::writes_whole() const noexcept {
  return std::all_of(mask_.begin(), mask_.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// An empty mask writes the block whole rather than skipping it, so it is excluded here, although
// all_of is true on it.
bool Block::is_skipped() const noexcept {
  return !mask_.empty() &&
         std::all_of(mask_.begin(), mask_.end(), [](std::uint8_t b) { return b == 0x00; });
}

Bytes Block::merge_with(ByteView device) const {
  if (device.size() != data_.size()) {
    throw builtin::ValueError(fmt::format("Device block {} has {} bytes, expected {}.", index_,
                                          device.size(), data_.size()));
  }
  if (writes_whole()) return data_;
  Bytes merged(device.begin(), device.end());
  // Only bytes under the mask are merged; every byte beyond the mask stays a copy of the device's
  // byte.
  for (std::size_t i = 0; i < mask_.size(); ++i) {
    merged[i] = static_cast<std::uint8_t>((data_[i] & mask_[i]) | (device[i] & ~mask_[i]));
  }
  return merged;
}

}  // namespace revoziz::devset
