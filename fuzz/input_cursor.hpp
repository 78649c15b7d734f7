// The bytes of one fuzz input, taken in turn by a simulated peer's thread while the code under
// test runs on the fuzzer's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "revoziz/util/bytes.hpp"

namespace revoziz::fuzz {

class InputCursor {
 public:
  void reset(const std::uint8_t* data, std::size_t size) {
    std::lock_guard guard(mutex_);
    input_.assign(data, data + size);
    at_ = 0;
  }
  bool exhausted() const {
    std::lock_guard guard(mutex_);
    return at_ >= input_.size();
  }
  // The next byte; none at the end.
  std::optional<std::uint8_t> byte() {
    std::lock_guard guard(mutex_);
    if (at_ >= input_.size()) return std::nullopt;
    return input_[at_++];
  }
  // Up to `n` further bytes.
  Bytes take(std::size_t n) {
    std::lock_guard guard(mutex_);
    const std::size_t k = std::min(n, input_.size() - at_);
    Bytes out(input_.begin() + static_cast<std::ptrdiff_t>(at_),
              input_.begin() + static_cast<std::ptrdiff_t>(at_ + k));
    at_ += k;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  Bytes input_;
  std::size_t at_ = 0;
};

}  // namespace revoziz::fuzz
