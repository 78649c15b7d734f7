/*
 * Resolves paths of keys through nested document values, assigns at the end of such a path, and
 * builds the error messages used by the kind-picking templates. Lookup and assignment both rest on
 * step, which takes one key into a map or array, and walk, which chains steps. set_in walks every
 * key but the last and hands the container it reaches to a setter, which setitem_in supplies.
 */
#include "revoziz/util/collections.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include <fmt/format.h>

namespace revoziz::util {

namespace detail {

// Demangles through the C++ ABI, and the deleter frees the returned buffer. When demangling fails,
// the raw implementation name is returned instead.
std::string type_name(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(t.name());
}

void fail_not_one(std::size_t count, const std::type_info& kind) {
  throw builtin::ValueError(
      fmt::format("{} items of type {} in collection, not one.", count, type_name(kind)));
}

void fail_none(const std::type_info& kind) {
  throw builtin::ValueError(
      fmt::format("Did not find any items of type {} in collection.", type_name(kind)));
}

}  // namespace detail

namespace {

// Takes one key into a map or array, or returns null. Negative array indices count from the end:
// with 3 items, -1 gives index 2, while -4 becomes -1 and misses. Large unsigned integers are
// refused before as_int64 is read, as they do not fit it.
template <class V>
V* step(V& container, const doc::Value& key) {
  if (container.is_map()) return container.as_map().find(key);
  if (container.is_array() && key.is_integer() && !key.is_large_unsigned()) {
    auto& items = container.as_array();
    const auto n = static_cast<std::int64_t>(items.size());
    std::int64_t i = key.as_int64();
    if (i < 0) i += n;
    if (i < 0 || i >= n) return nullptr;
    return &items[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

// Shared by the const and mutable get_in overloads; V carries the constness through to the
// returned pointer, and the first miss ends the walk.
template <class V>
V* walk(V& root, std::span<const doc::Value> keys) {
  if (keys.empty()) throw builtin::ValueError("A path needs at least one key.");
  V* cur = &root;
  for (const auto& key : keys) {
    cur = step(*cur, key);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

}  // namespace

const doc::Value* get_in(const doc::Value& root, std::span<const doc::Value> keys) {
  return walk(root, keys);
}

doc::Value* get_in(doc::Value& root, std::span<const doc::Value> keys) { return walk(root, keys); }

doc::Value get_in(const doc::Value& root, std::span<const doc::Value> keys,
                  const doc::Value& fallback) {
  const doc::Value* v = walk(root, keys);
  return v ? *v : fallback;
}

void set_in(const Setter& setter, doc::Value& root, std::span<const doc::Value> keys,
            doc::Value value) {
  if (keys.empty()) throw builtin::ValueError("A path needs at least one key.");
  doc::Value* container = &root;
  // With a single key the root itself is the container, so only longer paths are walked.
  if (keys.size() > 1) {
    container = walk(root, keys.first(keys.size() - 1));
    if (container == nullptr) {
      throw builtin::KeyError(
          fmt::format("No container at {}.", doc::repr(doc::Array(std::vector<doc::Value>(
                                                 keys.begin(), keys.end() - 1)))));
    }
  }
  setter(*container, keys.back(), std::move(value));
}

void setitem_in(doc::Value& root, std::span<const doc::Value> keys, doc::Value value) {
  set_in(
      [](doc::Value& container, const doc::Value& key, doc::Value v) {
        if (container.is_map()) {
          container.as_map().insert_or_assign(key, std::move(v));
        } else if (container.is_array()) {
          // Reusing step gives assignment the same negative-index rule as lookup, so -1 replaces
          // the last item.
          doc::Value* slot = step(container, key);
          if (slot == nullptr) {
            throw builtin::IndexError(fmt::format("No item {} in an array.", doc::repr(key)));
          }
          *slot = std::move(v);
        } else {
          throw builtin::TypeError(
              fmt::format("Cannot assign an item in a {}.", doc::kind_name(container)));
        }
      },
      root, keys, std::move(value));
}

}  // namespace revoziz::util
