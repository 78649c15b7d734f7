/*
 * Implements the classification helpers of the pass-2 model: class names, instance and
 * pointer-kind mappings, predicates over a member's datatype, the prefab test and composite
 * merging. Simple types are the two data-type pointer alternatives of the datatype variant. Every
 * other predicate asks for a RichReference datatype and tests its pointer kind.
 */
#include "revoziz/fw/data/references.hpp"

#include <array>

#include "revoziz/fw/data/references_detail.hpp"

namespace revoziz::fw::data {

namespace detail {

// Null when the datatype is not a RichReference, so callers check it before reading the pointer.
const RichReference* datatype_ref(const Pass2Member& m) {
  return std::get_if<RichReference>(&m.datatype);
}

}  // namespace detail

using detail::datatype_ref;

namespace {

// Indexed by the EntityClass value, so this order must follow the enum's declaration order.
constexpr std::array<std::string_view, 10> CLASS_NAMES{
    "V3Constant",      "V3Variant",  "V3Member",       "V3BitField",      "V3IntEnum",
    "V3Enum",          "V3MemoryView", "V3CompositeType", "V3UnionType", "V3FunctionType"};

// False for any non-reference datatype, whatever kind is asked for.
bool ref_kind(const Pass2Member& m, PointerKind kind) {
  const auto* r = datatype_ref(m);
  return r != nullptr && r->pointer.kind() == kind;
}

}  // namespace

// The cast value indexes CLASS_NAMES directly: EntityClass::composite is 7, which yields
// "V3CompositeType".
std::string_view class_name(EntityClass c) noexcept { return CLASS_NAMES[static_cast<std::size_t>(c)]; }

bool is_instance(EntityClass entity, EntityClass target) noexcept {
  if (entity == target) return true;
  // Only the enumeration base accepts other classes: a bit field is an enumeration, but an
  // enumeration is not an int_enum.
  return target == EntityClass::enumeration &&
         (entity == EntityClass::bitfield || entity == EntityClass::int_enum);
}

EntityClass pointer_target(PointerKind kind) noexcept {
  switch (kind) {
    case PointerKind::constant: return EntityClass::constant;
    case PointerKind::variant: return EntityClass::variant;
    case PointerKind::member: return EntityClass::member;
    case PointerKind::bitfield: return EntityClass::bitfield;
    // An enumeration pointer targets int_enum rather than the enumeration base, because bit fields
    // have their own pointer kind.
    case PointerKind::enumeration: return EntityClass::int_enum;
    case PointerKind::union_type: return EntityClass::union_type;
    case PointerKind::function: return EntityClass::function;
    case PointerKind::composite:
    case PointerKind::meta_composite: return EntityClass::composite;
  }
  // Fallback for a kind value that the switch does not list.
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
    // Variants and members sit inside other entities, so they have no root section.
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
  // A meta_composite pointer counts as a composite here, as it does in pointer_target.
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
  // With a first unreserved number of 16, type number 3 is prefab and 16 is not.
  return *c.type_number < pd::meta::interface_profile(*c.interface).first_unreserved_typenumber;
}

Pass2CompositeType merge(const Pass2CompositeType& c,
                         const std::vector<const Pass2CompositeType*>& others,
                         const std::function<void(Pass2CompositeType&)>& changes) {
  // Later composites override earlier ones key by key, and changes runs last so it sees the merged
  // members.
  Pass2CompositeType out = c;
  for (const auto* other : others) {
    for (const auto& [key, m] : other->members) out.members.insert_or_assign(key, m);
  }
  if (changes) changes(out);
  return out;
}

}  // namespace revoziz::fw::data
