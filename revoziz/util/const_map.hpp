// A fixed table from keys to values, built at compile time and searched linearly; the tables
// it serves have a handful of entries, so a search beats hashing and needs no start-up code.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "revoziz/exceptions.hpp"

namespace revoziz::util {

template <class K, class V, std::size_t N>
struct ConstMap {
  std::array<std::pair<K, V>, N> items;

  // The value stored for the key, or null.
  constexpr const V* find(const K& key) const {
    for (const auto& item : items) {
      if (item.first == key) return &item.second;
    }
    return nullptr;
  }
  // The value stored for the key; a key error when there is none.
  constexpr const V& at(const K& key) const {
    if (const auto* v = find(key)) return *v;
    throw builtin::KeyError("Key not in table.");
  }
  constexpr bool contains(const K& key) const { return find(key) != nullptr; }
  constexpr std::size_t size() const { return N; }
  constexpr auto begin() const { return items.begin(); }
  constexpr auto end() const { return items.end(); }
};

}  // namespace revoziz::util
