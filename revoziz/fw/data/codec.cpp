/*
 * Turns a member tree into the bytes firmware stores, in two stages. The evaluate functions first
 * build an EvaluatedMember tree of atoms, per-element entries and ZeroFill padding. pack_into then
 * flattens that tree depth first. A simple member takes its values from the pool at its path, else
 * from the override nearest the root, else from its own inherent value, and is padded with
 * defaults; an empty path skips the pool and the overrides. A union member is chosen by its
 * selector and padded to the union's footprint. Context carries the configuration, the pool and
 * the root for overrides through every recursive call.
 */
#include "revoziz/fw/data/codec.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::fw::data {

namespace v3 = pd::device::v3;

namespace {

auto& logger() { return util::logging::module_logger("revoziz.fw.data.codec"); }

// Built once by each public function and passed unchanged down the recursion; only
// encode_interface_composite sets root, so elsewhere trace_epath looks up the path's first UUID in
// the configuration.
struct Context {
  const Pass2Configuration& c2;
  const ExternalPool* pool;
  // The composite being encoded, which may differ from the configuration's entry of its key.
  const Pass2CompositeType* root;
};

const type::CommonDataType& storage_type(const Pass2Configuration& c2, const Pass2DataType& datatype) {
  if (const auto* const* common = std::get_if<const type::CommonDataType*>(&datatype)) return **common;
  if (const auto* const* platform = std::get_if<const type::PlatformDataType*>(&datatype)) {
    return simple_type_to_common(c2, type::MemberDataType(*platform));
  }
  return nonsimple_type_to_common(c2, datatype);
}

// The value override nearest the root whose relative path is the rest of `path`.
const std::vector<Pass2Atom>* find_override(const Context& ctx, const EmbeddedPath& path) {
  // Trace entry i stands for path step i, so a member's overrides are matched against the steps
  // after it. For [C, a, b, c], member a is tried with [b, c] before b is tried with [c]; the
  // first match wins even when a deeper member also overrides.
  const auto trace = trace_epath(ctx.c2, path, ctx.root);
  for (std::size_t i = 1; i < trace.size(); ++i) {
    const auto* const* member = std::get_if<const Pass2Member*>(&trace[i].node);
    if (member == nullptr || !(*member)->value_overrides) continue;
    const EmbeddedPath rest(path.begin() + static_cast<std::ptrdiff_t>(i) + 1, path.end());
    for (const auto& o : *(*member)->value_overrides) {
      if (o.path == rest) return &o.value;
    }
  }
  return nullptr;
}

std::vector<Pass2Atom> simple_values(const Context& ctx, const EmbeddedPath& path, const Pass2Member& m) {
  const std::uint64_t n = array_multiplier(ctx.c2, m.array_length);
  const type::CommonDataType& storage = storage_type(ctx.c2, m.datatype);
  std::vector<Pass2Atom> values;
  bool found = false;
  // An empty path can name neither a pool entry nor an override, so only the inherent value or
  // defaults remain.
  if (path.empty()) {
    logger().debug("Warning: Value of member {} is being determined without attention to possible overrides.",
                   describe_member(m));
  } else {
    if (ctx.pool != nullptr) {
      // The pool comes before overrides and inherent values; its values are copied whole, even
      // past n, which the check below rejects.
      if (const auto it = ctx.pool->find(path); it != ctx.pool->end()) {
        values.assign(it->second.begin(), it->second.end());
        found = true;
      }
    }
    if (!found) {
      if (const auto* o = find_override(ctx, path)) {
        values = *o;
        found = true;
      }
    }
  }
  if (!found && m.value) {
    values = *m.value;
    found = true;
  }
  // A text or byte string may be shorter than its array; anything else must fill its place exactly,
  // or every later value would move.
  if (values.size() > n || (found && values.size() < n && storage.scalar())) {
    throw DataInputError(fmt::format("Member {} takes {} values, not {}.", describe_member(m), n, values.size()));
  }
  while (values.size() < n) values.emplace_back(type::nonnull_default(storage));
  return values;
}

EvaluatedMember evaluate(const Context& ctx, const EmbeddedPath& path, const AnnotatedMember& note);

EvaluatedMember evaluate_composite(const Context& ctx, const EmbeddedPath& path, const AnnotatedMember& note) {
  const Entity e = member_referent(ctx.c2, note.member);
  const auto& composite = *std::get<const Pass2CompositeType*>(e);
  const auto notes = annotate_composite_byte_limits(ctx.c2, composite);
  const std::uint64_t n = array_multiplier(ctx.c2, note.member.array_length);
  const bool array = note.member.array_length.has_value();
  EvaluatedMember out{note.member.datatype, note, {}};
  for (std::uint64_t i = 0; i < n; ++i) {
    // An element's index comes before the sub-member's key, as in [..., m, i, sub]; an empty path
    // stays empty for every sub-member, so the whole subtree uses only inherent values.
    const EmbeddedPath base = array ? v3::extended(path, UnfoldedStep(i)) : path;
    std::vector<EvaluatedMember> entry;
    for (const auto& sub : notes) {
      entry.push_back(evaluate(ctx, path.empty() ? path : v3::extended(base, UnfoldedStep(sub.key)), sub));
    }
    out.contents.emplace_back(std::move(entry));
  }
  return out;
}

// A union entry is exactly the union's footprint long: whole zero elements while they fit, then
// zero bytes for the rest.
void fill_union_entry(const Context& ctx, EvaluatedMember& selected, std::uint64_t footprint) {
  const Pass2Member& m = selected.note.member;
  const std::uint64_t entry = measure_entry_footprint(ctx.c2, m);
  // used counts one entry footprint per content item. With a footprint of 10 and a 4-byte simple
  // member holding one value, one default is added (8 bytes), the next would reach 12, so a
  // ZeroFill of 2 ends the entry.
  std::uint64_t used = selected.contents.size() * entry;
  // A zero-byte entry would never advance used, so only the trailing ZeroFill is added.
  if (entry != 0) {
    while (used + entry <= footprint) {
      if (entry_is_complex(m)) {
        selected.contents.emplace_back(ZeroFill{entry});
      } else {
        selected.contents.emplace_back(std::in_place_type<Pass2Atom>,
                                        type::nonnull_default(storage_type(ctx.c2, m.datatype)));
      }
      used += entry;
    }
  }
  if (used < footprint) selected.contents.emplace_back(ZeroFill{footprint - used});
}

EvaluatedMember evaluate_union(const Context& ctx, const EmbeddedPath& path, const AnnotatedMember& note) {
  const Entity e = member_referent(ctx.c2, note.member);
  // The footprint is that of the union type, not of the selected member, so every element has the
  // same length whichever member is chosen.
  const std::uint64_t footprint = measure_entry_footprint(ctx.c2, *std::get<const Pass2UnionType*>(e));
  // The member is selected once, from the pool or the selector's inherent value, and the same
  // member is used for every array element.
  const AnnotatedMember selected_note = annotate_union_setting(ctx.c2, ctx.pool, note.member);
  const std::uint64_t n = array_multiplier(ctx.c2, note.member.array_length);
  const bool array = note.member.array_length.has_value();
  EvaluatedMember out{note.member.datatype, note, {}};
  for (std::uint64_t i = 0; i < n; ++i) {
    const EmbeddedPath base = array ? v3::extended(path, UnfoldedStep(i)) : path;
    const EmbeddedPath at = path.empty() ? path : v3::extended(base, UnfoldedStep(selected_note.key));
    EvaluatedMember em = evaluate(ctx, at, selected_note);
    fill_union_entry(ctx, em, footprint);
    // Each element is a one-item vector holding the padded selected member, so packing writes its
    // values and then its filler.
    std::get<std::vector<EvaluatedMember>>(
        out.contents.emplace_back(std::in_place_type<std::vector<EvaluatedMember>>))
        .push_back(std::move(em));
  }
  return out;
}

EvaluatedMember evaluate(const Context& ctx, const EmbeddedPath& path, const AnnotatedMember& note) {
  const Pass2Member& m = note.member;
  if (entry_is_simple(m) || entry_is_enum(m)) {
    EvaluatedMember out{m.datatype, note, {}};
    for (auto& v : simple_values(ctx, path, m)) out.contents.emplace_back(std::in_place_type<Pass2Atom>, std::move(v));
    return out;
  }
  if (entry_is_composite(m)) return evaluate_composite(ctx, path, note);
  if (entry_is_union(m)) return evaluate_union(ctx, path, note);
  throw RevozizException(fmt::format("Unable to evaluate {}.", describe_member(m)));
}

Number concrete_value(const Pass2Configuration& c2, const Pass2Atom& atom) {
  try {
    // A TypeError while resolving the atom to a number is reported as a DataReferenceError naming
    // the reference.
    return reference_by_value(c2, atom);
  } catch (const builtin::TypeError&) {
    throw DataReferenceError(fmt::format("Unable to dereference {} to a concrete value.",
                                         std::get<RichReference>(atom).str()));
  }
}

void pack_into(const Pass2Configuration& c2, const EvaluatedMember& em, Bytes& out) {
  for (const auto& content : em.contents) {
    if (const auto* fill = std::get_if<ZeroFill>(&content)) {
      out.insert(out.end(), fill->size, std::uint8_t{0});
    } else if (const auto* entry = std::get_if<std::vector<EvaluatedMember>>(&content)) {
      for (const auto& sub : *entry) pack_into(c2, sub, out);
    } else {
      // Every atom of the member packs with the same storage type, taken from the member's
      // datatype.
      const type::CommonDataType& storage = storage_type(c2, em.datatype);
      const Number value = concrete_value(c2, std::get<Pass2Atom>(content));
      try {
        const Bytes packed = storage.pack(type::to_pure_value(value));
        out.insert(out.end(), packed.begin(), packed.end());
      } catch (const Error&) {
        // The log names the platform type when the member has one, else the common type; the
        // original error is then rethrown.
        const std::string_view name = std::holds_alternative<const type::PlatformDataType*>(em.datatype)
                                          ? std::get<const type::PlatformDataType*>(em.datatype)->name_conf()
                                          : storage.name_conf();
        logger().error("Invalid value for common data type \u201C{}\u201D: {}.", name,
                       util::quoted_literal(value.to_string()));
        throw;
      }
    }
  }
}

}  // namespace

Bytes pack_evaluated(const Pass2Configuration& c2, const std::vector<EvaluatedMember>& members) {
  Bytes out;
  for (const auto& em : members) pack_into(c2, em, out);
  return out;
}

EvaluatedMember evaluate_member(const Pass2Configuration& c2, const ExternalPool* pool, const EmbeddedPath& path,
                                const AnnotatedMember& note) {
  return evaluate(Context{c2, pool, nullptr}, path, note);
}

EvaluatedMember evaluate_complex_member(const Pass2Configuration& c2, const ExternalPool* pool,
                                        const EmbeddedPath& path, const AnnotatedMember& note) {
  // Members that are not complex are rejected; otherwise this is the same as evaluate_member.
  if (!entry_is_complex(note.member)) {
    throw DataTypeError(fmt::format("{} is not of complex type.", describe_member(note.member)));
  }
  return evaluate(Context{c2, pool, nullptr}, path, note);
}

Bytes encode_interface_composite(const Pass2Configuration& c2, const Uuid& composite_key,
                                 const Pass2CompositeType& composite, const ExternalPool* pool) {
  // root is the given composite, so overrides are traced through it even if the configuration
  // holds a different composite under this key.
  const Context ctx{c2, pool, &composite};
  std::vector<EvaluatedMember> members;
  for (const auto& note : annotate_composite_byte_limits(c2, composite)) {
    members.push_back(evaluate(ctx, EmbeddedPath{Key(composite_key), note.key}, note));
  }
  return pack_evaluated(c2, members);
}

Bytes encode_union(const Pass2Configuration& c2, const Pass2UnionType& union_type, const ExternalPool* pool) {
  // The instance is the first direct composite member in the configuration that refers to an equal
  // union.
  const auto [key, instance] = get_union_instance(c2, union_type);
  AnnotatedMember note{false, 0, measure_entry_footprint(c2, union_type), key, *instance};
  note.member.array_length.reset();
  // With an empty path, values come only from inherent values and defaults; the pool still decides
  // which member the selector picks.
  EvaluatedMember em = evaluate(Context{c2, pool, nullptr}, EmbeddedPath{}, note);
  return pack_evaluated(c2, {em});
}

std::vector<EvaluatedMember> superpose(const Pass2UnionType& union_type, const Pass2Configuration& c2,
                                       const ExternalPool* pool, const EmbeddedPath& path) {
  const Context ctx{c2, pool, nullptr};
  std::vector<EvaluatedMember> out;
  for (const auto& note : annotate_union_byte_limits(c2, union_type)) {
    // Each member is evaluated at the path extended by its own key and is not padded to the
    // union's footprint.
    out.push_back(evaluate(ctx, v3::extended(path, UnfoldedStep(note.key)), note));
  }
  return out;
}

}  // namespace revoziz::fw::data
