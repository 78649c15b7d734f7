/*
 * Builds the settings block lists of the fwparam and pluginparam interfaces from a pool of user
 * values and a list of masked paths. pool_to_blocklists first checks the settings composites and,
 * through check_paths, the pool keys and masked paths, so nothing is encoded when any of them
 * fails. Then, for each interface, it sorts the composites by type number and makes one block per
 * composite. make_block encodes each capsule twice, the second time with a closing CRC computed
 * from the first encoding. MaskWalk follows the encoder's traversal to lay out one mask byte per
 * data byte.
 */
#include "revoziz/devset/blocklists.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/codec.hpp"
#include "revoziz/fw/data/layout.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::devset {

namespace data = fw::data;
namespace v3 = pd::device::v3;
using data::AnnotatedMember;
using data::EmbeddedPath;
using data::ExternalPool;
using data::Key;
using data::Pass2CompositeType;
using data::Pass2Configuration;
using data::Pass2Member;
using data::UnfoldedStep;
using pd::meta::InterfaceID;
using util::Uuid;

namespace {

auto& logger() { return util::logging::module_logger("revoziz.devset.blocklists"); }

// The order of this array is the order of the returned lists.
constexpr std::array<InterfaceID, 2> SETTINGS_INTERFACES{InterfaceID::fwparam, InterfaceID::pluginparam};

using PathSet = std::unordered_set<EmbeddedPath, v3::EmbeddedPathHash>;

using v3::extended;

// The composite UUID that a path starts with, or null for an empty path, a path starting with an
// index, or a key whose uuid() is null.
const Uuid* first_uuid(const EmbeddedPath& path) {
  if (path.empty()) return nullptr;
  const auto* key = std::get_if<Key>(&path.front());
  return key != nullptr ? key->uuid() : nullptr;
}

// A composite with no interface is never a settings composite.
bool is_settings_composite(const Pass2CompositeType& c) {
  return c.interface && std::find(SETTINGS_INTERFACES.begin(), SETTINGS_INTERFACES.end(), *c.interface) !=
                            SETTINGS_INTERFACES.end();
}

// ---------------------------------------------------------------------------------------------
// What the pool and the masked paths may name

enum class Naming { value, node };

// True for a node whose entries hold members: a composite or union member.
bool holds_members(const data::TraceNode& node) {
  const auto* const* m = std::get_if<const Pass2Member*>(&node);
  return m != nullptr && (data::entry_is_composite(**m) || data::entry_is_union(**m));
}

// True when the step below a union member names the member that its selector chooses with the
// pool's values: the encoder writes only that one, and the mask walk masks only that one.
bool chosen_by_selector(const Pass2Configuration& c2, const ExternalPool& pool, const Pass2Member& union_member,
                        const UnfoldedStep& step) {
  // A step key without a UUID counts as not chosen by the selector.
  const Uuid* uuid = std::get<Key>(step).uuid();
  return uuid != nullptr && data::select_from_union(c2, &pool, union_member).first == *uuid;
}

// What a path names: a value instance (`value`: a simple or enum member, as the pool keys them)
// or any node (`node`: a masked path) of the composite it starts with, along the steps that the
// encoder and the mask walk take: an array member not at the end is followed by an index within
// its length, an index only follows its array member, and a member key only follows a composite
// or union (the trace would look it up beside a value or a bit as well). Below a union, a path
// through a member that its selector does not choose names something the blocks leave out.
enum class Named { instance, unchosen, nothing };

Named names_instance(const Pass2Configuration& c2, const ExternalPool& pool, const EmbeddedPath& path,
                     Naming naming) {
  std::vector<data::TraceEntry> trace;
  // A path that does not trace becomes Named::nothing rather than an error, so it is reported with
  // the other stray paths instead of ending the check.
  try {
    trace = data::trace_epath(c2, path);
  } catch (const Error&) {
    return Named::nothing;
  }
  bool unchosen = false;
  // Entry 0 is the path's first step, the composite. Each later entry is checked against the entry
  // before it.
  for (std::size_t i = 1; i < trace.size(); ++i) {
    const auto* const* member = std::get_if<const Pass2Member*>(&trace[i].node);
    // Nodes that are not members pass unchecked here. For Naming::value, the end check below
    // refuses a path that ends at one.
    if (member == nullptr) continue;
    if (const auto* index = std::get_if<std::uint64_t>(&trace[i].step)) {
      // An index must follow the key step of its array member and stay below the array's length.
      // For example, with length 4, index 4 names nothing.
      if (!std::holds_alternative<Key>(trace[i - 1].step) ||
          *index >= data::array_multiplier(c2, (*member)->array_length)) {
        return Named::nothing;
      }
    } else if (i > 1 && !holds_members(trace[i - 1].node)) {
      return Named::nothing;
    } else if ((*member)->array_length && i + 1 < trace.size() &&
               !std::holds_alternative<std::uint64_t>(trace[i + 1].step)) {
      return Named::nothing;
    } else if (const auto* const* owner = std::get_if<const Pass2Member*>(&trace[i - 1].node);
               !unchosen && i > 1 && data::entry_is_union(**owner)) {
      unchosen = !chosen_by_selector(c2, pool, **owner, trace[i].step);
    }
  }
  // The pool keys only value instances. A pool path must therefore end with a key step on a simple
  // or enum member, so a trailing element index or a composite is refused.
  if (naming == Naming::value) {
    const auto* const* last = std::get_if<const Pass2Member*>(&trace.back().node);
    if (last == nullptr || !std::holds_alternative<Key>(trace.back().step) ||
        !(data::entry_is_simple(**last) || data::entry_is_enum(**last))) {
      return Named::nothing;
    }
  }
  return unchosen ? Named::unchosen : Named::instance;
}

// The paths that name nothing, sorted; each path under a union member that its selector does
// not choose is logged, since what it holds is left out of the blocks.
std::vector<std::string> stray_paths(const Pass2Configuration& c2, const ExternalPool& pool,
                                     const std::vector<EmbeddedPath>& paths, Naming naming,
                                     const std::unordered_set<Uuid>& settings,
                                     const std::unordered_set<Uuid>& others) {
  std::vector<std::string> out;
  std::vector<std::string> left_out;
  for (const auto& path : paths) {
    const Uuid* root = first_uuid(path);
    // Paths under composites of the other project data are passed over, unless their UUID is also
    // a settings composite here.
    if (root != nullptr && others.contains(*root) && !settings.contains(*root)) continue;
    // A path with no UUID root, or whose root is no settings composite, names nothing without
    // being traced.
    const Named named = root != nullptr && settings.contains(*root) ? names_instance(c2, pool, path, naming)
                                                                     : Named::nothing;
    if (named == Named::nothing) out.push_back(v3::to_string(path));
    if (named == Named::unchosen) left_out.push_back(v3::to_string(path));
  }
  // Sorting gives the warnings and the error message one order, whatever the order of the input
  // paths.
  std::sort(left_out.begin(), left_out.end());
  for (const auto& p : left_out) {
    if (naming == Naming::value) {
      logger().warning("The value at {} is left out: its union's selector chooses another member.", p);
    } else {
      logger().warning("The masked path {} is left out: its union's selector chooses another member.", p);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void check_paths(const Pass2Configuration& c2, const std::vector<data::InterfaceComposite>& composites,
                 const ExternalPool& pool, const std::vector<EmbeddedPath>& masked,
                 const std::vector<Uuid>& other_composites) {
  // Only UUIDs of settings composites count as roots, so paths into composites of other interfaces
  // are reported as strays.
  std::unordered_set<Uuid> settings;
  for (const auto& ic : composites) {
    if (is_settings_composite(*ic.composite)) settings.insert(ic.uuid);
  }
  const std::unordered_set<Uuid> others(other_composites.begin(), other_composites.end());
  std::vector<EmbeddedPath> keys;
  keys.reserve(pool.size());
  for (const auto& [path, values] : pool) keys.push_back(path);
  const auto values = stray_paths(c2, pool, keys, Naming::value, settings, others);
  const auto kept = stray_paths(c2, pool, masked, Naming::node, settings, others);
  // Paths left out under an unchosen union member only warn; only paths that name nothing raise.
  if (values.empty() && kept.empty()) return;
  std::string message = "The settings name what the project data does not hold:";
  if (!values.empty()) message += fmt::format(" values at {};", fmt::join(values, ", "));
  if (!kept.empty()) message += fmt::format(" masked paths {};", fmt::join(kept, ", "));
  // At least one part was appended and each part ends in ';', so this turns the final ';' into a
  // full stop.
  message.back() = '.';
  throw DataReferenceError(message);
}

// ---------------------------------------------------------------------------------------------
// Masks

struct MaskWalk {
  const Pass2Configuration& c2;
  const ExternalPool& pool;
  const PathSet& masked;
  // The mask built so far, appended in the encoder's byte order. A byte is 0x00 where the device's
  // bits are kept and 0xFF where the block's bytes are written.
  Bytes out;

  // ancestor is true when a path above is masked, which masks every member below it.
  void members(const EmbeddedPath& base, const std::vector<AnnotatedMember>& notes, bool ancestor) {
    for (const auto& note : notes) member(extended(base, note.key), note.member, note.key.is_internal(), ancestor);
  }

  // A member at its path: one mask per element of an array, else one.
  void member(const EmbeddedPath& path, const Pass2Member& m, bool internal, bool ancestor) {
    // Masking an array member's path masks all of its elements; masking one element's path masks
    // only that element.
    const bool here = ancestor || masked.contains(path);
    if (!m.array_length) {
      entry(path, m, internal, here);
      return;
    }
    const std::uint64_t n = data::array_multiplier(c2, m.array_length);
    for (std::uint64_t i = 0; i < n; ++i) {
      const EmbeddedPath element = extended(path, UnfoldedStep(i));
      entry(element, m, internal, here || masked.contains(element));
    }
  }

  void entry(const EmbeddedPath& path, const Pass2Member& m, bool internal, bool here) {
    if (data::entry_is_simple(m) || data::entry_is_enum(m)) {
      // Internal members are written even under a masked path, so their bytes stay 0xFF.
      leaf(path, m, here && !internal);
    } else if (data::entry_is_composite(m)) {
      const auto* c = std::get<const Pass2CompositeType*>(data::member_referent(c2, m));
      const std::size_t start = out.size();
      members(path, data::annotate_composite_byte_limits(c2, *c), here);
      // Bytes of the composite's footprint beyond its members are written from the block, so fill
      // marks them 0xFF.
      fill(start, data::measure_entry_footprint(c2, *c));
    } else if (data::entry_is_union(m)) {
      const auto* u = std::get<const data::Pass2UnionType*>(data::member_referent(c2, m));
      // Only the member that the selector chooses with the pool's values is walked, as the encoder
      // writes only that member. Its key joins the path so that masked paths through it match.
      const auto [key, selected] = data::select_from_union(c2, &pool, m);
      const std::size_t start = out.size();
      member(extended(path, Key(key)), *selected, internal, here);
      fill(start, data::measure_entry_footprint(c2, *u));
    } else {
      throw DataTypeError(fmt::format("Unable to mask {}.", data::describe_member(m)));
    }
  }

  void leaf(const EmbeddedPath& path, const Pass2Member& m, bool kept) {
    const std::uint64_t size = data::measure_entry_footprint(c2, m);
    const std::size_t start = out.size();
    // A kept leaf is 0x00 throughout. A written leaf starts as 0xFF, and single bits of a bitfield
    // may then be cleared.
    out.insert(out.end(), size, kept ? std::uint8_t{0x00} : std::uint8_t{0xFF});
    // A kept leaf already keeps every bit, and only bitfields have bits that can be masked one by
    // one.
    if (kept || !data::entry_is_bitfield(m)) return;
    const auto* bitfield = std::get<const data::V3BitField*>(data::member_referent(c2, m));
    for (const auto& [uuid, variant] : bitfield->variants) {
      // A variant is masked only when its own path, the field's path plus the variant's key, is
      // listed.
      if (!masked.contains(extended(path, Key(uuid)))) continue;
      const auto position = variant.value.as_uint64();
      // The bit position must be a whole number below the leaf's size in bits; for example, below
      // 16 for a 2-byte field.
      if (!position || *position >= size * 8) {
        throw DataInputError(fmt::format("Bit {} lies outside the {} bytes of {}.", variant.value.to_string(), size,
                                         data::describe_member(m)));
      }
      // Clears one mask bit, counting from bit 0 of the leaf's first byte. For example, position
      // 10 clears bit 2 of the second byte, turning 0xFF into 0xFB.
      out[start + *position / 8] &= static_cast<std::uint8_t>(~(1u << (*position % 8)));
    }
  }

  // 0xFF up to the entry footprint of a complex type.
  void fill(std::size_t start, std::uint64_t footprint) {
    const std::uint64_t used = out.size() - start;
    // When the members already fill the footprint or go past it, nothing is added.
    if (used < footprint) out.insert(out.end(), footprint - used, std::uint8_t{0xFF});
  }
};

Bytes make_mask(const Pass2Configuration& c2, const Uuid& uuid, const Pass2CompositeType& capsule,
                const ExternalPool& pool, const PathSet& masked) {
  MaskWalk walk{c2, pool, masked, {}};
  const EmbeddedPath root{Key(uuid)};
  // The root path itself may be listed, which masks the whole composite.
  walk.members(root, data::annotate_composite_byte_limits(c2, capsule), masked.contains(root));
  return std::move(walk.out);
}

// ---------------------------------------------------------------------------------------------
// Blocks

const Key& closing_key(const Uuid& uuid, const Pass2CompositeType& capsule) {
  // The closing CRC's path is the capsule's last member key, which must be an UnsafeChecksumKey.
  if (capsule.members.empty() || !capsule.members.at_position(capsule.members.size() - 1).first.is<v3::UnsafeChecksumKey>()) {
    throw DataInputError(fmt::format(
        "Composite {} has no closing CRC: the project data was not padded with its capsules.", uuid.str()));
  }
  return capsule.members.at_position(capsule.members.size() - 1).first;
}

// The masked paths, and the composites that any of them begins with.
struct Masked {
  PathSet paths;
  std::unordered_set<Uuid> roots;
  // paths gives the walk hash lookups. roots lets make_block skip the mask walk for composites
  // that no masked path begins with.
  explicit Masked(const std::vector<EmbeddedPath>& masked) : paths(masked.begin(), masked.end()) {
    for (const auto& p : masked) {
      if (const Uuid* root = first_uuid(p)) roots.insert(*root);
    }
  }
};

Block make_block(const Pass2Configuration& c2, std::int64_t index, const Uuid& uuid, const Pass2CompositeType& capsule,
                 ExternalPool& pool, const Masked& masked) {
  const EmbeddedPath closing{Key(uuid), closing_key(uuid, capsule)};
  // The first encoding uses whatever value the pool or capsule has for the closing CRC. Only its
  // bytes before the last two are used.
  const Bytes first = data::encode_interface_composite(c2, uuid, capsule, &pool);
  if (first.size() < 2) throw DataInputError(fmt::format("Composite {} is too short for its CRC.", uuid.str()));
  // The CRC covers every byte but the last two, which the code treats as the place of the closing
  // CRC.
  const std::uint16_t crc = util::calculate_crc(ByteView(first.data(), first.size() - 2));
  // The CRC replaces any pool value at the closing path for the second encoding and is erased
  // afterwards. The working pool therefore carries no block's CRC into the next encoding.
  pool.insert_or_assign(closing, std::vector<util::Number>{util::Number(static_cast<unsigned long long>(crc))});
  Bytes bytes = data::encode_interface_composite(c2, uuid, capsule, &pool);
  pool.erase(closing);

  Bytes mask;
  if (masked.roots.contains(uuid)) {
    mask = make_mask(c2, uuid, capsule, pool, masked.paths);
    // The mask must match the data byte for byte, as Block::merge_with combines them position by
    // position.
    if (mask.size() != bytes.size()) {
      throw DataInputError(fmt::format("The mask of composite {} has {} bytes for {} bytes of data.", uuid.str(),
                                       mask.size(), bytes.size()));
    }
  }
  // A composite that no masked path begins with gets an empty mask, so its block is written whole.
  return Block(index, std::move(bytes), uuid, std::move(mask), capsule.safe);
}

}  // namespace

std::vector<InterfaceBlockList> pool_to_blocklists(const Pass2Configuration& c2, const ExternalPool& pool,
                                                   const std::vector<EmbeddedPath>& masked,
                                                   const std::vector<Uuid>& others) {
  // These checks, and check_paths, run over all composites before any block is made, so a failure
  // leaves no partial lists.
  if (!c2.padded) throw DataInputError("Settings blocks are made from padded project data only.");
  const auto composites = data::find_interface_composites(c2);
  for (const auto& ic : composites) {
    if (!is_settings_composite(*ic.composite)) continue;
    if (ic.composite->array_length) {
      throw DataInputError(fmt::format(
          "Settings composite {} is an array: the blocks of its elements have no place on the device.",
          ic.uuid.str()));
    }
    if (!ic.composite->type_number) {
      throw DataInputError(fmt::format(
          "Settings composite {} has no type number: its block cannot be placed among the others.", ic.uuid.str()));
    }
  }
  check_paths(c2, composites, pool, masked, others);

  // One working copy of the pool, which carries each block's closing CRC while it is encoded.
  ExternalPool working = pool;
  const Masked kept(masked);
  std::vector<InterfaceBlockList> out;
  for (const InterfaceID interface : SETTINGS_INTERFACES) {
    std::vector<const data::InterfaceComposite*> chosen;
    for (const auto& ic : composites) {
      if (ic.interface == interface) chosen.push_back(&ic);
    }
    if (chosen.empty()) continue;
    // stable_sort keeps composites with equal type numbers in the order that
    // find_interface_composites gave. Each type_number was checked present above, so dereferencing
    // it is valid.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto* a, const auto* b) {
      return *a->composite->type_number < *b->composite->type_number;
    });
    BlockList blocks;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      // The index is the position after sorting, not the type number: type numbers 3, 7 and 9 give
      // blocks 0, 1 and 2.
      blocks.push_back(make_block(c2, static_cast<std::int64_t>(i), chosen[i]->uuid, *chosen[i]->composite, working,
                                  kept));
    }
    out.emplace_back(interface, std::move(blocks));
  }
  return out;
}

}  // namespace revoziz::devset
