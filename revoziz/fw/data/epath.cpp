/*
 * Resolves, enumerates and selects along embedded paths: step sequences that start at a
 * composite's UUID and go on through member keys, array indices, union member keys and bit-field
 * variant keys. trace_epath walks a path against the configuration. The get_epath lookups and
 * select_from_union build on it; select_from_union picks a union's member by its selector's value
 * from the pool or the selector's inherent value. PathBuilder lists every path under the chosen
 * composites in pre-order, and the last queries collect interface composites and domains.
 */
#include "revoziz/fw/data/epath.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::fw::data {

namespace v3 = pd::device::v3;

namespace {

auto& logger() { return util::logging::module_logger("revoziz.fw.data.epath"); }

std::string step_text(const UnfoldedStep& s) {
  if (const auto* k = std::get_if<Key>(&s)) return k->str();
  return std::to_string(std::get<std::uint64_t>(s));
}

[[noreturn]] void bad_key(const UnfoldedStep& step) {
  throw DataReferenceError(fmt::format("Bad key \u201C{}\u201D traversing path.", step_text(step)));
}

using Complex = std::variant<const Pass2CompositeType*, const Pass2UnionType*>;

// Composite members are found by any key, but union members only by a UUID key, so a non-UUID key
// into a union finds nothing.
const Pass2Member* lookup(const Complex& c, const Key& key) {
  if (const auto* comp = std::get_if<const Pass2CompositeType*>(&c)) return (*comp)->members.find(key);
  const auto* uuid = key.uuid();
  if (uuid == nullptr) return nullptr;
  return std::get<const Pass2UnionType*>(c)->members.find(*uuid);
}

}  // namespace

std::vector<TraceEntry> trace_epath(const Pass2Configuration& c2, const EmbeddedPath& path,
                                    const Pass2CompositeType* root) {
  const std::string text = v3::to_string(path);
  const Key* first = path.empty() ? nullptr : std::get_if<Key>(&path.front());
  const Pass2CompositeType* start = nullptr;
  // The first step must be a UUID key; a given root becomes the start whatever that UUID names.
  if (first != nullptr && first->uuid() != nullptr) {
    start = root != nullptr ? root : c2.composite_types.find(*first->uuid());
  }
  if (start == nullptr) {
    logger().error("Absolute path does not start with the UUID of a composite data type: {}.", text);
    // An empty path has no front step, so the error names an empty key.
    if (path.empty()) throw DataReferenceError("Bad key \u201C\u201D traversing path.");
    bad_key(path.front());
  }
  // Entry i holds step i and the node reached by it; entry 0 is the start composite.
  std::vector<TraceEntry> trace{{0, path.front(), start}};
  TraceNode node = start;
  // complex is where the next key is looked up; it changes only when a step enters a composite or
  // union member, while node follows every step.
  Complex complex = start;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const UnfoldedStep& step = path[i];
    const auto* member = std::get_if<const Pass2Member*>(&node);
    const auto* key = std::get_if<Key>(&step);
    // A UUID key right after a bit-field member names one of its variants.
    if (member != nullptr && key != nullptr && key->uuid() != nullptr && entry_is_bitfield(**member)) {
      const Entity e = member_referent(c2, **member);
      const auto* variant = std::get<const V3BitField*>(e)->variants.find(*key->uuid());
      if (variant == nullptr) {
        logger().error("Absolute path names no bit of the bit field: {}.", text);
        bad_key(step);
      }
      node = variant;
    } else if (key != nullptr) {
      const Pass2Member* next = lookup(complex, *key);
      if (next == nullptr) {
        logger().error("Absolute path does not step through members: {}.", text);
        bad_key(step);
      }
      node = next;
      if (entry_is_composite(*next) || entry_is_union(*next)) {
        const Entity e = member_referent(c2, *next);
        if (const auto* c = std::get_if<const Pass2CompositeType*>(&e)) complex = *c;
        if (const auto* u = std::get_if<const Pass2UnionType*>(&e)) complex = *u;
      }
    } else {
      // An index leaves node and complex unchanged and is accepted only after an array member or
      // an array start composite. For [C, a, 2, b] with a an array of composites, step 2 keeps
      // member a as node, and b is looked up in a's composite.
      const auto index = std::get<std::uint64_t>(step);
      bool is_array = false;
      std::string parent;
      if (member != nullptr) {
        is_array = (*member)->array_length.has_value();
        parent = describe_member(**member);
      } else if (const auto* c = std::get_if<const Pass2CompositeType*>(&node)) {
        is_array = (*c)->array_length.has_value();
        parent = step_text(path.front());
      }
      if (!is_array) {
        logger().error(
            "Absolute path contains an index ({}) where the parent complex type ({}) is not an array. "
            "The complete path is {}.",
            index, parent, text);
        throw DataReferenceError(fmt::format("Numeric index {} in non-array.", index));
      }
    }
    trace.push_back({i, step, node});
  }
  return trace;
}

std::pair<UnfoldedStep, TraceNode> get_epath_member(const Pass2Configuration& c2, const EmbeddedPath& path) {
  auto trace = trace_epath(c2, path);
  return {trace.back().step, trace.back().node};
}

std::pair<Uuid, const Pass2CompositeType*> get_epath_complex_type(const Pass2Configuration& c2,
                                                                  const EmbeddedPath& path) {
  const auto trace = trace_epath(c2, path);
  // Trace nodes are members, variants or the start composite, so this yields the composite the
  // path starts in, paired with the path's first UUID.
  for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
    if (const auto* c = std::get_if<const Pass2CompositeType*>(&it->node)) {
      return {*std::get<Key>(path.front()).uuid(), *c};
    }
  }
  throw DataReferenceError("No complex type in EmbeddedPath.");
}

Uuid get_epath_last_uuid(const EmbeddedPath& path) {
  // Indices and keys without a UUID are skipped, searching from the end.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (const auto* k = std::get_if<Key>(&*it); k != nullptr && k->uuid() != nullptr) return *k->uuid();
  }
  throw DataReferenceError("No UUID in EmbeddedPath.");
}

bool epath_is_internal(const EmbeddedPath& path) {
  for (const auto& s : path) {
    if (const auto* k = std::get_if<Key>(&s); k != nullptr && k->is_internal()) return true;
  }
  return false;
}

FoldedPath epath_to_foldedpath(const Pass2Configuration&, const FoldedIndex& index, const EmbeddedPath& path) {
  // Only the last two steps are examined, and the first key found decides: for [C, a, 3], a is
  // looked up. An unindexed key throws KeyError at once, and two trailing indices give the
  // DataReferenceError.
  for (std::size_t n = 0; n < 2 && n < path.size(); ++n) {
    const auto* k = std::get_if<Key>(&path[path.size() - 1 - n]);
    if (k == nullptr) continue;
    if (const auto* folded = index.find(*k)) return *folded;
    throw builtin::KeyError(k->str());
  }
  throw DataReferenceError(fmt::format("Unindexed entity in firmware path: {}.", v3::to_string(path)));
}

// ---------------------------------------------------------------------------------------------
// Enumerating element paths

CompositeFilter composites_of(pd::meta::InterfaceID interface) {
  // A composite without an interface never matches, as an empty optional is unequal to any value.
  return [interface](const Uuid&, const Pass2CompositeType& c) { return c.interface == interface; };
}

namespace {

class PathBuilder {
 public:
  // unions_ is held by reference, so the filter must outlive the builder.
  PathBuilder(const Pass2Configuration& c2, const UnionFilter& unions) : c2_(c2), unions_(unions) {}

  void composite(const Pass2CompositeType& c, EmbeddedPath& p) {
    for (const auto& [key, m] : c.members) {
      p.emplace_back(key);
      member(m, p);
      p.pop_back();
    }
  }

  void member(const Pass2Member& m, EmbeddedPath& p) {
    // The member's own path comes first, then each element's path before that element's contents:
    // for a 2-element array a, [.., a], [.., a, 0], its contents, [.., a, 1], its contents.
    out.push_back(p);
    if (!m.array_length) {
      type(m, p);
      return;
    }
    const std::uint64_t n = array_multiplier(c2_, m.array_length);
    for (std::uint64_t i = 0; i < n; ++i) {
      p.emplace_back(i);
      out.push_back(p);
      type(m, p);
      p.pop_back();
    }
  }

  std::vector<EmbeddedPath> out;

 private:
  void type(const Pass2Member& m, EmbeddedPath& p) {
    if (entry_is_simple(m)) return;
    // Only references that are not functions are followed to their entity.
    const bool followed = std::holds_alternative<RichReference>(m.datatype) && !entry_is_function(m);
    const Entity e = followed ? member_referent(c2_, m) : Entity{};
    if (const auto* c = std::get_if<const Pass2CompositeType*>(&e)) {
      composite(**c, p);
    } else if (const auto* u = std::get_if<const Pass2UnionType*>(&e)) {
      const auto& ref = std::get<RichReference>(m.datatype);
      // A union rejected by the filter, tested with the referenced UUID, adds no paths below the
      // member.
      if (unions_ && !unions_(ref.pointer.uuid(), **u)) return;
      for (const auto& [key, um] : (*u)->members) {
        p.emplace_back(Key(key));
        member(um, p);
        p.pop_back();
      }
    } else if (const auto* b = std::get_if<const V3BitField*>(&e)) {
      // Bit-field variants are leaves: each adds its own path and nothing below it.
      for (const auto& [key, v] : (*b)->variants) {
        p.emplace_back(Key(key));
        out.push_back(p);
        p.pop_back();
      }
    } else if (!followed || !std::holds_alternative<const V3IntEnum*>(e)) {
      throw DataTypeError(fmt::format("Unable to build EmbeddedPath for {}.", describe_type(m)));
    }
  }

  static std::string describe_type(const Pass2Member& m) {
    if (const auto* r = std::get_if<RichReference>(&m.datatype)) return r->str();
    if (const auto* x = std::get_if<ExternalTypeReference>(&m.datatype)) return x->typename_c;
    return describe_member(m);
  }

  const Pass2Configuration& c2_;
  const UnionFilter& unions_;
};

}  // namespace

std::vector<EmbeddedPath> build_epaths(const Pass2Configuration& c2, const CompositeFilter& composite_filter,
                                       const UnionFilter& union_filter) {
  PathBuilder b(c2, union_filter);
  // Composites come in configuration order, each giving its own path and then element paths if it
  // is an array. For an array composite C of 2 with one simple member a: [C], [C, 0], [C, 0, a],
  // [C, 1], [C, 1, a].
  for (const auto& [uuid, c] : c2.composite_types) {
    if (composite_filter && !composite_filter(uuid, c)) continue;
    EmbeddedPath p{Key(uuid)};
    b.out.push_back(p);
    if (!c.array_length) {
      b.composite(c, p);
      continue;
    }
    const std::uint64_t n = array_multiplier(c2, c.array_length);
    for (std::uint64_t i = 0; i < n; ++i) {
      p.emplace_back(i);
      b.out.push_back(p);
      b.composite(c, p);
      p.pop_back();
    }
  }
  return std::move(b.out);
}

// ---------------------------------------------------------------------------------------------
// Union selection

std::vector<std::pair<Uuid, std::optional<Pass2Atom>>> get_union_settings(const Pass2UnionType& u) {
  std::vector<std::pair<Uuid, std::optional<Pass2Atom>>> out;
  // In union order, with the setting unset for a member that has none.
  for (const auto& [key, m] : u.members) out.emplace_back(key, m.selector_setting);
  return out;
}

std::pair<Uuid, const V3Variant*> get_variant_by_value(const v3::V3Enum& e, const Number& value) {
  for (const auto& [key, v] : e.variants) {
    // The first variant with an equal value wins, so variants sharing a value are reported as the
    // first of them.
    if (v.value == value) return {key, &v};
  }
  throw DataInputError(fmt::format("The value {} is not valid for enum.", value.to_string()));
}

namespace {

// The variant an atom stands for: a variant reference's UUID, or the first variant of that value.
Uuid to_variant(const Pass2Configuration& c2, const v3::V3Enum& e, const Pass2Atom& atom) {
  // A variant reference gives its variant directly; any other atom is resolved to a number and
  // mapped to the first variant holding it, so equal-valued variants compare equal here.
  if (const auto* r = std::get_if<RichReference>(&atom); r != nullptr && r->target_type == EntityClass::variant) {
    return determine_variant(c2, *r).variant_uuid;
  }
  return get_variant_by_value(e, reference_by_value(c2, atom)).first;
}

}  // namespace

std::pair<Uuid, const Pass2Member*> select_from_union(const Pass2Configuration& c2, const ExternalPool* pool,
                                                      const Pass2Member& union_member) {
  const Entity ut = member_referent(c2, union_member);
  const auto* const* u = std::get_if<const Pass2UnionType*>(&ut);
  if (u == nullptr) throw DataTypeError(fmt::format("{} is not a union member.", describe_member(union_member)));
  // The selector path must end at a member; ending at a variant or the start composite throws.
  const auto [step, node] = get_epath_member(c2, union_member.selector_parameter);
  const auto* const* discriminant = std::get_if<const Pass2Member*>(&node);
  if (discriminant == nullptr) {
    throw DataReferenceError(
        fmt::format("The selector {} is no member.", v3::to_string(union_member.selector_parameter)));
  }
  std::optional<Pass2Atom> setting;
  if (pool != nullptr) {
    // The pool's first value for the selector path comes first; an empty pool entry falls through
    // to the selector's own first inherent value.
    if (const auto it = pool->find(union_member.selector_parameter); it != pool->end() && !it->second.empty()) {
      setting = Pass2Atom(it->second.front());
    }
  }
  if (!setting && (*discriminant)->value && !(*discriminant)->value->empty()) {
    setting = (*discriminant)->value->front();
  }
  if (!setting) {
    throw DataInputError(fmt::format("The selector {} has no setting.",
                                     v3::to_string(union_member.selector_parameter)));
  }
  const auto setting_text = [&] {
    if (const auto* r = std::get_if<RichReference>(&*setting)) return r->str();
    return std::get<Number>(*setting).to_string();
  };
  // A simple selector matches members by resolved number, and an enum selector by variant, so a
  // setting given as a number still meets one given as a variant reference. The first matching
  // member in union order is returned.
  if (entry_is_simple(**discriminant)) {
    const Number wanted = reference_by_value(c2, *setting);
    for (const auto& [key, m] : (*u)->members) {
      if (m.selector_setting && reference_by_value(c2, *m.selector_setting) == wanted) return {key, &m};
    }
  } else {
    const Entity de = member_referent(c2, **discriminant);
    const v3::V3Enum* e = as_enum(de);
    if (e == nullptr) throw DataTypeError("The selector of a union must be of simple or enum type.");
    const Uuid wanted = to_variant(c2, *e, *setting);
    for (const auto& [key, m] : (*u)->members) {
      if (m.selector_setting && to_variant(c2, *e, *m.selector_setting) == wanted) return {key, &m};
    }
  }
  throw DataInputError(fmt::format(
      "The setting {} of the selector is not associated with any member of its union.", setting_text()));
}

Pass2UnionType reduce_union_to_selection(const Pass2Configuration& c2, const ExternalPool* pool,
                                         const Pass2Member& union_member) {
  const auto [key, member] = select_from_union(c2, pool, union_member);
  Pass2UnionType reduced = *std::get<const Pass2UnionType*>(member_referent(c2, union_member));
  // The copy keeps the union's other fields but only the selected member.
  reduced.members = UuidMap<Pass2Member>{};
  reduced.members.insert(key, *member);
  return reduced;
}

AnnotatedMember annotate_union_setting(const Pass2Configuration& c2, const ExternalPool* pool,
                                       const Pass2Member& union_member) {
  const auto [key, member] = select_from_union(c2, pool, union_member);
  // The note carries the selected member's key and its total footprint.
  return {false, 0, measure_total_footprint(c2, *member), Key(key), *member};
}

std::pair<Key, const Pass2Member*> get_union_instance(const Pass2Configuration& c2, const Pass2UnionType& u) {
  // The search is shallow, covering only direct members of composites in configuration order. It
  // matches the union by value equality, so the first member referring to an equal union wins.
  for (const auto& [ckey, c] : c2.composite_types) {
    for (const auto& [key, m] : c.members) {
      if (!entry_is_union(m)) continue;
      const Entity e = member_referent(c2, m);
      if (*std::get<const Pass2UnionType*>(e) == u) return {key, &m};
    }
  }
  throw DataInputError("Failed to discover instance of union in shallow search for legacy interchange purposes.");
}

// ---------------------------------------------------------------------------------------------
// Configuration queries

std::vector<InterfaceComposite> find_interface_composites(const Pass2Configuration& c2) {
  std::vector<InterfaceComposite> out;
  for (const auto& [uuid, c] : c2.composite_types) {
    if (c.interface) out.push_back({*c.interface, uuid, &c});
  }
  return out;
}

std::vector<pd::meta::DomainID> find_domains(const Pass2Configuration& c2) {
  std::vector<pd::meta::DomainID> out;
  // One entry per entity, grouped by category in this order, so duplicate domains are kept.
  for (const auto& [uuid, c] : c2.constants) out.push_back(c.domain);
  for (const auto& [uuid, b] : c2.bitfields) out.push_back(b.domain);
  for (const auto& [uuid, e] : c2.enums) out.push_back(e.domain);
  for (const auto& [uuid, c] : c2.composite_types) {
    if (c.interface) out.push_back(pd::meta::domain_of(*c.interface));
  }
  return out;
}

}  // namespace revoziz::fw::data
