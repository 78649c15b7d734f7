// Hashes of records built from the hashes of their fields.
#pragma once

#include <cstddef>
#include <functional>

namespace revoziz::util {

// Mixes one field's hash into the running seed (the golden-ratio mix), so that the order of
// the fields counts.
constexpr void hash_mix(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + static_cast<std::size_t>(0x9e3779b97f4a7c15ULL) + (seed << 6) + (seed >> 2);
}

template <typename T>
void hash_mix_value(std::size_t& seed, const T& value) noexcept {
  hash_mix(seed, std::hash<T>{}(value));
}

}  // namespace revoziz::util
