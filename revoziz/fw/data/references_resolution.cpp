/*
 * Turns a pass-1 configuration into a pass-2 configuration. First duplicate UUIDs are rejected.
 * Then each pointer in composites and unions is converted into a RichReference, checking that its
 * UUID exists and names the class the pointer asks for, and the member and composite checks run.
 * Last, the type nesting depth is bounded. Conversion failures are collected in a rec::Context and
 * thrown together as one ValidationError instead of stopping at the first. When reading the
 * document as pass 1 fails, load_configuration also scans the raw document for pointer strings, so
 * bad references are reported alongside the reading failures.
 */
#include "revoziz/fw/data/references.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "revoziz/fw/data/references_detail.hpp"

namespace revoziz::fw::data {

namespace rec = util::record;
namespace doc = util::doc;
namespace v3 = pd::device::v3;

using detail::dependency_graph;
using detail::Graph;
using detail::logger;
using detail::waves;

namespace {

// Section names paired with the class of their top-level entries, as index paths spell them.
struct Section {
  std::string_view name;
  EntityClass cls;
};
constexpr std::array<Section, 6> SECTIONS{{{"constants", EntityClass::constant},
                                          {"bitfields", EntityClass::bitfield},
                                          {"enums", EntityClass::int_enum},
                                          {"memory_views", EntityClass::memory_view},
                                          {"composite_types", EntityClass::composite},
                                          {"union_types", EntityClass::union_type}}};

// The class of the entity at an index path: a section entry, or a variant or member in it.
std::optional<EntityClass> class_at_path(const FoldedPath& path) {
  // Index paths carry strings at steps 0 and 2, as for_each_key writes them. A four-step path is
  // classed by its field, a two-step path by its section.
  if (path.size() == 4) {
    const auto& field = std::get<std::string>(path[2]);
    if (field == "variants") return EntityClass::variant;
    if (field == "members") return EntityClass::member;
    return std::nullopt;
  }
  if (path.size() != 2) return std::nullopt;
  const auto& section = std::get<std::string>(path[0]);
  for (const auto& s : SECTIONS) {
    if (s.name == section) return s.cls;
  }
  return std::nullopt;
}

// Pass-1 class names, as messages about authored data name them.
std::string_view pass1_class_name(EntityClass c) {
  // Composites, unions, members and functions have distinct pass-1 names; all other classes share
  // class_name.
  switch (c) {
    case EntityClass::composite: return "Pass1CompositeType";
    case EntityClass::union_type: return "Pass1UnionType";
    case EntityClass::member: return "Pass1Member";
    case EntityClass::function: return "Pass1Function";
    default: return class_name(c);
  }
}

// Reports `message` with a DataReferenceError as its cause.
void fail_reference(rec::Context& ctx, std::string_view message) {
  // The same text serves as the failure message and as the message of the attached cause.
  ctx.fail(std::string(message),
           std::make_exception_ptr(DataReferenceError(std::string(message))));
}

// Whether a pointer's UUID names an entity of the class it asks for; logs and reports else.
bool check_target(rec::Context& ctx, const Pointer& p, const FoldedPath* path) {
  // A null path means the UUID is absent from the index.
  if (path == nullptr) {
    logger().error("Object with UUID {} referenced but not found.", p.uuid().str());
    fail_reference(ctx, "Failure to resolve.");
    return false;
  }
  const auto cls = class_at_path(*path);
  const EntityClass target = pointer_target(p.kind());
  // A path with no known class also counts as a category error. For example, a pointer asking for
  // a constant whose UUID indexes ["enums", E, "variants", V] has class variant and fails here.
  if (!cls || !is_instance(*cls, target)) {
    logger().error(
        "The UUID in the pointer \u201C{}\u201D identifies a {}, not the requested data type ({}, "
        "i.e. {}).",
        p.raw(), cls ? pass1_class_name(*cls) : "entity", v3::keyword(p.kind()), class_name(target));
    logger().info("Path to bad referent: {}.", v3::to_string(*path));
    fail_reference(ctx, "Primary category error.");
    return false;
  }
  return true;
}

// Converts the pointers of pass-1 records into references, reporting every failure. Over a
// configuration that it may use up (Source not const), it moves what the passes share (names,
// docstrings, pointers, paths) into the result instead of copying it.
template <class Source>
class Resolver {
  // Parameter types follow Source's constness, so the same code serves the copying and the
  // consuming resolver.
  template <class T>
  using In = std::conditional_t<std::is_const_v<Source>, const T, T>;

 public:
  Resolver(const SerializableIndex& index, rec::Context& ctx) : index_(index), ctx_(ctx) {}

  // A field of the source as the result takes it: moved when the source may be used up.
  template <class T>
  static decltype(auto) take(T& field) {
    // A const field comes back as an lvalue, so the receiver copies it. Otherwise it comes back as
    // an rvalue and is moved. decltype(auto) keeps that reference category.
    if constexpr (std::is_const_v<T>) {
      return static_cast<T&>(field);
    } else {
      return std::move(field);
    }
  }

  // Returns none after check_target has already recorded the failure in the context. The path is
  // copied out of the index, and the pointer itself is taken.
  std::optional<RichReference> ref(In<Pointer>& p) {
    const SerializablePath* path = index_.find(p.uuid());
    if (!check_target(ctx_, p, path)) return std::nullopt;
    const EntityClass target = pointer_target(p.kind());
    return RichReference{take(p), target, *path, false};
  }

  // Numbers are copied as they are. Only pointers can fail.
  std::optional<Pass2Atom> atom(In<ValueAtom<Pointer>>& a) {
    if (const auto* n = std::get_if<Number>(&a)) return Pass2Atom(*n);
    auto r = ref(std::get<Pointer>(a));
    if (!r) return std::nullopt;
    return Pass2Atom(std::move(*r));
  }

  std::optional<std::variant<std::int64_t, RichReference>> count(
      In<std::variant<std::int64_t, Pointer>>& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    auto r = ref(std::get<Pointer>(v));
    if (!r) return std::nullopt;
    return std::variant<std::int64_t, RichReference>(std::move(*r));
  }

  // The field scope, then an index scope per item, locates any failure recorded inside fn, e.g. at
  // allowlist then index 2. Items after a failure are still converted so that every failure is
  // reported. The result is false when any item failed.
  template <class Items, class Out, class Fn>
  bool list(std::string_view field, Items& in, std::vector<Out>& out, Fn&& fn) {
    rec::Context::Scope at(ctx_, rec::FieldName{field});
    bool ok = true;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      rec::Context::Scope item(ctx_, rec::IndexStep{i});
      if (auto x = fn(in[i])) {
        out.push_back(std::move(*x));
      } else {
        ok = false;
      }
    }
    return ok;
  }

  std::optional<std::vector<Pass2Atom>> atoms(std::string_view field,
                                              In<std::vector<ValueAtom<Pointer>>>& in) {
    std::vector<Pass2Atom> out;
    if (!list(field, in, out, [&](auto& a) { return atom(a); })) return std::nullopt;
    return out;
  }

  // Only the selector setting can hold a pointer. The selector parameter is taken unchanged.
  std::optional<Pass2VisibleIf> visible_if(In<Pass1VisibleIf>& v) {
    rec::Context::Scope at(ctx_, rec::FieldName{"selector_setting"});
    auto s = atom(v.selector_setting);
    if (!s) return std::nullopt;
    return Pass2VisibleIf{take(v.selector_parameter), std::move(*s)};
  }

  std::optional<Pass2MemberValueOverride> value_override(In<Pass1MemberValueOverride>& o) {
    auto value = atoms("value", o.value);
    if (!value) return std::nullopt;
    return Pass2MemberValueOverride{take(o.path), std::move(*value)};
  }

  std::optional<std::vector<Pass2VisibleIf>> visible_ifs(In<std::vector<Pass1VisibleIf>>& in) {
    std::vector<Pass2VisibleIf> out;
    if (!list("visible_ifs", in, out, [&](auto& v) { return visible_if(v); })) {
      return std::nullopt;
    }
    return out;
  }

  std::optional<AllowEntry<RichReference>> allow_entry(In<AllowEntry<Pointer>>& e) {
    if (auto* pair = std::get_if<AtomPair<Pointer>>(&e)) {
      // Both ends are converted before the result is tested, so a failure at either end gets
      // recorded.
      auto a = atom(pair->first);
      auto b = atom(pair->second);
      if (!a || !b) return std::nullopt;
      return AtomPair<RichReference>{std::move(*a), std::move(*b)};
    }
    auto a = atom(std::get<ValueAtom<Pointer>>(e));
    if (!a) return std::nullopt;
    return AllowEntry<RichReference>(std::move(*a));
  }

  // Converts every field even after a failure, so one pass reports all of a member's bad
  // references. check_pass2_member runs only when all of them resolved, and a false result from
  // guard_void drops the member.
  std::optional<Pass2Member> member(In<Pass1Member>& m) {
    Pass2Member out;
    bool ok = true;
    {
      rec::Context::Scope at(ctx_, rec::FieldName{"datatype"});
      if (auto* p = std::get_if<Pointer>(&m.datatype)) {
        if (auto r = ref(*p)) {
          out.datatype = std::move(*r);
        } else {
          ok = false;
        }
      } else if (const auto* c = std::get_if<const type::CommonDataType*>(&m.datatype)) {
        out.datatype = *c;
      } else {
        out.datatype = std::get<const type::PlatformDataType*>(m.datatype);
      }
    }
    out.name_base = take(m.name_base);
    out.name_c = take(m.name_c);
    if (m.array_length) {
      rec::Context::Scope at(ctx_, rec::FieldName{"array_length"});
      if (auto n = count(*m.array_length)) {
        out.array_length = std::move(*n);
      } else {
        ok = false;
      }
    }
    // out.allowlist is set even after a partial failure, but ok is then false and the whole member
    // is discarded.
    if (m.allowlist) {
      std::vector<AllowEntry<RichReference>> entries;
      ok &= list("allowlist", *m.allowlist, entries, [&](auto& e) { return allow_entry(e); });
      out.allowlist = std::move(entries);
    }
    if (m.value) {
      if (auto v = atoms("value", *m.value)) {
        out.value = std::move(*v);
      } else {
        ok = false;
      }
    }
    if (m.value_overrides) {
      std::vector<Pass2MemberValueOverride> overrides;
      ok &= list("value_overrides", *m.value_overrides, overrides,
                 [&](auto& o) { return value_override(o); });
      out.value_overrides = std::move(overrides);
    }
    out.docstring = take(m.docstring);
    out.alignment = m.alignment;
    out.selector_parameter = take(m.selector_parameter);
    if (m.selector_setting) {
      rec::Context::Scope at(ctx_, rec::FieldName{"selector_setting"});
      if (auto s = atom(*m.selector_setting)) {
        out.selector_setting = std::move(*s);
      } else {
        ok = false;
      }
    }
    if (auto v = visible_ifs(m.visible_ifs)) {
      out.visible_ifs = std::move(*v);
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
    // Checking happens after all conversion because the checks read resolved references.
    if (!ctx_.guard_void([&] { check_pass2_member(out); })) return std::nullopt;
    return out;
  }

  template <class Members, class K, class M>
  bool members(Members& in, OrderedMap<K, M>& out) {
    rec::Context::Scope at(ctx_, rec::FieldName{"members"});
    bool ok = true;
    out.reserve(in.size());
    for (auto& [key, m] : in) {
      rec::Context::Scope entry(ctx_, rec::UuidKey{key});
      if (auto x = member(m)) {
        out.insert(K(key), std::move(*x));
      } else {
        ok = false;
      }
    }
    return ok;
  }

  std::optional<Pass2CompositeType> composite(In<Pass1CompositeType>& c) {
    Pass2CompositeType out;
    // Plain fields are copied, and strings and docstrings are taken.
    out.interface = c.interface;
    out.type_number = c.type_number;
    out.template_positional = take(c.template_positional);
    out.docstring = take(c.docstring);
    out.name_base = take(c.name_base);
    out.name_c_type = take(c.name_c_type);
    out.name_c_instance = take(c.name_c_instance);
    out.safe = c.safe;
    out.legacy_memmap_block = c.legacy_memmap_block;
    bool ok = true;
    if (c.array_length) {
      rec::Context::Scope at(ctx_, rec::FieldName{"array_length"});
      if (auto n = count(*c.array_length)) {
        out.array_length = std::move(*n);
      } else {
        ok = false;
      }
    }
    if (auto v = visible_ifs(c.visible_ifs)) {
      out.visible_ifs = std::move(*v);
    } else {
      ok = false;
    }
    ok &= members(c.members, out.members);
    if (!ok) return std::nullopt;
    // The composite check runs only when every member and reference converted.
    if (!ctx_.guard_void([&] { check_pass2_composite(out); })) return std::nullopt;
    return out;
  }

  // Unions have no array length, no visibility conditions and no post-conversion check.
  std::optional<Pass2UnionType> union_type(In<Pass1UnionType>& u) {
    Pass2UnionType out;
    out.name_base = take(u.name_base);
    out.name_c_type = take(u.name_c_type);
    out.name_c_instance = take(u.name_c_instance);
    out.docstring = take(u.docstring);
    if (!members(u.members, out.members)) return std::nullopt;
    return out;
  }

 private:
  const SerializableIndex& index_;
  rec::Context& ctx_;
};

template <class Entries, class Out, class Fn>
bool section(rec::Context& ctx, std::string_view name, Entries& in, Out& out, Fn&& fn) {
  rec::Context::Scope at(ctx, rec::FieldName{name});
  bool ok = true;
  out.reserve(in.size());
  for (auto& [key, v] : in) {
    rec::Context::Scope entry(ctx, rec::UuidKey{key});
    if (auto x = fn(v)) {
      out.insert(key, std::move(*x));
    } else {
      ok = false;
    }
  }
  return ok;
}

// parse_c1 over a configuration that is copied (const) or used up.
template <class Source>
Pass2Configuration resolve_pointers(Source& c1, const SerializableIndex& index) {
  using R = Resolver<Source>;
  rec::Context ctx;
  R r(index, ctx);
  Pass2Configuration out;
  // Sections with no pointers are moved or copied whole. Only composites and unions are rebuilt.
  out.metadata = R::take(c1.metadata);
  out.constants = R::take(c1.constants);
  out.bitfields = R::take(c1.bitfields);
  out.enums = R::take(c1.enums);
  out.memory_views = R::take(c1.memory_views);
  section(ctx, "composite_types", c1.composite_types, out.composite_types,
          [&](auto& c) { return r.composite(c); });
  section(ctx, "union_types", c1.union_types, out.union_types,
          [&](auto& u) { return r.union_type(u); });
  // Any recorded failure aborts the whole conversion; the partly built result is discarded and all
  // failures are thrown together.
  if (ctx.failure_count() != 0) {
    throw rec::ValidationError("Pass2Configuration", ctx.failures(), ctx.failure_count());
  }
  return out;
}

// The nesting bound, over the dependency order.
void check_nesting(const Pass2Configuration& c2) {
  const Graph g = dependency_graph(c2);
  // Each node starts at depth 1. A node's predecessors are the types it contains, so depth becomes
  // one more than its deepest contained type. For example, A containing B containing C gives C 1,
  // B 2 and A 3.
  std::vector<std::size_t> depth(g.nodes.size(), 1);
  // Relies on waves placing each node after all of its predecessors, so depth[p] is final when
  // read. The first node past MAX_TYPE_NESTING throws.
  for (std::size_t n : waves(g)) {
    for (std::size_t p : g.predecessors[n]) depth[n] = std::max(depth[n], depth[p] + 1);
    if (depth[n] > MAX_TYPE_NESTING) {
      throw DataInputError(fmt::format("Types nest deeper than {} levels at {}.", MAX_TYPE_NESTING,
                                       g.nodes[n].str()));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// References in a document that did not pass pass 1, so that they are reported beside its
// failures.

struct DocIndex {
  // UUID-to-class map read straight from the raw document, for use when no pass-1 configuration
  // exists.
  std::unordered_map<Uuid, EntityClass> classes;
};

// A non-map root gives an empty index. Only text keys that parse as standard UUIDs are recorded,
// and a repeated UUID keeps the class seen last. An empty nested name means the section has no
// nested map, and nested_cls is then unused.
DocIndex doc_index(const doc::Value& root) {
  DocIndex out;
  if (!root.is_map()) return out;
  auto entries = [&](const doc::Value* map, EntityClass cls, std::string_view nested,
                     EntityClass nested_cls) {
    if (map == nullptr || !map->is_map()) return;
    for (const auto& e : map->as_map()) {
      if (!e.key.is_text()) continue;
      if (auto u = Uuid::parse_standard(e.key.as_text())) out.classes.insert_or_assign(*u, cls);
      if (nested.empty() || !e.value.is_map()) continue;
      const doc::Value* inner = e.value.as_map().find(nested);
      if (inner == nullptr || !inner->is_map()) continue;
      for (const auto& n : inner->as_map()) {
        if (!n.key.is_text()) continue;
        if (auto u = Uuid::parse_standard(n.key.as_text())) out.classes.insert_or_assign(*u, nested_cls);
      }
    }
  };
  const auto& m = root.as_map();
  entries(m.find("constants"), EntityClass::constant, "", EntityClass::constant);
  entries(m.find("bitfields"), EntityClass::bitfield, "variants", EntityClass::variant);
  entries(m.find("enums"), EntityClass::int_enum, "variants", EntityClass::variant);
  entries(m.find("memory_views"), EntityClass::memory_view, "", EntityClass::memory_view);
  entries(m.find("composite_types"), EntityClass::composite, "members", EntityClass::member);
  entries(m.find("union_types"), EntityClass::union_type, "members", EntityClass::member);
  return out;
}

// For each text value, these kinds are tried in order and the first that parses decides.
constexpr std::array<PointerKind, 8> DATA_KINDS{
    PointerKind::constant,  PointerKind::variant,    PointerKind::member,
    PointerKind::bitfield,  PointerKind::enumeration, PointerKind::composite,
    PointerKind::union_type, PointerKind::function};

// Bounds the recursion. The root is at depth 0, and values more than 32 levels down are not
// scanned.
constexpr std::size_t SCAN_DEPTH = 32;

// A text value that parses as a pointer of some kind is checked against the document index and
// never tried as another kind. A UUID missing from the index is reported as a failure to resolve.
// A UUID of the wrong class gets the same message check_target gives, with the class as the
// document shows it.
void scan(const doc::Value& v, const DocIndex& index, rec::Context& ctx, std::size_t depth) {
  if (depth > SCAN_DEPTH) return;
  if (v.is_text()) {
    for (PointerKind kind : DATA_KINDS) {
      try {
        const Pointer p = Pointer::parse_text(kind, v.as_text());
        const auto it = index.classes.find(p.uuid());
        if (it == index.classes.end()) {
          check_target(ctx, p, nullptr);
        } else if (!is_instance(it->second, pointer_target(kind))) {
          logger().error(
              "The UUID in the pointer \u201C{}\u201D identifies a {}, not the requested data type "
              "({}, i.e. {}).",
              p.raw(), pass1_class_name(it->second), v3::keyword(kind),
              class_name(pointer_target(kind)));
          fail_reference(ctx, "Primary category error.");
        }
        return;
      } catch (const builtin::ValueError&) {
        // Not a pointer of this kind.
      }
    }
    return;
  }
  if (v.is_array()) {
    std::size_t i = 0;
    for (const auto& item : v.as_array()) {
      rec::Context::Scope at(ctx, rec::IndexStep{i++});
      scan(item, index, ctx, depth + 1);
    }
  } else if (v.is_map()) {
    // Text keys that are not UUIDs are scoped as field names; UUID and non-text keys are scoped as
    // map keys.
    for (const auto& e : v.as_map()) {
      // Free text never holds references.
      if (e.key == doc::Value("docstring") || e.key == doc::Value("template_positional")) continue;
      if (e.key.is_text() && (e.key.as_text().starts_with("name_"))) continue;
      if (e.key.is_text() && !Uuid::parse_standard(e.key.as_text())) {
        rec::Context::Scope at(ctx, rec::FieldName{e.key.as_text()});
        scan(e.value, index, ctx, depth + 1);
      } else {
        rec::Context::Scope at(ctx, rec::MapKey{e.key});
        scan(e.value, index, ctx, depth + 1);
      }
    }
  }
}

}  // namespace

// Uses the given index, or builds one; fields are copied because c1 is const.
Pass2Configuration parse_c1(const Pass1Configuration& c1, const SerializableIndex* index) {
  if (index != nullptr) return resolve_pointers(c1, *index);
  return resolve_pointers(c1, pass1_index(c1));
}

Pass2Configuration parse_c1(Pass1Configuration&& c1, const SerializableIndex* index) {
  // c1 is a non-const lvalue here, so the consuming resolver is chosen and moves fields out of it.
  if (index != nullptr) return resolve_pointers(c1, *index);
  // The index is built before resolution because resolution moves pointers and paths out of c1.
  const SerializableIndex built = pass1_index(c1);
  return resolve_pointers(c1, built);
}

// On a read failure, a reference failure whose path already carries a reading failure is dropped,
// so no location is reported twice. Each added failure raises the total by one on top of
// e.total().
Pass2Configuration load_configuration(const doc::Value& project_configuration) {
  Pass1Configuration c1;
  try {
    c1 = rec::read<Pass1Configuration>(project_configuration);
  } catch (const rec::ValidationError& e) {
    rec::Context refs;
    scan(project_configuration, doc_index(project_configuration), refs, 0);
    std::vector<rec::Failure> failures = e.failures();
    std::size_t total = e.total();
    for (const auto& f : refs.failures()) {
      const bool known = std::any_of(failures.begin(), failures.end(),
                                     [&](const rec::Failure& g) { return g.path == f.path; });
      if (known) continue;
      failures.push_back(f);
      ++total;
    }
    throw rec::ValidationError(e.record_name(), std::move(failures), total);
  }
  return resolve_configuration(std::move(c1));
}

Pass2Configuration resolve_configuration(const Pass1Configuration& c1) {
  // Duplicates are rejected first so the index maps each UUID to exactly one path. Nesting is
  // checked last because the graph needs the resolved references.
  const SerializableIndex index = check_for_duplicate_uuids(c1);
  Pass2Configuration c2 = parse_c1(c1, &index);
  check_nesting(c2);
  return c2;
}

Pass2Configuration resolve_configuration(Pass1Configuration&& c1) {
  // check_for_duplicate_uuids reads c1 before it is moved into parse_c1.
  const SerializableIndex index = check_for_duplicate_uuids(c1);
  Pass2Configuration c2 = parse_c1(std::move(c1), &index);
  check_nesting(c2);
  return c2;
}

}  // namespace revoziz::fw::data
