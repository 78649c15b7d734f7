// Interfaces as a whole: type numbering of interface composites, the entries of an interface,
// and the description of an interface as one top-level composite.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "revoziz/fw/data/references.hpp"
#include "revoziz/pd/meta/ids.hpp"

namespace revoziz::fw::data {

// A copy in which every interface composite has a type number: an interface of optional
// enumeration keeps a number already present, every other composite takes its interface's
// next number (from the first unreserved one) that no composite of the interface holds yet.
// The copy is checked again; a number above the interface's maximum fails as loading does,
// with util::record::ValidationError.
Pass2Configuration annotate_type_numbers(const Pass2Configuration& c2);

// One entry of an interface: a composite under its UUID, or, for a legacy memory-map block,
// one of its members.
struct InterfaceEntry {
  Key key;
  std::variant<const Pass2CompositeType*, const Pass2Member*> entry;
};
// The composites of the interface by type number (none counts as 0; ties keep configuration
// order); a configuration whose only composite is a legacy memory-map block gives that
// composite's UUID-keyed members whatever the interface.
std::vector<InterfaceEntry> get_interface_entries(const Pass2Configuration& c2,
                                                 pd::meta::InterfaceID interface);
// The entries as members: a composite becomes a member typed by a composite reference to it
// (native as asked) with the composite's name and array length; a member stays.
std::vector<std::pair<Key, Pass2Member>> get_interface_members(const Pass2Configuration& c2,
                                                               pd::meta::InterfaceID interface,
                                                               bool native);
// A composite named "{interface} interface" whose members are the interface's members; they
// count one word each when pointers are allowed and the interface's top struct is of pointers.
Pass2CompositeType synthesize_top_composite(const Pass2Configuration& c2,
                                            pd::meta::InterfaceID interface,
                                            bool pointers_allowed = true);
std::size_t count_interface_types(const Pass2Configuration& c2, pd::meta::InterfaceID interface);
// The sum of the entries' array multipliers.
std::uint64_t count_interface_pointers(const Pass2Configuration& c2, pd::meta::InterfaceID interface);

}  // namespace revoziz::fw::data
