// A map that keeps its entries in insertion order (file order of the document it came from).
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

namespace revoziz::util {

template <class K>
concept Hashable = requires(const K& k) {
  { std::hash<K>{}(k) } -> std::convertible_to<std::size_t>;
};

// Lookup is linear over a few entries. Beyond them it goes through an index when the key type
// has std::hash: a table of positions in the entries, open addressing with linear probing, at
// most half full (entries are never removed, so no slot is ever freed).
template <class K, class V>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> items) {
    for (const auto& [k, v] : items) insert_or_assign(k, v);
  }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }
  auto begin() noexcept { return items_.begin(); }
  auto end() noexcept { return items_.end(); }
  const value_type& at_position(std::size_t i) const { return items_.at(i); }
  void reserve(std::size_t n) {
    items_.reserve(n);
    reserve_slots(n);
  }

  const V* find(const K& key) const { return lookup(key); }
  V* find(const K& key) { return const_cast<V*>(lookup(key)); }
  bool contains(const K& key) const { return lookup(key) != nullptr; }

  // Appends a new key; returns false (and changes nothing) when the key is present.
  bool insert(K key, V value) {
    if (contains(key)) return false;
    // The index grows first, so that a failed allocation leaves the map as it was.
    reserve_slots(items_.size() + 1);
    items_.emplace_back(std::move(key), std::move(value));
    if constexpr (Hashable<K>) {
      if (!slots_.empty()) place(items_.size() - 1);
    }
    return true;
  }
  void insert_or_assign(K key, V value) {
    if (V* existing = find(key)) {
      *existing = std::move(value);
    } else {
      insert(std::move(key), std::move(value));
    }
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

 private:
  static constexpr std::size_t LINEAR_SIZE = 8;

  const V* lookup(const K& key) const {
    if constexpr (Hashable<K>) {
      if (!slots_.empty()) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
          if (slots_[i] == 0) return nullptr;
          const value_type& item = items_[slots_[i] - 1];
          if (item.first == key) return &item.second;
        }
      }
    }
    for (const auto& item : items_) {
      if (item.first == key) return &item.second;
    }
    return nullptr;
  }

  // Makes room in the index for n entries; the entries there now are placed anew.
  void reserve_slots(std::size_t n) {
    if constexpr (Hashable<K>) {
      if (n <= LINEAR_SIZE || slots_.size() >= 2 * n) return;
      std::vector<std::uint32_t> grown(std::bit_ceil(2 * n), 0);
      slots_.swap(grown);
      for (std::size_t i = 0; i < items_.size(); ++i) place(i);
    }
  }

  // The first slot to probe for a key. std::hash of an integer is the integer itself, so its
  // bits are mixed first: keys from a file that differ only above the mask (multiples of a power
  // of two) would otherwise all probe from one slot.
  static std::size_t slot_of(const K& key, std::size_t mask) noexcept {
    std::uint64_t h = std::hash<K>{}(key);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & mask;
  }

  // Enters the entry at position i into the index, which has room for it.
  void place(std::size_t i) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = slot_of(items_[i].first, mask);
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(i + 1);
  }

  std::vector<value_type> items_;
  // Position + 1 of an entry, or 0 for a free slot.
  [[no_unique_address]] std::conditional_t<Hashable<K>, std::vector<std::uint32_t>,
                                           std::monostate> slots_;
};

}  // namespace revoziz::util
