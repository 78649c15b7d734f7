/*
 * Looks up entities in a pass-2 configuration by folded path and builds reference resolution on
 * top of that. entity_at turns a path into an Entity, a variant of pointers into the configuration
 * whose index 0 (monostate) means nothing was found. resolve_reference adds broken-pointer and
 * class checks. The remaining helpers derive values, containers (the enum of a variant, the
 * composite of a member), and chains of enclosing composites. Failures throw ValueError, TypeError
 * or DataInputError, while a malformed path on its own only yields the empty Entity.
 */
#include "revoziz/fw/data/references.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "revoziz/fw/data/references_detail.hpp"

namespace revoziz::fw::data {

namespace v3 = pd::device::v3;

using detail::cycle_text;
using detail::datatype_ref;
using detail::logger;

namespace {

// Composite members are looked up by the whole Key. Union members are keyed by UUID, so a key
// without a UUID finds nothing there.
const Pass2Member* find_member(const Pass2CompositeType& c, const Key& k) { return c.members.find(k); }
const Pass2Member* find_member(const Pass2UnionType& u, const Key& k) {
  return k.uuid() ? u.members.find(*k.uuid()) : nullptr;
}

const std::string* step_name(const PathStep& s) { return std::get_if<std::string>(&s); }
const Key* step_key(const PathStep& s) { return std::get_if<Key>(&s); }

// Compile-time mapping from pointer type to class. Any type not listed, which here is the member
// type, maps to member.
template <class P>
EntityClass class_of_pointer(const P*) {
  using T = std::remove_cv_t<P>;
  if constexpr (std::is_same_v<T, V3Constant>) return EntityClass::constant;
  else if constexpr (std::is_same_v<T, V3Variant>) return EntityClass::variant;
  else if constexpr (std::is_same_v<T, V3BitField>) return EntityClass::bitfield;
  else if constexpr (std::is_same_v<T, V3IntEnum>) return EntityClass::int_enum;
  else if constexpr (std::is_same_v<T, V3MemoryView>) return EntityClass::memory_view;
  else if constexpr (std::is_same_v<T, Pass2CompositeType>) return EntityClass::composite;
  else if constexpr (std::is_same_v<T, Pass2UnionType>) return EntityClass::union_type;
  else return EntityClass::member;
}

}  // namespace

// The empty alternative throws logic_error, so callers test e.index() before asking for a class.
EntityClass class_of(const Entity& e) {
  return std::visit(
      [](const auto& p) -> EntityClass {
        using T = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          throw std::logic_error("No entity has a class.");
        } else {
          return class_of_pointer(p);
        }
      },
      e);
}

// Bit fields and int enums are both returned through the V3Enum base; any other entity gives null.
const pd::device::v3::V3Enum* as_enum(const Entity& e) noexcept {
  if (const auto* b = std::get_if<const V3BitField*>(&e)) return *b;
  if (const auto* i = std::get_if<const V3IntEnum*>(&e)) return *i;
  return nullptr;
}

// Accepts only two-step or four-step paths whose second step is a Key with a UUID; anything
// malformed gives the empty Entity. For example, ["enums", E, "variants", V] yields variant V of
// enum E. ["constants", C] yields constant C, but a four-step constants path yields nothing.
Entity entity_at(const Pass2Configuration& c2, const FoldedPath& path) {
  if (path.size() != 2 && path.size() != 4) return {};
  const std::string* section = step_name(path[0]);
  const Key* key = step_key(path[1]);
  if (section == nullptr || key == nullptr || key->uuid() == nullptr) return {};
  const Uuid& u = *key->uuid();
  const std::string* field = path.size() == 4 ? step_name(path[2]) : nullptr;
  const Key* inner = path.size() == 4 ? step_key(path[3]) : nullptr;
  if (path.size() == 4 && (field == nullptr || inner == nullptr)) return {};
  // For bit fields and enums: the container itself for two steps, or one of its variants when the
  // third step is "variants".
  auto variants = [&](const auto* e) -> Entity {
    if (e == nullptr) return {};
    if (path.size() == 2) return e;
    if (*field != "variants" || inner->uuid() == nullptr) return {};
    const V3Variant* v = e->variants.find(*inner->uuid());
    return v ? Entity(v) : Entity();
  };
  // For composites and unions: the container itself, or one of its members when the third step is
  // "members". find_member handles the key differences.
  auto members = [&](const auto* e) -> Entity {
    if (e == nullptr) return {};
    if (path.size() == 2) return e;
    if (*field != "members") return {};
    const Pass2Member* m = find_member(*e, *inner);
    return m ? Entity(m) : Entity();
  };
  if (*section == "constants" && path.size() == 2) {
    const auto* x = c2.constants.find(u);
    return x ? Entity(x) : Entity();
  }
  if (*section == "memory_views" && path.size() == 2) {
    const auto* x = c2.memory_views.find(u);
    return x ? Entity(x) : Entity();
  }
  if (*section == "bitfields") return variants(c2.bitfields.find(u));
  if (*section == "enums") return variants(c2.enums.find(u));
  if (*section == "composite_types") return members(c2.composite_types.find(u));
  if (*section == "union_types") return members(c2.union_types.find(u));
  return {};
}

Entity resolve_reference(const Pass2Configuration& c2, const RichReference& ref) {
  const Entity e = entity_at(c2, ref.refpath);
  // Index 0 is the monostate alternative, meaning the path led nowhere.
  if (e.index() == 0) {
    throw builtin::ValueError(
        fmt::format("Broken pointer {}; no {}.", ref.str(), v3::to_string(ref.refpath)));
  }
  // The class must satisfy the reference's target class through is_instance rather than equality.
  if (!is_instance(class_of(e), ref.target_type)) {
    throw builtin::TypeError(fmt::format("Referent of {} at resolution is {}, not {}.", ref.str(),
                                         class_name(class_of(e)), class_name(ref.target_type)));
  }
  return e;
}

std::variant<Entity, Number> resolve_if_reference(const Pass2Configuration& c2, const Pass2Atom& a) {
  if (const auto* r = std::get_if<RichReference>(&a)) return resolve_reference(c2, *r);
  return std::get<Number>(a);
}

// Numbers pass through unchanged. Only constants and variants carry a value, so any other referent
// throws TypeError.
Number reference_by_value(const Pass2Configuration& c2, const Pass2Atom& a) {
  const auto* r = std::get_if<RichReference>(&a);
  if (r == nullptr) return std::get<Number>(a);
  const Entity e = resolve_reference(c2, *r);
  if (const auto* c = std::get_if<const V3Constant*>(&e)) return (*c)->value;
  if (const auto* v = std::get_if<const V3Variant*>(&e)) return (*v)->value;
  throw builtin::TypeError(fmt::format("{} refers to neither a constant nor a variant.", r->str()));
}

// Drops the last two steps to reach the container, e.g. ["composite_types", C, "members", M]
// becomes ["composite_types", C]. It returns C's key and the composite. A path shorter than three
// steps throws bad_path, and a three-step path shortens to one step, which entity_at rejects.
std::pair<Key, Entity> foldedpath_to_container(EntityClass container, const Pass2Configuration& c2,
                                               const FoldedPath& path, std::string_view bad_path,
                                               std::string_view wrong_class) {
  if (path.size() < 3) {
    logger().error("Reference path before truncation: {}", v3::to_string(path));
    throw builtin::ValueError(std::string(bad_path));
  }
  const FoldedPath shortened(path.begin(), path.end() - 2);
  const Entity e = entity_at(c2, shortened);
  if (e.index() == 0) {
    logger().error("Reference path before truncation: {}", v3::to_string(path));
    throw builtin::ValueError(std::string(bad_path));
  }
  if (!is_instance(class_of(e), container)) throw builtin::TypeError(std::string(wrong_class));
  // The last step of the shortened path is known to be a Key, because entity_at found an entity
  // there.
  return {std::get<Key>(shortened.back()), e};
}

std::pair<Key, Entity> content_ref_to_container(EntityClass container, EntityClass content,
                                                const Pass2Configuration& c2,
                                                const RichReference& ref) {
  // The reference must target the content class before its path is truncated to find the
  // container.
  if (!is_instance(ref.target_type, content)) {
    throw builtin::ValueError(fmt::format("Unable to resolve {} pointer to {}: Expected {} pointer.",
                                          class_name(ref.target_type), v3::to_string(ref.refpath),
                                          class_name(content)));
  }
  return foldedpath_to_container(
      container, c2, ref.refpath,
      fmt::format("Reference {} invalidated by truncation to find container.", ref.str()),
      fmt::format("Referent of truncated {} at resolution is not {}.", ref.str(), class_name(container)));
}

std::pair<Uuid, const pd::device::v3::V3Enum*> variant_ref_to_enum(const Pass2Configuration& c2,
                                                                   const RichReference& ref) {
  // The container class passed is enumeration, and as_enum then extracts either a bit field or an
  // int enum.
  const auto [key, e] = content_ref_to_container(EntityClass::enumeration, EntityClass::variant, c2, ref);
  // The key holds a UUID because entity_at returns nothing for keys without one.
  return {*key.uuid(), as_enum(e)};
}

std::pair<Uuid, const Pass2CompositeType*> member_ref_to_composite(const Pass2Configuration& c2,
                                                                   const RichReference& ref) {
  const auto [key, e] = content_ref_to_container(EntityClass::composite, EntityClass::member, c2, ref);
  // std::get cannot fail here because the class test in foldedpath_to_container already passed.
  return {*key.uuid(), std::get<const Pass2CompositeType*>(e)};
}

DeterminedVariant determine_variant(const Pass2Configuration& c2, const RichReference& ref) {
  const auto [enum_uuid, enumeration] = variant_ref_to_enum(c2, ref);
  // The reference is resolved again so that the variant itself goes through the broken-pointer and
  // class checks.
  const Entity e = resolve_reference(c2, ref);
  return DeterminedVariant{enum_uuid, enumeration, ref.pointer.uuid(), std::get<const V3Variant*>(e)};
}

// Returns the first composite, in configuration order, that either has the UUID as a member key or
// has a member whose data type reference names the UUID as its second path step. Only that first
// match is returned.
std::optional<std::pair<Uuid, const Pass2CompositeType*>> get_ancestor(const Pass2Configuration& c2,
                                                                       const Uuid& uuid) {
  const Key key(uuid);
  for (const auto& [ckey, c] : c2.composite_types) {
    for (const auto& [mkey, m] : c.members) {
      if (mkey == key) return std::pair{ckey, &c};
      const auto* r = datatype_ref(m);
      if (r != nullptr && r->refpath.size() >= 2) {
        const Key* target = step_key(r->refpath[1]);
        if (target != nullptr && *target == key) return std::pair{ckey, &c};
      }
    }
  }
  return std::nullopt;
}

// Climbs from the referenced entity through enclosing composites, then reverses the result so the
// outermost comes first. For example, member M sits in composite B, and B is a member type of A.
// The climb finds B, then A, and returns [A, B].
std::vector<std::pair<Uuid, const Pass2CompositeType*>> get_ancestors(const Pass2Configuration& c2,
                                                                      const RichReference& ref) {
  std::vector<std::pair<Uuid, const Pass2CompositeType*>> chain;
  std::unordered_set<Uuid> seen;
  Uuid current = ref.pointer.uuid();
  while (auto a = get_ancestor(c2, current)) {
    if (!seen.insert(a->first).second) {
      std::vector<Uuid> cycle;
      // The cycle is reported from the first occurrence of the repeated composite. In the example,
      // if A's ancestor were B again, the text lists B, A, B.
      auto from = std::find_if(chain.begin(), chain.end(), [&](const auto& x) { return x.first == a->first; });
      for (auto it = from; it != chain.end(); ++it) cycle.push_back(it->first);
      cycle.push_back(a->first);
      throw DataInputError(
          fmt::format("Composite types contain each other in a cycle: {}.", cycle_text(cycle)));
    }
    chain.push_back(*a);
    current = a->first;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace revoziz::fw::data
