#include "revoziz/fw/data/references.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "revoziz/fw/data/references_detail.hpp"

namespace revoziz::fw::data {

namespace v3 = pd::device::v3;

using detail::logger;

namespace {

template <class C>
std::vector<std::pair<Key, FoldedPath>> collect(const C& c) {
  std::vector<std::pair<Key, FoldedPath>> out;
  auto nested = [&](const FoldedPath& at, std::string_view field, const auto& map) {
    for (const auto& [k, v] : map) {
      FoldedPath p = at;
      p.emplace_back(std::string(field));
      p.emplace_back(Key(k));
      out.emplace_back(Key(k), std::move(p));
    }
  };
  auto section = [&](std::string_view name, const auto& map, std::string_view field) {
    for (const auto& item : map) {
      using V = std::decay_t<decltype(item.second)>;
      FoldedPath p{std::string(name), Key(item.first)};
      out.emplace_back(Key(item.first), p);
      if (field == "variants") {
        if constexpr (requires(const V& x) { x.variants; }) nested(p, field, item.second.variants);
      } else if (field == "members") {
        if constexpr (requires(const V& x) { x.members; }) nested(p, field, item.second.members);
      }
    }
  };
  section("constants", c.constants, "");
  section("bitfields", c.bitfields, "variants");
  section("enums", c.enums, "variants");
  section("memory_views", c.memory_views, "");
  section("composite_types", c.composite_types, "members");
  section("union_types", c.union_types, "members");
  return out;
}

}  // namespace

std::vector<std::pair<Key, FoldedPath>> collect_keys(const Pass1Configuration& c) { return collect(c); }
std::vector<std::pair<Key, FoldedPath>> collect_keys(const Pass2Configuration& c) { return collect(c); }

SerializableIndex pass1_index(const Pass1Configuration& c1) {
  SerializableIndex out;
  for (auto& [key, path] : collect_keys(c1)) out.insert_or_assign(*key.uuid(), std::move(path));
  return out;
}

FoldedIndex pass2_index(const Pass2Configuration& c2) {
  FoldedIndex out;
  for (auto& [key, path] : collect_keys(c2)) out.insert_or_assign(key, std::move(path));
  return out;
}

SerializableIndex check_for_duplicate_uuids(const Pass1Configuration& c1) {
  std::unordered_map<Uuid, FoldedPath> first;
  SerializableIndex out;
  std::vector<std::string> duplicates;
  for (auto& [key, path] : collect_keys(c1)) {
    const Uuid& u = *key.uuid();
    const auto [it, fresh] = first.try_emplace(u, path);
    if (!fresh) {
      const std::string a = v3::to_string(it->second);
      const std::string b = v3::to_string(path);
      logger().error("Duplicate UUID {} at paths {} and {}.", u.str(), a, b);
      duplicates.push_back(fmt::format("{} at paths {} and {}", u.str(), a, b));
    }
    out.insert_or_assign(u, std::move(path));
  }
  if (!duplicates.empty()) {
    std::string listed;
    for (const auto& d : duplicates) listed += (listed.empty() ? "" : "; ") + d;
    throw DataInputError(fmt::format("One UUID used to identify multiple entities: {}.", listed));
  }
  return out;
}

}  // namespace revoziz::fw::data
