// Memory layout of composites: footprints and alignments of members, types and unions, the
// offset plan of a composite, explicit padding members, and the byte range of every member.
//
// Firmware and every other tool of the format recreate padding by this same algorithm, so it is
// part of the data format and not the layout rule of any compiler. After padding, a member's
// offset is the sum of the footprints of the members before it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/fw/data/references.hpp"

namespace revoziz::fw::data {

inline constexpr std::string_view DEFAULT_PADDING_TEMPLATE = "padding";
// The largest footprint, array length and alignment accepted from project data: far above any
// block or memory map of a device, and low enough that padding and encoding stay small.
inline constexpr std::uint64_t MAX_FOOTPRINT = std::uint64_t{1} << 20;

// 1 without an array length, else the literal or the referenced constant's value; a negative or
// non-integer length is a DataInputError.
std::uint64_t array_multiplier(const Pass2Configuration& c2,
                               const std::optional<ArrayLength<RichReference>>& length);

// Sizes in bytes; a datatype of no known kind fails with DataTypeError "Cannot calculate entry
// footprint of {member}.". Sizes, array lengths and alignments above MAX_FOOTPRINT are a
// DataInputError.
std::uint64_t measure_entry_footprint(const Pass2Configuration& c2, const Pass2CompositeType& c);
std::uint64_t measure_entry_footprint(const Pass2Configuration& c2, const Pass2UnionType& u);
std::uint64_t measure_entry_footprint(const Pass2Configuration& c2, const Pass2Member& m);
// A composite as a whole counts once: its own array length is not included.
std::uint64_t measure_total_footprint(const Pass2Configuration& c2, const Pass2CompositeType& c);
std::uint64_t measure_total_footprint(const Pass2Configuration& c2, const Pass2Member& m);

std::uint64_t measure_member_alignment(const Pass2Configuration& c2, const Key& key,
                                       const Pass2Member& m);
// The largest member alignment; a type without members is a DataInputError.
std::uint64_t measure_alignment_size(const Pass2Configuration& c2, const Pass2CompositeType& c);
std::uint64_t measure_alignment_size(const Pass2Configuration& c2, const Pass2UnionType& u);

struct MemberPlan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Largest alignment of this member and those before it.
  std::uint64_t pitch = 1;
  // The smaller of size and alignment.
  std::uint64_t effective = 1;
  friend bool operator==(const MemberPlan&, const MemberPlan&) = default;
};
struct CompositePlan {
  std::vector<MemberPlan> members;  // in member order
  std::uint64_t pitch = 1;
};
CompositePlan plan_composite(const Pass2Configuration& c2, const Pass2CompositeType& c);

// A copy with padding members (u8 arrays of zeros) where the plan puts gaps, tail padding to the
// pitch, and the closing checksum moved last. The template names the padding members; "{}" in it
// stands for the 1-based number of the padding member within the composite.
Pass2CompositeType pad_composite(const Pass2Configuration& c2, const Pass2CompositeType& c,
                                 std::string_view name_template = DEFAULT_PADDING_TEMPLATE);

// Pads every composite in the order given (the dependency order by default), wrapping the
// composites of wear-levelled interfaces in their capsule first, and replaces them in c2 as it
// goes. A configuration is padded once: a second call fails with DataInputError. A wear
// composite larger than SETTINGSBLOCK_MAX fails with DataInputError "Block too large.". A word
// size other than 1, 2, 4 or 8 fails with DataInputError before anything is padded; the
// measures refuse it as well.
Pass2Configuration& pad_composites(Pass2Configuration& c2,
                                   const std::optional<std::vector<Uuid>>& order = std::nullopt,
                                   std::string_view name_template = DEFAULT_PADDING_TEMPLATE);

struct PadOptions {
  std::optional<std::vector<Uuid>> order;
  std::string name_template{DEFAULT_PADDING_TEMPLATE};
};
// A padded copy; c2 stays as it is.
Pass2Configuration pad_copy(const Pass2Configuration& c2, const PadOptions& options = {});

// The byte range of one member within its composite (contiguous) or union (not contiguous).
struct AnnotatedMember {
  bool contiguous = true;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  Key key;
  Pass2Member member;
};

std::vector<AnnotatedMember> annotate_composite_byte_limits(const Pass2Configuration& c2,
                                                            const Pass2CompositeType& c);
using KeyFilter = std::function<bool(const Key&)>;
std::vector<AnnotatedMember> annotate_union_byte_limits(const Pass2Configuration& c2,
                                                        const Pass2UnionType& u,
                                                        const KeyFilter& filter = {});
// By the kind of the entity; anything but a composite or union fails with DataTypeError "Not a
// complex type in firmware: {item}".
std::vector<AnnotatedMember> annotate_complex_byte_limits(const Pass2Configuration& c2,
                                                          const Entity& item);

// The referent of a member typed by a reference; empty for any other member.
Entity member_referent(const Pass2Configuration& c2, const Pass2Member& m);
// The member's name for messages: its name_base, else its datatype.
std::string describe_member(const Pass2Member& m);

}  // namespace revoziz::fw::data
