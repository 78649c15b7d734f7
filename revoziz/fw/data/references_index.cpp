/*
 * Walks every key of a pass-1 or pass-2 configuration and records the folded path at which each
 * key sits. A top-level entry has the two-step path [section, key]. A variant or member has the
 * four-step path [section, key, field, nested key]. for_each_key is the only walker: it feeds key
 * lists, UUID indexes and the duplicate-UUID check. key_count predicts how many keys it visits, so
 * the indexes can reserve space first.
 */
#include "revoziz/fw/data/references.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "revoziz/fw/data/references_detail.hpp"

namespace revoziz::fw::data {

namespace v3 = pd::device::v3;

using detail::logger;

namespace {

// Calls fn(key, path) for every key of every map of the configuration: the seven sections, the
// members of composites and unions, the variants of enums and bit fields; each entity before
// the entities nested in it.
template <class C, class Fn>
void for_each_key(const C& c, Fn&& fn) {
  // field names the nested map to descend into ("variants" or "members"). An empty field means the
  // entries of that section have no nested keys.
  auto section = [&](std::string_view name, const auto& map, std::string_view field) {
    for (const auto& [key, value] : map) {
      using V = std::decay_t<decltype(value)>;
      FoldedPath p{std::string(name), Key(key)};
      auto nested = [&](const auto& entries) {
        for (const auto& entry : entries) {
          // Each nested path is built fresh, copying the parent's two steps, and reserves the four
          // steps it will hold.
          FoldedPath q;
          q.reserve(4);
          q.insert(q.end(), p.begin(), p.end());
          q.emplace_back(std::string(field));
          q.emplace_back(Key(entry.first));
          fn(Key(entry.first), std::move(q));
        }
      };
      // The parent's path is reported before its nested entries, which keeps each entity ahead of
      // the entities nested in it.
      fn(Key(key), FoldedPath(p));
      if (field == "variants") {
        // The requires-guards let sections whose value type lacks variants or members still
        // compile. The runtime field string decides which branch is used.
        if constexpr (requires(const V& x) { x.variants; }) nested(value.variants);
      } else if (field == "members") {
        if constexpr (requires(const V& x) { x.members; }) nested(value.members);
      }
    }
  };
  section("constants", c.constants, "");
  section("bitfields", c.bitfields, "variants");
  section("enums", c.enums, "variants");
  section("memory_views", c.memory_views, "");
  section("composite_types", c.composite_types, "members");
  section("union_types", c.union_types, "members");
}

template <class C>
std::vector<std::pair<Key, FoldedPath>> collect(const C& c) {
  std::vector<std::pair<Key, FoldedPath>> out;
  for_each_key(c, [&](Key key, FoldedPath&& path) { out.emplace_back(std::move(key), std::move(path)); });
  return out;
}

// How many keys for_each_key visits.
std::size_t key_count(const Pass1Configuration& c) {
  // Mirrors the traversal: constants and memory views add only themselves, while the other
  // sections also add each nested entry. The count only sizes a reserve, so a mismatch costs
  // reallocation, not correctness.
  std::size_t n = c.constants.size() + c.memory_views.size();
  auto with_nested = [&](const auto& map, auto field) {
    n += map.size();
    for (const auto& [key, value] : map) n += (value.*field).size();
  };
  with_nested(c.bitfields, &V3BitField::variants);
  with_nested(c.enums, &V3IntEnum::variants);
  with_nested(c.composite_types, &Pass1CompositeType::members);
  with_nested(c.union_types, &Pass1UnionType::members);
  return n;
}

}  // namespace

std::vector<std::pair<Key, FoldedPath>> collect_keys(const Pass1Configuration& c) { return collect(c); }
std::vector<std::pair<Key, FoldedPath>> collect_keys(const Pass2Configuration& c) { return collect(c); }

// insert_or_assign means a repeated UUID keeps the path seen last. Every pass-1 key is
// dereferenced as a UUID.
SerializableIndex pass1_index(const Pass1Configuration& c1) {
  SerializableIndex out;
  out.reserve(key_count(c1));
  for_each_key(c1, [&](const Key& key, FoldedPath&& path) {
    out.insert_or_assign(*key.uuid(), std::move(path));
  });
  return out;
}

// Keyed by the whole Key rather than its UUID.
FoldedIndex pass2_index(const Pass2Configuration& c2) {
  FoldedIndex out;
  for_each_key(c2, [&](Key key, FoldedPath&& path) { out.insert_or_assign(std::move(key), std::move(path)); });
  return out;
}

SerializableIndex check_for_duplicate_uuids(const Pass1Configuration& c1) {
  // Each UUID keeps the path found first while duplicates are looked for; an index with a
  // duplicate is never returned.
  SerializableIndex out;
  out.reserve(key_count(c1));
  // All duplicates are gathered before anything is thrown, so one error lists every clash.
  std::vector<std::string> duplicates;
  for_each_key(c1, [&](const Key& key, FoldedPath&& path) {
    const Uuid& u = *key.uuid();
    if (const SerializablePath* first = out.find(u)) {
      const std::string a = v3::to_string(*first);
      const std::string b = v3::to_string(path);
      logger().error("Duplicate UUID {} at paths {} and {}.", u.str(), a, b);
      duplicates.push_back(fmt::format("{} at paths {} and {}", u.str(), a, b));
    } else {
      out.insert(u, std::move(path));
    }
  });
  if (!duplicates.empty()) {
    std::string listed;
    // Entries are joined with "; ", e.g. "U at paths X and Y; V at paths P and Q".
    for (const auto& d : duplicates) listed += (listed.empty() ? "" : "; ") + d;
    throw DataInputError(fmt::format("One UUID used to identify multiple entities: {}.", listed));
  }
  return out;
}

}  // namespace revoziz::fw::data
