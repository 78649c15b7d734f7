/*
 * Numbers interface composites and gathers the composites of one interface as entries, members, a
 * synthesised top composite and counts. get_interface_entries is the shared source:
 * get_interface_members turns its entries into members, synthesize_top_composite collects those
 * members, and the two counters size its list or sum over it. annotate_type_numbers works on a
 * copy and checks every numbered composite again before returning it.
 */
#include "revoziz/fw/data/interfaces.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "revoziz/fw/data/fabricate.hpp"
#include "revoziz/fw/data/layout.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::fw::data {

namespace rec = util::record;
using pd::meta::InterfaceID;

Pass2Configuration annotate_type_numbers(const Pass2Configuration& c2) {
  // The first pass reserves every number already present, including numbers that are about to be
  // replaced, so an assigned number never equals any number held before.
  std::map<InterfaceID, std::set<std::int64_t>> reserved;
  for (const auto& [uuid, c] : c2.composite_types) {
    if (c.interface && c.type_number) reserved[*c.interface].insert(*c.type_number);
  }
  std::map<InterfaceID, std::int64_t> counter;
  Pass2Configuration out = c2;
  rec::Context ctx;
  for (auto& [uuid, c] : out.composite_types) {
    if (!c.interface) continue;
    const auto& profile = pd::meta::interface_profile(*c.interface);
    const bool keep = profile.enumeration == pd::meta::Enumeration::optional && c.type_number.has_value();
    if (!keep) {
      // Each interface's counter starts at the profile's first unreserved number and only grows.
      // For example, with a first unreserved number of 2 and with 2 and 3 reserved, it assigns 4
      // and then 5.
      auto [it, fresh] = counter.try_emplace(*c.interface, profile.first_unreserved_typenumber);
      const auto& taken = reserved[*c.interface];
      while (taken.contains(it->second)) ++it->second;
      c.type_number = it->second++;
    }
    // The scopes file each failure under composite_types, the UUID and type_number. Failures are
    // counted rather than thrown here, so every composite is checked before a single
    // ValidationError reports them all.
    rec::Context::Scope section(ctx, rec::FieldName{"composite_types"});
    rec::Context::Scope key(ctx, rec::UuidKey{uuid});
    rec::Context::Scope field(ctx, rec::FieldName{"type_number"});
    const Pass2CompositeType& numbered = c;
    ctx.guard_void([&] { check_pass2_composite(numbered); });
  }
  if (ctx.failure_count() != 0) {
    throw rec::ValidationError("Pass2Configuration", ctx.failures(), ctx.failure_count());
  }
  return out;
}

std::vector<InterfaceEntry> get_interface_entries(const Pass2Configuration& c2, InterfaceID interface) {
  std::vector<InterfaceEntry> out;
  // A lone legacy memory-map block answers for any interface. Only its UUID-keyed members count,
  // and they are not sorted by type number.
  if (c2.composite_types.size() == 1) {
    const auto& [uuid, only] = *c2.composite_types.begin();
    if (only.legacy_memmap_block) {
      for (const auto& [key, m] : only.members) {
        if (key.is_uuid()) out.push_back({key, &m});
      }
      return out;
    }
  }
  for (const auto& [uuid, c] : c2.composite_types) {
    if (c.interface == interface) out.push_back({Key(uuid), &c});
  }
  // stable_sort keeps configuration order among equal numbers. The std::get inside holds because
  // this path adds only composites.
  std::stable_sort(out.begin(), out.end(), [](const InterfaceEntry& a, const InterfaceEntry& b) {
    const auto number = [](const InterfaceEntry& e) {
      return std::get<const Pass2CompositeType*>(e.entry)->type_number.value_or(0);
    };
    return number(a) < number(b);
  });
  return out;
}

std::vector<std::pair<Key, Pass2Member>> get_interface_members(const Pass2Configuration& c2,
                                                               InterfaceID interface, bool native) {
  std::vector<std::pair<Key, Pass2Member>> out;
  for (const auto& e : get_interface_entries(c2, interface)) {
    if (const auto* m = std::get_if<const Pass2Member*>(&e.entry)) {
      out.emplace_back(e.key, **m);
      continue;
    }
    const auto* c = std::get<const Pass2CompositeType*>(e.entry);
    Pass2Member m;
    m.name_base = c->name_base;
    // The key is a UUID because composite entries are keyed Key(uuid).
    m.datatype = fabricate_reference(*e.key.uuid(), EntityClass::composite, native);
    m.array_length = c->array_length;
    out.emplace_back(e.key, std::move(m));
  }
  return out;
}

Pass2CompositeType synthesize_top_composite(const Pass2Configuration& c2, InterfaceID interface,
                                            bool pointers_allowed) {
  const auto& profile = pd::meta::interface_profile(interface);
  // References become native only when pointers are allowed and the profile's top struct holds
  // pointers; measure_entry_footprint then counts each member as one word.
  const bool native = pointers_allowed && profile.top_struct == pd::meta::TopStruct::pointer;
  Pass2CompositeType top;
  top.name_base = profile.get_name_interface();
  for (auto& [key, m] : get_interface_members(c2, interface, native)) top.members.insert(key, std::move(m));
  return top;
}

std::size_t count_interface_types(const Pass2Configuration& c2, InterfaceID interface) {
  return get_interface_entries(c2, interface).size();
}

std::uint64_t count_interface_pointers(const Pass2Configuration& c2, InterfaceID interface) {
  std::uint64_t n = 0;
  for (const auto& e : get_interface_entries(c2, interface)) {
    // An entry without an array length counts 1, and an invalid length throws DataInputError from
    // array_multiplier.
    std::visit([&](const auto* x) { n += array_multiplier(c2, x->array_length); }, e.entry);
  }
  return n;
}

}  // namespace revoziz::fw::data
