// A map that keeps its entries in insertion order (file order of the document it came from).
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace revoziz::util {

template <class K>
concept Hashable = requires(const K& k) {
  { std::hash<K>{}(k) } -> std::convertible_to<std::size_t>;
};

// Lookup goes through a hash index when the key type has std::hash, else it is linear.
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

  const V* find(const K& key) const { return lookup(key); }
  V* find(const K& key) { return const_cast<V*>(lookup(key)); }
  bool contains(const K& key) const { return lookup(key) != nullptr; }

  // Appends a new key; returns false (and changes nothing) when the key is present.
  bool insert(K key, V value) {
    if (contains(key)) return false;
    if constexpr (Hashable<K>) index_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), std::move(value));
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
  const V* lookup(const K& key) const {
    if constexpr (Hashable<K>) {
      const auto it = index_.find(key);
      return it == index_.end() ? nullptr : &items_[it->second].second;
    } else {
      for (const auto& item : items_) {
        if (item.first == key) return &item.second;
      }
      return nullptr;
    }
  }

  std::vector<value_type> items_;
  [[no_unique_address]] std::conditional_t<Hashable<K>, std::unordered_map<K, std::size_t>,
                                           std::monostate> index_;
};

}  // namespace revoziz::util
