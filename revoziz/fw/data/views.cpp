/*
 * Maps memory view paths to the interface they start in and to absolute byte addresses in that
 * interface's memory. note_addresses walks one path through the interface's synthesized top
 * composite and records each member it passes with its address. It builds that address by adding
 * up the sizes of the contiguous members that come before. addresses_of_view turns those members
 * into chunk numbers with get_chunks and unites them over all paths. The two interface lookups
 * look only at the first step of each path.
 */
#include "revoziz/fw/data/views.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/epath.hpp"
#include "revoziz/fw/data/interfaces.hpp"
#include "revoziz/pd/meta/domain.hpp"

namespace revoziz::fw::data {

std::set<std::uint64_t> AddressableMember::get_chunks(std::uint64_t chunk_size) const {
  if (chunk_size == 0) throw builtin::ValueError("The chunk size must be positive.");
  // Worked example: offset 10, a 6-byte member and chunk size 4 give first 2 and last 16 / 4 = 4,
  // so the chunks are {2, 3, 4}; a zero-length member yields only the chunk holding its offset.
  const std::uint64_t first = cumulative_offset_ / chunk_size;
  const std::uint64_t last = (cumulative_offset_ + (annotation_.end - annotation_.start)) / chunk_size;
  std::set<std::uint64_t> out;
  // The numbers arrive in ascending order, so inserting with the end() hint takes constant time
  // per number.
  for (std::uint64_t n = first; n <= last; ++n) out.insert(out.end(), n);
  return out;
}

namespace {

pd::meta::InterfaceID interface_of_path(const Pass2Configuration& c2, const std::vector<Uuid>& path) {
  // An empty path has no first step and is refused like a path whose first composite has no
  // interface.
  const Pass2CompositeType* c = path.empty() ? nullptr : c2.composite_types.find(path.front());
  if (c == nullptr || !c->interface) {
    throw DataInputError("A memory view path must start at an interface composite.");
  }
  return *c->interface;
}

}  // namespace

std::vector<pd::meta::InterfaceID> get_interfaces_of_view(const Pass2Configuration& c2, const V3MemoryView& view) {
  std::vector<pd::meta::InterfaceID> out;
  for (const auto& p : view.paths) out.push_back(interface_of_path(c2, p));
  return out;
}

pd::meta::InterfaceID get_interface_of_view(const Pass2Configuration& c2, const V3MemoryView& view) {
  if (view.paths.empty()) throw DataInputError("A memory view without paths has no interface.");
  return interface_of_path(c2, view.paths.front());
}

std::vector<AddressableMember> note_addresses(const Pass2Configuration& c2, const V3MemoryView& view,
                                              const std::vector<Uuid>& path) {
  (void)view;
  const auto interface = interface_of_path(c2, path);
  const Pass2CompositeType top = synthesize_top_composite(c2, interface, true);
  EmbeddedPath epath;
  for (const auto& u : path) epath.emplace_back(Key(u));
  const auto trace = trace_epath(c2, epath);

  std::uint64_t address = pd::meta::interface_profile(interface).memory_offset;
  Entity current = &top;
  std::vector<AddressableMember> out;
  for (const auto& t : trace) {
    const auto* key = std::get_if<Key>(&t.step);
    // A bit of a bit field has no address of its own; the member holding it covers it.
    if (key == nullptr || std::holds_alternative<const V3Variant*>(t.node)) continue;
    if (std::holds_alternative<std::monostate>(current)) {
      throw DataInputError(fmt::format("The memory view path {} steps into a member of simple type.",
                                       pd::device::v3::to_string(epath)));
    }
    bool found = false;
    // Only contiguous members before the match add their length: a 4-byte and a 2-byte member
    // before the target put it at offset + 6. The address is not advanced past the match, so the
    // next level counts from the matched member's own start.
    for (auto& a : annotate_complex_byte_limits(c2, current)) {
      if (!(a.key == *key)) {
        if (a.contiguous) address += a.end - a.start;
        continue;
      }
      out.emplace_back(t.position, address, a);
      found = true;
      break;
    }
    if (!found) throw builtin::KeyError(key->str());
    // Descends into the node just traced so the next key is looked up among its members; a member
    // of simple type yields monostate, which the check above refuses at the next key.
    if (const auto* start = std::get_if<const Pass2CompositeType*>(&t.node)) {
      current = *start;
    } else {
      current = member_referent(c2, *std::get<const Pass2Member*>(t.node));
    }
  }
  return out;
}

std::set<std::uint64_t> addresses_of_view(const Pass2Configuration& c2, const V3MemoryView& view,
                                          std::uint64_t chunk_size) {
  std::set<std::uint64_t> out;
  for (const auto& p : view.paths) {
    // merge drops chunk numbers already present, so a chunk shared by several paths appears once.
    for (const auto& m : note_addresses(c2, view, p)) out.merge(m.get_chunks(chunk_size));
  }
  return out;
}

}  // namespace revoziz::fw::data
