// Memory views: the interface a view reads, and the absolute addresses and chunks that its
// paths cover in the interface's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "revoziz/fw/data/layout.hpp"
#include "revoziz/pd/meta/ids.hpp"

namespace revoziz::fw::data {

// One member on a view's path at its absolute address.
class AddressableMember {
 public:
  AddressableMember(std::size_t ordinal, std::uint64_t cumulative_offset, AnnotatedMember annotation)
      : ordinal_(ordinal), cumulative_offset_(cumulative_offset), annotation_(std::move(annotation)) {}

  std::size_t ordinal() const noexcept { return ordinal_; }
  std::uint64_t cumulative_offset() const noexcept { return cumulative_offset_; }
  const AnnotatedMember& annotation() const noexcept { return annotation_; }

  // The chunks from the one holding the first byte to the one holding the end offset; the end
  // is exclusive, so a member ending on a chunk boundary names the next chunk too. A chunk size
  // of 0 is builtin::ValueError.
  std::set<std::uint64_t> get_chunks(std::uint64_t chunk_size = 1) const;

 private:
  std::size_t ordinal_;
  std::uint64_t cumulative_offset_;
  AnnotatedMember annotation_;
};

// The interface of the composite at the first step of each path; a view without paths, or a
// path that starts at no interface composite, is a DataInputError.
std::vector<pd::meta::InterfaceID> get_interfaces_of_view(const Pass2Configuration& c2,
                                                          const V3MemoryView& view);
pd::meta::InterfaceID get_interface_of_view(const Pass2Configuration& c2, const V3MemoryView& view);

// The members along one path of the view, at absolute addresses from the interface's memory
// offset within the interface's top composite.
std::vector<AddressableMember> note_addresses(const Pass2Configuration& c2, const V3MemoryView& view,
                                              const std::vector<Uuid>& path);
// Every chunk that a member on any path of the view covers.
std::set<std::uint64_t> addresses_of_view(const Pass2Configuration& c2, const V3MemoryView& view,
                                          std::uint64_t chunk_size = 1);

}  // namespace revoziz::fw::data
