#include "revoziz/fw/data/references.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "revoziz/util/logging/logger.hpp"

namespace revoziz::fw::data {

namespace rec = util::record;
namespace doc = util::doc;
namespace v3 = pd::device::v3;

namespace {

auto& logger() { return util::logging::get_logger("revoziz.fw.data.references"); }

constexpr std::array<std::string_view, 10> CLASS_NAMES{
    "V3Constant",      "V3Variant",  "V3Member",       "V3BitField",      "V3IntEnum",
    "V3Enum",          "V3MemoryView", "V3CompositeType", "V3UnionType", "V3FunctionType"};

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
  switch (c) {
    case EntityClass::composite: return "Pass1CompositeType";
    case EntityClass::union_type: return "Pass1UnionType";
    case EntityClass::member: return "Pass1Member";
    case EntityClass::function: return "Pass1Function";
    default: return class_name(c);
  }
}

std::string atom_text(const Pass2Atom& a) {
  if (const auto* r = std::get_if<RichReference>(&a)) return r->str();
  return std::get<Number>(a).to_string();
}

// Reports `message` with a DataReferenceError as its cause.
void fail_reference(rec::Context& ctx, std::string_view message) {
  ctx.fail(std::string(message),
           std::make_exception_ptr(DataReferenceError(std::string(message))));
}

// Whether a pointer's UUID names an entity of the class it asks for; logs and reports else.
bool check_target(rec::Context& ctx, const Pointer& p, const FoldedPath* path) {
  if (path == nullptr) {
    logger().error("Object with UUID {} referenced but not found.", p.uuid().str());
    fail_reference(ctx, "Failure to resolve.");
    return false;
  }
  const auto cls = class_at_path(*path);
  const EntityClass target = pointer_target(p.kind());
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

// Converts the pointers of pass-1 records into references, reporting every failure.
class Resolver {
 public:
  Resolver(const SerializableIndex& index, rec::Context& ctx) : index_(index), ctx_(ctx) {}

  std::optional<RichReference> ref(const Pointer& p) {
    const SerializablePath* path = index_.find(p.uuid());
    if (!check_target(ctx_, p, path)) return std::nullopt;
    return RichReference{p, pointer_target(p.kind()), *path, false};
  }

  std::optional<Pass2Atom> atom(const ValueAtom<Pointer>& a) {
    if (const auto* n = std::get_if<Number>(&a)) return Pass2Atom(*n);
    auto r = ref(std::get<Pointer>(a));
    if (!r) return std::nullopt;
    return Pass2Atom(std::move(*r));
  }

  std::optional<std::variant<std::int64_t, RichReference>> count(
      const std::variant<std::int64_t, Pointer>& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    auto r = ref(std::get<Pointer>(v));
    if (!r) return std::nullopt;
    return std::variant<std::int64_t, RichReference>(std::move(*r));
  }

  template <class In, class Out, class Fn>
  bool list(std::string_view field, const std::vector<In>& in, std::vector<Out>& out, Fn&& fn) {
    rec::Context::Scope at(ctx_, rec::FieldStep{std::string(field)});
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
                                              const std::vector<ValueAtom<Pointer>>& in) {
    std::vector<Pass2Atom> out;
    if (!list(field, in, out, [&](const auto& a) { return atom(a); })) return std::nullopt;
    return out;
  }

  std::optional<Pass2VisibleIf> visible_if(const Pass1VisibleIf& v) {
    rec::Context::Scope at(ctx_, rec::FieldStep{"selector_setting"});
    auto s = atom(v.selector_setting);
    if (!s) return std::nullopt;
    return Pass2VisibleIf{v.selector_parameter, std::move(*s)};
  }

  std::optional<Pass2MemberValueOverride> value_override(const Pass1MemberValueOverride& o) {
    auto value = atoms("value", o.value);
    if (!value) return std::nullopt;
    return Pass2MemberValueOverride{o.path, std::move(*value)};
  }

  std::optional<std::vector<Pass2VisibleIf>> visible_ifs(const std::vector<Pass1VisibleIf>& in) {
    std::vector<Pass2VisibleIf> out;
    if (!list("visible_ifs", in, out, [&](const auto& v) { return visible_if(v); })) {
      return std::nullopt;
    }
    return out;
  }

  std::optional<Pass2Member> member(const Pass1Member& m) {
    Pass2Member out;
    bool ok = true;
    {
      rec::Context::Scope at(ctx_, rec::FieldStep{"datatype"});
      if (const auto* p = std::get_if<Pointer>(&m.datatype)) {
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
    out.name_base = m.name_base;
    out.name_c = m.name_c;
    if (m.array_length) {
      rec::Context::Scope at(ctx_, rec::FieldStep{"array_length"});
      if (auto n = count(*m.array_length)) {
        out.array_length = std::move(*n);
      } else {
        ok = false;
      }
    }
    if (m.allowlist) {
      std::vector<AllowEntry<RichReference>> entries;
      ok &= list("allowlist", *m.allowlist, entries,
                 [&](const AllowEntry<Pointer>& e) -> std::optional<AllowEntry<RichReference>> {
                   if (const auto* pair = std::get_if<AtomPair<Pointer>>(&e)) {
                     auto a = atom(pair->first);
                     auto b = atom(pair->second);
                     if (!a || !b) return std::nullopt;
                     return AtomPair<RichReference>{std::move(*a), std::move(*b)};
                   }
                   auto a = atom(std::get<ValueAtom<Pointer>>(e));
                   if (!a) return std::nullopt;
                   return AllowEntry<RichReference>(std::move(*a));
                 });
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
                 [&](const auto& o) { return value_override(o); });
      out.value_overrides = std::move(overrides);
    }
    out.docstring = m.docstring;
    out.alignment = m.alignment;
    out.selector_parameter = m.selector_parameter;
    if (m.selector_setting) {
      rec::Context::Scope at(ctx_, rec::FieldStep{"selector_setting"});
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
    if (!ctx_.guard_void([&] { check_pass2_member(out); })) return std::nullopt;
    return out;
  }

  template <class K, class M1, class M2>
  bool members(const OrderedMap<K, M1>& in, OrderedMap<K, M2>& out) {
    rec::Context::Scope at(ctx_, rec::FieldStep{"members"});
    bool ok = true;
    for (const auto& [key, m] : in) {
      rec::Context::Scope entry(ctx_, rec::KeyStep{doc::Value(key.str())});
      if (auto x = member(m)) {
        out.insert(key, std::move(*x));
      } else {
        ok = false;
      }
    }
    return ok;
  }

  std::optional<Pass2CompositeType> composite(const Pass1CompositeType& c) {
    Pass2CompositeType out;
    out.interface = c.interface;
    out.type_number = c.type_number;
    out.template_positional = c.template_positional;
    out.docstring = c.docstring;
    out.name_base = c.name_base;
    out.name_c_type = c.name_c_type;
    out.name_c_instance = c.name_c_instance;
    out.safe = c.safe;
    out.legacy_memmap_block = c.legacy_memmap_block;
    bool ok = true;
    if (c.array_length) {
      rec::Context::Scope at(ctx_, rec::FieldStep{"array_length"});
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
    {
      rec::Context::Scope at(ctx_, rec::FieldStep{"members"});
      for (const auto& [key, m] : c.members) {
        rec::Context::Scope entry(ctx_, rec::KeyStep{doc::Value(key.str())});
        if (auto x = member(m)) {
          out.members.insert(Key(key), std::move(*x));
        } else {
          ok = false;
        }
      }
    }
    if (!ok) return std::nullopt;
    if (!ctx_.guard_void([&] { check_pass2_composite(out); })) return std::nullopt;
    return out;
  }

  std::optional<Pass2UnionType> union_type(const Pass1UnionType& u) {
    Pass2UnionType out;
    out.name_base = u.name_base;
    out.name_c_type = u.name_c_type;
    out.name_c_instance = u.name_c_instance;
    out.docstring = u.docstring;
    if (!members(u.members, out.members)) return std::nullopt;
    return out;
  }

 private:
  const SerializableIndex& index_;
  rec::Context& ctx_;
};

template <class V, class Fn>
bool section(rec::Context& ctx, std::string_view name, const UuidMap<V>& in, auto& out, Fn&& fn) {
  rec::Context::Scope at(ctx, rec::FieldStep{std::string(name)});
  bool ok = true;
  for (const auto& [key, v] : in) {
    rec::Context::Scope entry(ctx, rec::KeyStep{doc::Value(key.str())});
    if (auto x = fn(v)) {
      out.insert(key, std::move(*x));
    } else {
      ok = false;
    }
  }
  return ok;
}

const Pass2Member* find_member(const Pass2CompositeType& c, const Key& k) { return c.members.find(k); }
const Pass2Member* find_member(const Pass2UnionType& u, const Key& k) {
  return k.uuid() ? u.members.find(*k.uuid()) : nullptr;
}

const std::string* step_name(const PathStep& s) { return std::get_if<std::string>(&s); }
const Key* step_key(const PathStep& s) { return std::get_if<Key>(&s); }

[[noreturn]] void fail_check(std::string message) { throw builtin::ValueError(std::move(message)); }

// The number as the common type's value kind: integer types take a real's integer part, the
// fixed-point types take a real; none when it cannot be cast.
std::optional<type::PureValue> cast_to(const type::CommonDataType& t, const Number& n) {
  if (t.value_kind() == type::ValueKind::real) return type::PureValue(n.as_double());
  if (n.is_integer()) return type::to_pure_value(n);
  const double d = std::trunc(n.as_double());
  if (!std::isfinite(d)) return std::nullopt;
  if (d >= 0 && d < 18446744073709551616.0) return type::PureValue(type::Integer(static_cast<std::uint64_t>(d)));
  if (d < 0 && d >= -9223372036854775808.0) return type::PureValue(type::Integer(static_cast<std::int64_t>(d)));
  // Beyond every 64-bit type: kept as a real, which no integer type accepts.
  return type::PureValue(d);
}

void check_array_length(const Pass2Member& m) {
  if (!m.value) return;
  const std::size_t count = m.value->size();
  if (!m.array_length) {
    if (count != 1) {
      fail_check(
          "The inherent value is an array not of one entry, but no array_length is stated for the "
          "member.");
    }
    return;
  }
  if (const auto* n = std::get_if<std::int64_t>(&*m.array_length)) {
    if (static_cast<std::int64_t>(count) != *n) {
      fail_check(fmt::format("Amount of inherent values ({}) does not match literal array length ({}).",
                             count, *n));
    }
  }
}

const RichReference* datatype_ref(const Pass2Member& m) {
  return std::get_if<RichReference>(&m.datatype);
}

bool ref_kind(const Pass2Member& m, PointerKind kind) {
  const auto* r = datatype_ref(m);
  return r != nullptr && r->pointer.kind() == kind;
}

void check_simple_values(const Pass2Member& m) {
  check_array_length(m);
  if (!m.value) return;
  const auto* common = std::get_if<const type::CommonDataType*>(&m.datatype);
  for (const auto& v : *m.value) {
    if (const auto* r = std::get_if<RichReference>(&v)) {
      if (is_instance(r->target_type, EntityClass::variant)) {
        fail_check("Members with a variant as an inherent value must have a matching enum data type.");
      }
      continue;
    }
    const Number& n = std::get<Number>(v);
    if (common) {
      const auto cast = cast_to(**common, n);
      if (!cast) fail_check(fmt::format("Failed to cast {} to {}.", n.to_string(), (*common)->name_conf()));
      if (!(*common)->validate_literal(*cast)) {
        const std::string text = type::to_text(*cast);
        logger().error("Failed to check validity of {} as {}.", text, (*common)->name_conf());
        fail_check(fmt::format("Invalid {} value: {}.", (*common)->name_conf(), text));
      }
    } else {
      const auto i = n.is_integer() ? n.as_uint64() : std::nullopt;
      if (!i) fail_check("usize values must be non-negative integers.");
    }
  }
}

void check_allowlist(const Pass2Member& m) {
  if (!m.allowlist || m.allowlist->empty() || !entry_is_simple(m)) return;
  const type::SimpleDataType* t =
      std::holds_alternative<const type::CommonDataType*>(m.datatype)
          ? static_cast<const type::SimpleDataType*>(std::get<const type::CommonDataType*>(m.datatype))
          : std::get<const type::PlatformDataType*>(m.datatype);
  if (!t->is_numeric()) {
    fail_check(fmt::format("Allowlists are not supported for non-numeric data type {}.", t->name_conf()));
  }
  const bool integer = t->value_kind() == type::ValueKind::integer;
  auto atom = [&](const Pass2Atom& a) {
    if (const auto* r = std::get_if<RichReference>(&a)) {
      if (!is_instance(r->target_type, EntityClass::constant) &&
          !is_instance(r->target_type, EntityClass::variant)) {
        logger().error("Non-numeric reference: {}", r->str());
        fail_check("Non-numeric reference allowlisted for numeric member.");
      }
      if (!integer) fail_check("Integer reference allowlisted for non-integer member.");
      return;
    }
    if (std::get<Number>(a).is_integer() != integer) fail_check("Numeric types mismatched in allowlist.");
  };
  for (const auto& e : *m.allowlist) {
    if (const auto* pair = std::get_if<AtomPair<RichReference>>(&e)) {
      atom(pair->first);
      atom(pair->second);
    } else {
      atom(std::get<Pass2Atom>(e));
    }
  }
}

struct Graph {
  std::vector<Uuid> nodes;
  std::unordered_map<Uuid, std::size_t> index;
  std::vector<std::vector<std::size_t>> successors;
  std::vector<std::vector<std::size_t>> predecessors;

  std::size_t ensure(const Uuid& u) {
    const auto [it, fresh] = index.try_emplace(u, nodes.size());
    if (fresh) {
      nodes.push_back(u);
      successors.emplace_back();
      predecessors.emplace_back();
    }
    return it->second;
  }
  template <class Members>
  void add(const Uuid& node, const Members& members) {
    const std::size_t n = ensure(node);
    for (const auto& [key, m] : members) {
      const auto* r = datatype_ref(m);
      if (r == nullptr) continue;
      const std::size_t p = ensure(r->pointer.uuid());
      successors[p].push_back(n);
      predecessors[n].push_back(p);
    }
  }
};

// Composites by type number (none counts as 0, ties in configuration order), then unions.
Graph dependency_graph(const Pass2Configuration& c2) {
  std::vector<std::pair<std::int64_t, const std::pair<Uuid, Pass2CompositeType>*>> composites;
  composites.reserve(c2.composite_types.size());
  for (const auto& item : c2.composite_types) composites.emplace_back(item.second.type_number.value_or(0), &item);
  std::stable_sort(composites.begin(), composites.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Graph g;
  for (const auto& [number, item] : composites) g.add(item->first, item->second.members);
  for (const auto& [key, u] : c2.union_types) g.add(key, u.members);
  return g;
}

std::string cycle_text(const std::vector<Uuid>& cycle) {
  std::string out;
  for (const auto& u : cycle) {
    if (!out.empty()) out += ", ";
    out += u.str();
  }
  return out;
}

// The order in waves; on a cycle, DataInputError naming one.
std::vector<std::size_t> waves(const Graph& g) {
  std::vector<std::size_t> pending(g.nodes.size());
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    pending[i] = g.predecessors[i].size();
    if (pending[i] == 0) ready.push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(g.nodes.size());
  while (!ready.empty()) {
    std::vector<std::size_t> wave;
    wave.swap(ready);
    for (std::size_t n : wave) {
      order.push_back(n);
      for (std::size_t s : g.successors[n]) {
        if (--pending[s] == 0) ready.push_back(s);
      }
    }
  }
  if (order.size() == g.nodes.size()) return order;
  // Every node left waits for another one left: walk back until a node repeats.
  std::size_t n = 0;
  while (pending[n] == 0) ++n;
  std::vector<std::size_t> walk;
  std::vector<std::size_t> seen_at(g.nodes.size(), SIZE_MAX);
  while (seen_at[n] == SIZE_MAX) {
    seen_at[n] = walk.size();
    walk.push_back(n);
    for (std::size_t p : g.predecessors[n]) {
      if (pending[p] != 0) {
        n = p;
        break;
      }
    }
  }
  std::vector<Uuid> cycle;
  for (std::size_t i = walk.size(); i-- > seen_at[n];) cycle.push_back(g.nodes[walk[i]]);
  cycle.push_back(cycle.front());
  throw DataInputError(
      fmt::format("Composite and union types contain each other in a cycle: {}.", cycle_text(cycle)));
}

// ---------------------------------------------------------------------------------------------
// References in a document that did not pass pass 1, so that they are reported beside its
// failures.

struct DocIndex {
  std::unordered_map<Uuid, EntityClass> classes;
};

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

constexpr std::array<PointerKind, 8> DATA_KINDS{
    PointerKind::constant,  PointerKind::variant,    PointerKind::member,
    PointerKind::bitfield,  PointerKind::enumeration, PointerKind::composite,
    PointerKind::union_type, PointerKind::function};

constexpr std::size_t SCAN_DEPTH = 32;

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
    for (const auto& e : v.as_map()) {
      // Free text never holds references.
      if (e.key == doc::Value("docstring") || e.key == doc::Value("template_positional")) continue;
      if (e.key.is_text() && (e.key.as_text().starts_with("name_"))) continue;
      const bool field = e.key.is_text() && !Uuid::parse_standard(e.key.as_text());
      rec::Context::Scope at(ctx, field ? rec::Step(rec::FieldStep{e.key.as_text()})
                                        : rec::Step(rec::KeyStep{e.key}));
      scan(e.value, index, ctx, depth + 1);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string_view class_name(EntityClass c) noexcept { return CLASS_NAMES[static_cast<std::size_t>(c)]; }

bool is_instance(EntityClass entity, EntityClass target) noexcept {
  if (entity == target) return true;
  return target == EntityClass::enumeration &&
         (entity == EntityClass::bitfield || entity == EntityClass::int_enum);
}

EntityClass pointer_target(PointerKind kind) noexcept {
  switch (kind) {
    case PointerKind::constant: return EntityClass::constant;
    case PointerKind::variant: return EntityClass::variant;
    case PointerKind::member: return EntityClass::member;
    case PointerKind::bitfield: return EntityClass::bitfield;
    case PointerKind::enumeration: return EntityClass::int_enum;
    case PointerKind::union_type: return EntityClass::union_type;
    case PointerKind::function: return EntityClass::function;
    case PointerKind::composite:
    case PointerKind::meta_composite: return EntityClass::composite;
  }
  return EntityClass::composite;
}

std::optional<std::string_view> pointer_root_section(PointerKind kind) noexcept {
  switch (kind) {
    case PointerKind::constant: return "constants";
    case PointerKind::bitfield: return "bitfields";
    case PointerKind::enumeration: return "enums";
    case PointerKind::composite:
    case PointerKind::meta_composite: return "composite_types";
    case PointerKind::union_type: return "union_types";
    case PointerKind::function: return "functions";
    default: return std::nullopt;
  }
}

bool entry_is_common(const Pass2Member& m) noexcept {
  return std::holds_alternative<const type::CommonDataType*>(m.datatype);
}
bool entry_is_platform_specific(const Pass2Member& m) noexcept {
  return std::holds_alternative<const type::PlatformDataType*>(m.datatype);
}
bool entry_is_simple(const Pass2Member& m) noexcept {
  return entry_is_common(m) || entry_is_platform_specific(m);
}
bool entry_is_bitfield(const Pass2Member& m) noexcept { return ref_kind(m, PointerKind::bitfield); }
bool entry_is_nonbd_enum(const Pass2Member& m) noexcept {
  return ref_kind(m, PointerKind::enumeration);
}
bool entry_is_composite(const Pass2Member& m) noexcept {
  return ref_kind(m, PointerKind::composite) || ref_kind(m, PointerKind::meta_composite);
}
bool entry_is_union(const Pass2Member& m) noexcept { return ref_kind(m, PointerKind::union_type); }
bool entry_is_function(const Pass2Member& m) noexcept { return ref_kind(m, PointerKind::function); }
bool entry_is_enum(const Pass2Member& m) noexcept {
  return entry_is_bitfield(m) || entry_is_nonbd_enum(m);
}
bool entry_is_complex(const Pass2Member& m) noexcept {
  return entry_is_composite(m) || entry_is_union(m) || entry_is_function(m);
}

bool is_prefab(const Pass2CompositeType& c) noexcept {
  if (!c.interface || !c.type_number) return false;
  return *c.type_number < pd::meta::interface_profile(*c.interface).first_unreserved_typenumber;
}

Pass2CompositeType merge(const Pass2CompositeType& c,
                         const std::vector<const Pass2CompositeType*>& others,
                         const std::function<void(Pass2CompositeType&)>& changes) {
  Pass2CompositeType out = c;
  for (const auto* other : others) {
    for (const auto& [key, m] : other->members) out.members.insert_or_assign(key, m);
  }
  if (changes) changes(out);
  return out;
}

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

void check_pass2_member(const Pass2Member& m) {
  if (entry_is_bitfield(m)) {
    if (m.allowlist) fail_check("A bit field as a member cannot have an allowlist.");
    for (const auto& v : m.value.value_or(std::vector<Pass2Atom>{})) {
      const auto* n = std::get_if<Number>(&v);
      if (n == nullptr || !n->is_integer() || !n->as_uint64()) {
        fail_check(fmt::format("The inherent value of a bit field must be a non-negative integer, not {}.",
                               atom_text(v)));
      }
    }
  } else if (entry_is_nonbd_enum(m)) {
    if (!m.value || m.value->empty()) {
      fail_check("Each member typed as an enum must have an inherent value: A variant of the same enum.");
    }
    check_array_length(m);
    for (const auto& v : *m.value) {
      const auto* r = std::get_if<RichReference>(&v);
      if (r == nullptr) {
        fail_check(
            "Each member typed as an enum must have a non-primitive inherent value: A variant of "
            "the same enum.");
      }
      if (!is_instance(r->target_type, EntityClass::variant)) {
        fail_check("Each member typed as an enum must have a variant of the same enum as its inherent value.");
      }
    }
  } else if (entry_is_complex(m)) {
    if (m.value && !m.value->empty()) {
      fail_check(
          "Complex data types cannot be directly associated with inherent values. Consider using "
          "the \u201Cvalue_overrides\u201D property.");
    }
  } else if (entry_is_simple(m)) {
    check_simple_values(m);
  }
  if (m.value_overrides && datatype_ref(m) != nullptr && !entry_is_composite(m)) {
    fail_check(
        "Only those members of a complex type that are themselves nested composites can be "
        "associated with value overrides.");
  }
  check_allowlist(m);
}

void check_pass2_composite(const Pass2CompositeType& c) {
  if (!c.interface || !c.type_number) return;
  const auto maximum = pd::meta::interface_profile(*c.interface).maximum_typenumber;
  if (*c.type_number > maximum) {
    fail_check(fmt::format(
        "Too many interface composites: Type number {} exceeds the maximum permitted by firmware "
        "({}).",
        *c.type_number, maximum));
  }
}

Pass2Configuration parse_c1(const Pass1Configuration& c1, const SerializableIndex* index) {
  SerializableIndex built;
  if (index == nullptr) {
    built = pass1_index(c1);
    index = &built;
  }
  rec::Context ctx;
  Resolver r(*index, ctx);
  Pass2Configuration out;
  out.metadata = c1.metadata;
  out.constants = c1.constants;
  out.bitfields = c1.bitfields;
  out.enums = c1.enums;
  out.memory_views = c1.memory_views;
  section(ctx, "composite_types", c1.composite_types, out.composite_types,
          [&](const Pass1CompositeType& c) { return r.composite(c); });
  section(ctx, "union_types", c1.union_types, out.union_types,
          [&](const Pass1UnionType& u) { return r.union_type(u); });
  if (ctx.failure_count() != 0) {
    throw rec::ValidationError("Pass2Configuration", ctx.failures(), ctx.failure_count());
  }
  return out;
}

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
  return resolve_configuration(c1);
}

Pass2Configuration resolve_configuration(const Pass1Configuration& c1) {
  const SerializableIndex index = check_for_duplicate_uuids(c1);
  Pass2Configuration c2 = parse_c1(c1, &index);
  const Graph g = dependency_graph(c2);
  std::vector<std::size_t> depth(g.nodes.size(), 1);
  for (std::size_t n : waves(g)) {
    for (std::size_t p : g.predecessors[n]) depth[n] = std::max(depth[n], depth[p] + 1);
    if (depth[n] > MAX_TYPE_NESTING) {
      throw DataInputError(fmt::format("Types nest deeper than {} levels at {}.", MAX_TYPE_NESTING,
                                       g.nodes[n].str()));
    }
  }
  return c2;
}

// ---------------------------------------------------------------------------------------------

namespace {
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

const pd::device::v3::V3Enum* as_enum(const Entity& e) noexcept {
  if (const auto* b = std::get_if<const V3BitField*>(&e)) return *b;
  if (const auto* i = std::get_if<const V3IntEnum*>(&e)) return *i;
  return nullptr;
}

Entity entity_at(const Pass2Configuration& c2, const FoldedPath& path) {
  if (path.size() != 2 && path.size() != 4) return {};
  const std::string* section = step_name(path[0]);
  const Key* key = step_key(path[1]);
  if (section == nullptr || key == nullptr || key->uuid() == nullptr) return {};
  const Uuid& u = *key->uuid();
  const std::string* field = path.size() == 4 ? step_name(path[2]) : nullptr;
  const Key* inner = path.size() == 4 ? step_key(path[3]) : nullptr;
  if (path.size() == 4 && (field == nullptr || inner == nullptr)) return {};
  auto variants = [&](const auto* e) -> Entity {
    if (e == nullptr) return {};
    if (path.size() == 2) return e;
    if (*field != "variants" || inner->uuid() == nullptr) return {};
    const V3Variant* v = e->variants.find(*inner->uuid());
    return v ? Entity(v) : Entity();
  };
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
  if (e.index() == 0) {
    throw builtin::ValueError(
        fmt::format("Broken pointer {}; no {}.", ref.str(), v3::to_string(ref.refpath)));
  }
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

Number reference_by_value(const Pass2Configuration& c2, const Pass2Atom& a) {
  const auto* r = std::get_if<RichReference>(&a);
  if (r == nullptr) return std::get<Number>(a);
  const Entity e = resolve_reference(c2, *r);
  if (const auto* c = std::get_if<const V3Constant*>(&e)) return (*c)->value;
  if (const auto* v = std::get_if<const V3Variant*>(&e)) return (*v)->value;
  throw builtin::TypeError(fmt::format("{} refers to neither a constant nor a variant.", r->str()));
}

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
  return {std::get<Key>(shortened.back()), e};
}

std::pair<Key, Entity> content_ref_to_container(EntityClass container, EntityClass content,
                                                const Pass2Configuration& c2,
                                                const RichReference& ref) {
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
  const auto [key, e] = content_ref_to_container(EntityClass::enumeration, EntityClass::variant, c2, ref);
  return {*key.uuid(), as_enum(e)};
}

std::pair<Uuid, const Pass2CompositeType*> member_ref_to_composite(const Pass2Configuration& c2,
                                                                   const RichReference& ref) {
  const auto [key, e] = content_ref_to_container(EntityClass::composite, EntityClass::member, c2, ref);
  return {*key.uuid(), std::get<const Pass2CompositeType*>(e)};
}

DeterminedVariant determine_variant(const Pass2Configuration& c2, const RichReference& ref) {
  const auto [enum_uuid, enumeration] = variant_ref_to_enum(c2, ref);
  const Entity e = resolve_reference(c2, ref);
  return DeterminedVariant{enum_uuid, enumeration, ref.pointer.uuid(), std::get<const V3Variant*>(e)};
}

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

std::vector<std::pair<Uuid, const Pass2CompositeType*>> get_ancestors(const Pass2Configuration& c2,
                                                                      const RichReference& ref) {
  std::vector<std::pair<Uuid, const Pass2CompositeType*>> chain;
  std::unordered_set<Uuid> seen;
  Uuid current = ref.pointer.uuid();
  while (auto a = get_ancestor(c2, current)) {
    if (!seen.insert(a->first).second) {
      std::vector<Uuid> cycle;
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

const type::CommonDataType& simple_type_to_common(const Pass2Configuration& c2,
                                                  const type::MemberDataType& datatype) {
  if (const auto* c = std::get_if<const type::CommonDataType*>(&datatype)) return **c;
  const auto word_size = c2.metadata.word_size;
  if (word_size < 1 || word_size > 8) {
    throw builtin::KeyError(fmt::format("No common type for a word size of {} bytes.", word_size));
  }
  return std::get<const type::PlatformDataType*>(datatype)->common_type(static_cast<int>(word_size));
}

const type::CommonDataType& nonsimple_type_to_common(const Pass2Configuration& c2,
                                                     const Pass2DataType& datatype) {
  if (const auto* c = std::get_if<const type::CommonDataType*>(&datatype)) return **c;
  if (const auto* p = std::get_if<const type::PlatformDataType*>(&datatype)) {
    return simple_type_to_common(c2, *p);
  }
  if (const auto* r = std::get_if<RichReference>(&datatype)) {
    const Entity e = resolve_reference(c2, *r);
    if (const auto* b = std::get_if<const V3BitField*>(&e)) return *(*b)->datatype;
    if (const auto* i = std::get_if<const V3IntEnum*>(&e)) return *(*i)->datatype;
    throw builtin::TypeError(fmt::format("{} is not a simple or enum data type.", r->str()));
  }
  throw builtin::TypeError(fmt::format("External type {} is not a simple data type.",
                                       std::get<ExternalTypeReference>(datatype).typename_c));
}

type::PureValue nonsimple_value_to_pure(const Pass2Configuration& c2, const Pass2Atom& value) {
  return type::to_pure_value(reference_by_value(c2, value));
}

type::PureValue checked_pure_value(const Pass2Configuration& c2, const Pass2DataType& datatype,
                                   const Pass2Atom& value, const LiteralChecker& checker) {
  const type::CommonDataType& common = nonsimple_type_to_common(c2, datatype);
  type::PureValue pure = nonsimple_value_to_pure(c2, value);
  const bool valid = common.validate_literal(pure);
  if (checker) checker(valid);
  return pure;
}

type::PureValue checked_numeric_value(const Pass2Configuration& c2, const Pass2DataType& datatype,
                                      const Pass2Atom& atom, const LiteralChecker& checker) {
  return checked_pure_value(c2, datatype, atom, checker);
}

std::vector<Uuid> sort(const Pass2Configuration& c2) {
  const Graph g = dependency_graph(c2);
  std::vector<Uuid> out;
  for (std::size_t n : waves(g)) out.push_back(g.nodes[n]);
  return out;
}

}  // namespace revoziz::fw::data
