// Finds the node, value, raw data and memory space of a (type, index) value inside one base
// node: the element `index` of an array of that type laid over the base node's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include "revoziz/datamodel/tree.hpp"
#include "revoziz/fw/memory_space.hpp"

namespace revoziz::datamodel {

class NodeFinder {
 public:
  explicit NodeFinder(MemoryNode* base = nullptr) : base_(base) {}

  MemoryNode* base_node() const noexcept { return base_; }

  // The node of that type at the value's place, or none; nibbles never have one. A size of 0
  // counts as none given. Cached: the tree's shape does not change under a finder.
  MemoryNode* get_node(const Type& type, std::int64_t index,
                       std::optional<std::size_t> size = std::nullopt) const;
  // The found node's value, else the value read from the base node's data; none when it does
  // not lie wholly inside the base node. Inversion applies the type's invert_value.
  std::optional<Value> get_value(const Type& type, std::int64_t index,
                                 std::optional<std::size_t> size = std::nullopt,
                                 bool inverted = false) const;
  // The found node's data, else the raw form: an integer for a bit (0 or 1) or a nibble, bytes
  // otherwise; inverted when asked (a bit flipped, a nibble XOR 15, each byte XOR 0xFF).
  std::optional<Value> get_data(const Type& type, std::int64_t index,
                                std::optional<std::size_t> size = std::nullopt,
                                bool inverted = false) const;
  // The memory space of the value in the interface of the base node's block ("Input" or
  // "Debug"); none outside the base node. KeyError (logged at ERROR) for any other block.
  std::optional<fw::MemorySpace> get_memory_space(const Type& type, std::int64_t index,
                                                  std::optional<std::size_t> size = std::nullopt) const;

 private:
  // Byte offset and byte count of the value within the base node, when it lies inside.
  struct Place {
    std::size_t offset;
    std::size_t length;  // 1 for bits and nibbles
    int position;        // bit index of a bit, odd flag of a nibble
  };
  std::optional<Place> place(const Type& type, std::int64_t index,
                             std::optional<std::size_t> size) const;

  MemoryNode* base_;
  mutable std::map<std::tuple<const Type*, std::int64_t, std::size_t>, MemoryNode*> cache_;
};

}  // namespace revoziz::datamodel
