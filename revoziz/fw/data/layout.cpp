/*
 * Measures the byte footprints and alignments of members, composites and unions, plans member
 * offsets, and inserts padding members so that composites have the laid-out form. Measurement
 * recurses: a member's total is its array count times its entry footprint, which for a composite
 * or union sums or maximises its members' totals again. Every step is checked against uint64
 * overflow and MAX_FOOTPRINT. plan_composite assigns offsets from these sizes and alignments, and
 * pad_composite turns the gaps into zero-filled U8 members. pad_composites applies this across the
 * configuration in a given order or the order from sort(c2), wrapping wear-interface composites
 * with encapsulate first.
 */
#include "revoziz/fw/data/layout.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/wear.hpp"
#include "revoziz/fw/limits.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::fw::data {

namespace v3 = pd::device::v3;

namespace {

auto& logger() { return util::logging::module_logger("revoziz.fw.data.layout"); }

// This runs after each composite, array and member total, so an oversized value fails with a
// message naming what exceeded the limit.
std::uint64_t bounded(std::uint64_t v, std::string_view what) {
  if (v > MAX_FOOTPRINT) {
    throw DataInputError(fmt::format("{} of {} bytes exceeds the limit of {} bytes.", what, v, MAX_FOOTPRINT));
  }
  return v;
}

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  // The division test catches a*b passing the uint64 maximum before multiplying; a zero factor
  // cannot overflow.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    throw DataInputError("Footprint too large.");
  }
  return a * b;
}
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) throw DataInputError("Footprint too large.");
  return a + b;
}

// Only the word sizes that usize maps to a common type lay out: the word size is an alignment
// and a padding size, so anything larger would build padding of that many bytes.
std::uint64_t word_size(const Pass2Configuration& c2) {
  const auto ws = c2.metadata.word_size;
  if (ws != 1 && ws != 2 && ws != 4 && ws != 8) throw DataInputError(fmt::format("Invalid word size {}.", ws));
  return static_cast<std::uint64_t>(ws);
}

// Byte size of an enum's storage type; the word size when it is none of the common types.
std::uint64_t storage_size(const Pass2Configuration& c2, const v3::V3Enum& e) {
  if (e.datatype == nullptr) return word_size(c2);
  return e.datatype->get_byte_size();
}

}  // namespace

Entity member_referent(const Pass2Configuration& c2, const Pass2Member& m) {
  // A member typed by a common, platform or external type refers to no entity and gets an empty
  // Entity.
  const auto* ref = std::get_if<RichReference>(&m.datatype);
  if (ref == nullptr) return {};
  return resolve_reference(c2, *ref);
}

std::string describe_member(const Pass2Member& m) {
  // An unnamed member is described by the text of its type, for use in error messages.
  if (!m.name_base.empty()) return m.name_base;
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, RichReference>) {
          return t.str();
        } else if constexpr (std::is_same_v<T, ExternalTypeReference>) {
          return t.typename_c;
        } else {
          return t->str();
        }
      },
      m.datatype);
}

std::uint64_t array_multiplier(const Pass2Configuration& c2,
                               const std::optional<ArrayLength<RichReference>>& length) {
  if (!length) return 1;
  Number n;
  // A literal is used as is; a reference is resolved to its value through reference_by_value.
  if (const auto* literal = std::get_if<std::int64_t>(&*length)) {
    n = Number(*literal);
  } else {
    n = reference_by_value(c2, Pass2Atom(std::get<RichReference>(*length)));
  }
  const auto v = n.as_uint64();
  // A non-integer, or a value that as_uint64 cannot give, fails here.
  if (!n.is_integer() || !v) throw DataInputError(fmt::format("Invalid array length {}.", n.to_string()));
  return *v;
}

std::uint64_t measure_entry_footprint(const Pass2Configuration& c2, const Pass2CompositeType& c) {
  std::uint64_t sum = 0;
  // Members are summed back to back without alignment, so the result includes gaps only after
  // pad_composite has turned them into members.
  for (const auto& [key, m] : c.members) sum = add(sum, measure_total_footprint(c2, m));
  return bounded(sum, "A composite");
}

std::uint64_t measure_entry_footprint(const Pass2Configuration& c2, const Pass2UnionType& u) {
  std::uint64_t largest = 0;
  for (const auto& [key, m] : u.members) largest = std::max(largest, measure_total_footprint(c2, m));
  const std::uint64_t a = measure_alignment_size(c2, u);
  // The remainder is added once, not the complement: firmware lays unions out this way.
  return add(largest, largest % a);
}

std::uint64_t measure_entry_footprint(const Pass2Configuration& c2, const Pass2Member& m) {
  // The three checks cover the non-reference alternatives, so the std::get below finds a
  // RichReference.
  if (const auto* const* common = std::get_if<const type::CommonDataType*>(&m.datatype)) {
    return (*common)->get_byte_size();
  }
  if (std::holds_alternative<const type::PlatformDataType*>(m.datatype)) return word_size(c2);
  if (const auto* ext = std::get_if<ExternalTypeReference>(&m.datatype)) {
    // An external type without a declared footprint counts as zero bytes.
    return ext->entry_footprint.value_or(0);
  }
  const auto& ref = std::get<RichReference>(m.datatype);
  // A native reference takes one word, whatever it points at.
  if (ref.native) return word_size(c2);
  const Entity e = resolve_reference(c2, ref);
  if (const auto* en = as_enum(e)) return storage_size(c2, *en);
  if (const auto* c = std::get_if<const Pass2CompositeType*>(&e)) return measure_entry_footprint(c2, **c);
  if (const auto* u = std::get_if<const Pass2UnionType*>(&e)) return measure_entry_footprint(c2, **u);
  throw DataTypeError(fmt::format("Cannot calculate entry footprint of {}.", describe_member(m)));
}

std::uint64_t measure_total_footprint(const Pass2Configuration& c2, const Pass2CompositeType& c) {
  return measure_entry_footprint(c2, c);
}

std::uint64_t measure_total_footprint(const Pass2Configuration& c2, const Pass2Member& m) {
  // The array count is bounded first, so a huge length fails before it is multiplied.
  const std::uint64_t n = bounded(array_multiplier(c2, m.array_length), "An array");
  if (const auto* const* common = std::get_if<const type::CommonDataType*>(&m.datatype)) {
    // A common type computes its own array size from the count.
    return bounded((*common)->get_array_size(n), "A member");
  }
  return bounded(mul(n, measure_entry_footprint(c2, m)), "A member");
}

std::uint64_t measure_member_alignment(const Pass2Configuration& c2, const Key& key,
                                       const Pass2Member& m) {
  // An explicit alignment above 1 overrides everything below, even the word size.
  if (m.alignment && *m.alignment > 1) return bounded(static_cast<std::uint64_t>(*m.alignment), "An alignment");
  const std::uint64_t ws = word_size(c2);
  if (key.is<v3::UnsafeChecksumKey>() || std::holds_alternative<const type::PlatformDataType*>(m.datatype)) {
    return ws;
  }
  if (const auto* const* common = std::get_if<const type::CommonDataType*>(&m.datatype)) {
    const std::uint64_t size = (*common)->get_byte_size();
    // The alignment is capped at the word size; for example, an 8-byte common type with a word
    // size of 4 aligns to 4, and a 1-byte type aligns to 1.
    return size > 1 ? std::min(size, ws) : 1;
  }
  const auto* ref = std::get_if<RichReference>(&m.datatype);
  // Only UUID-keyed members look into composites, unions and enums; any other key falls through to
  // 1.
  if (key.is_uuid() && ref != nullptr) {
    const Entity e = resolve_reference(c2, *ref);
    std::optional<std::uint64_t> a;
    if (const auto* c = std::get_if<const Pass2CompositeType*>(&e)) a = measure_alignment_size(c2, **c);
    if (const auto* u = std::get_if<const Pass2UnionType*>(&e)) a = measure_alignment_size(c2, **u);
    // A nested alignment above the word size becomes 1, not the word size.
    if (a) return (*a > 1 && *a <= ws) ? *a : 1;
    if (const auto* en = as_enum(e)) {
      const std::uint64_t size = storage_size(c2, *en);
      return size > 1 ? std::min(size, ws) : 1;
    }
  }
  return 1;
}

namespace {
template <class Map>
std::uint64_t largest_alignment(const Pass2Configuration& c2, const Map& members,
                                const std::string& name) {
  // This makes measure_entry_footprint fail for a union without members, since it asks for the
  // union's alignment.
  if (members.empty()) {
    throw DataInputError(fmt::format("Cannot measure the alignment of {} without members.", name));
  }
  std::uint64_t a = 1;
  for (const auto& [key, m] : members) a = std::max(a, measure_member_alignment(c2, Key(key), m));
  return a;
}
}  // namespace

std::uint64_t measure_alignment_size(const Pass2Configuration& c2, const Pass2CompositeType& c) {
  return largest_alignment(c2, c.members, c.name_base);
}
std::uint64_t measure_alignment_size(const Pass2Configuration& c2, const Pass2UnionType& u) {
  return largest_alignment(c2, u.members, u.name_base);
}

CompositePlan plan_composite(const Pass2Configuration& c2, const Pass2CompositeType& c) {
  CompositePlan plan;
  std::vector<std::optional<std::uint64_t>> explicit_alignments;
  // pitch is a running maximum: member i's pitch is the largest alignment among members 0 to i,
  // and the last member's pitch becomes the composite's.
  std::uint64_t pitch = 1;
  for (const auto& [key, m] : c.members) {
    MemberPlan p;
    p.size = measure_total_footprint(c2, m);
    const std::uint64_t a = measure_member_alignment(c2, key, m);
    pitch = std::max(pitch, a);
    p.pitch = pitch;
    // effective never exceeds the member's size, so an empty member has effective 0 and takes no
    // alignment step below.
    p.effective = std::min(p.size, a);
    plan.members.push_back(p);
    // An explicit alignment of 1 is no alignment at all, here as in measure_member_alignment.
    explicit_alignments.push_back(m.alignment && *m.alignment > 1
                                      ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*m.alignment))
                                      : std::nullopt);
  }
  std::uint64_t cursor = 0;
  for (std::size_t i = 0; i < plan.members.size(); ++i) {
    auto& p = plan.members[i];
    std::uint64_t o = cursor;
    // When s is 0, the cursor already sits on a pitch boundary and the offset stays at the cursor.
    const std::uint64_t s = cursor % p.pitch;
    if (s != 0) {
      // Example: cursor 6, explicit alignment 8 and effective 2 give s = 6, so the offset becomes
      // (6/8+1)*8 = 8.
      if (explicit_alignments[i] && p.effective <= s) {
        const std::uint64_t n = *explicit_alignments[i];
        o = mul(cursor / n + 1, n);
      } else if (p.pitch < s + p.effective) {
        o = cursor + (p.pitch - s);
      } else if (p.effective != 0 && cursor % p.effective != 0) {
        o = cursor + cursor % p.effective;
      }
    }
    p.offset = o;
    cursor = add(o, p.size);
  }
  if (!plan.members.empty()) plan.pitch = plan.members.back().pitch;
  return plan;
}

namespace {

Pass2Member padding_member(std::uint64_t size, std::string_view name_template, std::size_t number) {
  Pass2Member m;
  // Padding is a U8 array as long as the gap, with every value set to 0.
  m.datatype = &type::T_U8;
  try {
    // The template comes at run time, so it is checked while formatting; padding numbers start at
    // 1 within each composite.
    m.name_base = fmt::format(fmt::runtime(name_template), number);
  } catch (const fmt::format_error& e) {
    throw builtin::ValueError(fmt::format("Bad name template for padding: {}", e.what()));
  }
  m.array_length = static_cast<std::int64_t>(size);
  m.value = std::vector<Pass2Atom>(size, Pass2Atom(Number(0)));
  return m;
}

bool is_wear_interface(const Pass2CompositeType& c) {
  return c.interface &&
         pd::meta::interface_profile(*c.interface).encapsulation == pd::meta::Encapsulation::wear;
}

}  // namespace

Pass2CompositeType pad_composite(const Pass2Configuration& c2, const Pass2CompositeType& c,
                                 std::string_view name_template) {
  const CompositePlan plan = plan_composite(c2, c);
  const std::uint64_t ws = word_size(c2);
  OrderedMap<Key, Pass2Member> out;
  std::size_t paddings = 0;
  const auto emit_padding = [&](std::uint64_t size) {
    out.insert(Key::make<v3::PaddingKey>(), padding_member(size, name_template, ++paddings));
  };
  std::optional<std::pair<Key, Pass2Member>> held_back;
  std::uint64_t cursor = 0;
  std::size_t i = 0;
  for (const auto& [key, m] : c.members) {
    const MemberPlan& p = plan.members[i++];
    // A gap in the plan becomes padding placed before the member that needs the offset.
    if (cursor < p.offset) {
      emit_padding(p.offset - cursor);
      cursor = p.offset;
    }
    if (key.is<v3::UnsafeChecksumKey>()) {
      // The checksum member moves to the very end, after the trailing padding, while cursor still
      // counts its size at its planned place.
      held_back.emplace(key, m);
    } else if (key.is<v3::TypeNumberKey>() && m.name_base == v3::NAME_NUMBER_OF_TYPES) {
      out.insert(key, m);
      // ws-1 padding bytes follow the number-of-types member, and these bytes are not added to
      // cursor.
      if (ws > 1) emit_padding(ws - 1);
    } else {
      out.insert(key, m);
    }
    cursor = add(cursor, p.size);
  }
  // The total is rounded up to the composite's pitch; for example, cursor 6 with pitch 4 gets 2
  // bytes.
  if (cursor % plan.pitch != 0) emit_padding(plan.pitch - cursor % plan.pitch);
  if (held_back) out.insert(held_back->first, held_back->second);
  Pass2CompositeType padded = c;
  padded.members = std::move(out);
  // The rebuilt members and the composite are validated again before the result is returned.
  for (const auto& [key, m] : padded.members) check_pass2_member(m);
  check_pass2_composite(padded);
  return padded;
}

Pass2Configuration& pad_composites(Pass2Configuration& c2, const std::optional<std::vector<Uuid>>& order,
                                   std::string_view name_template) {
  if (c2.padded) {
    // A second capsule around every wear composite would corrupt every block.
    throw DataInputError("The project data is padded already.");
  }
  (void)word_size(c2);
  // A given order is used as is, and UUIDs absent from the configuration are skipped below.
  const std::vector<Uuid> uuids = order ? *order : sort(c2);
  // The flag is set before the loop, so after a throw c2 stays marked padded with the earlier
  // composites already replaced.
  c2.padded = true;
  for (const Uuid& uuid : uuids) {
    const Pass2CompositeType* found = c2.composite_types.find(uuid);
    if (found == nullptr) continue;
    const bool wear = is_wear_interface(*found);
    // A wear composite is padded with the default template, wrapped by encapsulate, and the
    // wrapper is then padded with the caller's template.
    Pass2CompositeType padded =
        wear ? pad_composite(c2, encapsulate(c2, uuid, *found,
                                             [](const Pass2Configuration& c, const Pass2CompositeType& x) {
                                               return pad_composite(c, x);
                                             }),
                             name_template)
             : pad_composite(c2, *found, name_template);
    if (wear) {
      // The footprint is measured against c2 as it is now, so composites replaced earlier in the
      // order count in their padded form.
      const std::uint64_t footprint = measure_total_footprint(c2, padded);
      if (footprint > SETTINGSBLOCK_MAX) {
        logger().error(
            "Composite {} is too big for wear levelling in firmware: {} bytes versus the maximum of "
            "{} bytes.",
            uuid.str(), footprint, SETTINGSBLOCK_MAX);
        throw DataInputError("Block too large.");
      }
    }
    c2.composite_types.insert_or_assign(uuid, std::move(padded));
  }
  return c2;
}

Pass2Configuration pad_copy(const Pass2Configuration& c2, const PadOptions& options) {
  // Only the copy is padded; the input keeps its members and its padded flag.
  Pass2Configuration copy = c2;
  pad_composites(copy, options.order, options.name_template);
  return copy;
}

std::vector<AnnotatedMember> annotate_composite_byte_limits(const Pass2Configuration& c2,
                                                            const Pass2CompositeType& c) {
  std::vector<AnnotatedMember> out;
  std::uint64_t offset = 0;
  for (const auto& [key, m] : c.members) {
    // Offsets run back to back without alignment, so they match the laid-out positions only once
    // the composite is padded.
    const std::uint64_t end = add(offset, measure_total_footprint(c2, m));
    out.push_back({true, offset, end, key, m});
    offset = end;
  }
  return out;
}

std::vector<AnnotatedMember> annotate_union_byte_limits(const Pass2Configuration& c2,
                                                        const Pass2UnionType& u, const KeyFilter& filter) {
  std::vector<AnnotatedMember> out;
  for (const auto& [uuid, m] : u.members) {
    const Key key(uuid);
    if (filter && !filter(key)) continue;
    // Every union member starts at 0 and ends at its own footprint; keys the filter rejects are
    // left out.
    out.push_back({false, 0, measure_total_footprint(c2, m), key, m});
  }
  return out;
}

std::vector<AnnotatedMember> annotate_complex_byte_limits(const Pass2Configuration& c2,
                                                          const Entity& item) {
  if (const auto* c = std::get_if<const Pass2CompositeType*>(&item)) {
    return annotate_composite_byte_limits(c2, **c);
  }
  if (const auto* u = std::get_if<const Pass2UnionType*>(&item)) return annotate_union_byte_limits(c2, **u);
  // Index 0 is the empty Entity, reported as "nothing".
  throw DataTypeError(fmt::format("Not a complex type in firmware: {}",
                                  item.index() == 0 ? "nothing" : class_name(class_of(item))));
}

}  // namespace revoziz::fw::data
