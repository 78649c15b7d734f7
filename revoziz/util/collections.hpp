// Helpers over nested collections: paths into the document tree, items picked by kind, and
// pairs and slices of sequences.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::util {

// The value at a path of keys: a map is looked up by key, an array by integer index (negative
// counts from the end). A missing key, an index out of range or a step into a value that holds
// no items is a miss: null is returned, so a stored null and a miss stay apart. An empty path
// is a caller error (builtin::ValueError).
const doc::Value* get_in(const doc::Value& root, std::span<const doc::Value> keys);
doc::Value* get_in(doc::Value& root, std::span<const doc::Value> keys);
// The same, with the fallback returned on a miss.
doc::Value get_in(const doc::Value& root, std::span<const doc::Value> keys,
                  const doc::Value& fallback);

using Setter = std::function<void(doc::Value& container, const doc::Value& key, doc::Value value)>;
// Walks every key but the last, then calls the setter with the container reached, the last key
// and the value. A missing intermediate key raises builtin::KeyError.
void set_in(const Setter& setter, doc::Value& root, std::span<const doc::Value> keys,
            doc::Value value);
// set_in with item assignment: a map entry is replaced or appended; an array index must exist
// (builtin::IndexError); any other container raises builtin::TypeError.
void setitem_in(doc::Value& root, std::span<const doc::Value> keys, doc::Value value);

namespace detail {

std::string type_name(const std::type_info& t);
[[noreturn]] void fail_not_one(std::size_t count, const std::type_info& kind);
[[noreturn]] void fail_none(const std::type_info& kind);

template <class T>
struct is_variant : std::false_type {};
template <class... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};

// The item as a pointer to Kind, or null: variants by alternative, pointers and smart pointers
// by dynamic type, plain objects by dynamic type.
template <class Kind, class Item>
auto* as_kind(Item& item) {
  using Plain = std::remove_cvref_t<Item>;
  constexpr bool is_const = std::is_const_v<std::remove_reference_t<Item>>;
  using Result = std::conditional_t<is_const, const Kind, Kind>;
  if constexpr (is_variant<Plain>::value) {
    return static_cast<Result*>(std::get_if<Kind>(&item));
  } else if constexpr (std::is_pointer_v<Plain>) {
    return dynamic_cast<Kind*>(item);
  } else if constexpr (requires { item.get(); }) {
    return dynamic_cast<Kind*>(item.get());
  } else {
    return dynamic_cast<Result*>(&item);
  }
}

}  // namespace detail

// Pointers to the items that are of the kind, lazily and in order.
template <class Kind, class Range>
auto filter_by_class(Range& items) {
  return items | std::views::transform([](auto& item) { return detail::as_kind<Kind>(item); }) |
         std::views::filter([](auto* p) { return p != nullptr; });
}

// The single item of the kind; any other count raises builtin::ValueError.
template <class Kind, class Range>
auto& one_of_class(Range& items) {
  decltype(detail::as_kind<Kind>(*std::ranges::begin(items))) found = nullptr;
  std::size_t n = 0;
  for (auto* p : filter_by_class<Kind>(items)) {
    found = p;
    ++n;
  }
  if (n != 1) detail::fail_not_one(n, typeid(Kind));
  return *found;
}

// The last item of the kind; none raises builtin::ValueError.
template <class Kind, class Range>
auto& last_one_of_class(Range& items) {
  decltype(detail::as_kind<Kind>(*std::ranges::begin(items))) found = nullptr;
  for (auto* p : filter_by_class<Kind>(items)) found = p;
  if (found == nullptr) detail::fail_none(typeid(Kind));
  return *found;
}

// The successive overlapping pairs: (first, second), (second, third), ...
template <class Range>
auto pairwise(const Range& items) {
  using T = std::ranges::range_value_t<Range>;
  std::vector<std::pair<T, T>> out;
  auto it = std::ranges::begin(items);
  const auto end = std::ranges::end(items);
  if (it == end) return out;
  auto prev = it;
  for (++it; it != end; ++it) {
    out.emplace_back(*prev, *it);
    prev = it;
  }
  return out;
}

// Successive slices of n items, the last possibly shorter; n must be positive.
template <class Range>
auto partition(std::size_t n, const Range& items) {
  using T = std::ranges::range_value_t<Range>;
  if (n == 0) throw builtin::ValueError("Partition size must be positive.");
  std::vector<std::vector<T>> out;
  for (const auto& item : items) {
    if (out.empty() || out.back().size() == n) out.emplace_back();
    out.back().push_back(item);
  }
  return out;
}

}  // namespace revoziz::util
