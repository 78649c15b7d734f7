/*
 * Locates element `index` of an array of `type` laid over a base node, first as a node in the
 * tree, else as a byte place inside the base node. get_node searches the base node's subtree
 * through find_node_in_space and stores every answer, misses included, in cache_. place turns the
 * index into an offset, a byte count and a bit or nibble position, and rejects anything past the
 * base node's size. get_value and get_data try the node first and fall back to the base node's
 * bytes at that place. get_memory_space maps the place to an absolute address in the block's
 * interface, and every method gives none without a base node or for a negative index.
 */
#include "revoziz/datamodel/node_finder.hpp"

#include <limits>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::datamodel {

namespace {

// The logger is looked up on first use and kept in a function-local static.
util::logging::Logger& logger() {
  static auto& l = util::logging::module_logger("revoziz.datamodel");
  return l;
}

// Nibbles (u4, i4) sit two to a byte and have no node of their own: get_node refuses them, and
// place gives them a byte and a position.
bool is_nibble(const Type& type) { return type == u4 || type == i4; }

// The byte width of a whole-byte value: the size asked for, else the type's; none for 0.
std::optional<std::size_t> width(const Type& type, std::optional<std::size_t> size) {
  // A size of 0 counts as not given, so width(t, 0) yields t's own size when that is nonzero, and
  // none for a type with no fixed size.
  if (size && *size != 0) return size;
  if (type.size() && *type.size() != 0) return type.size();
  return std::nullopt;
}

// n x index, none when it overflows.
std::optional<std::size_t> times(std::size_t n, std::int64_t index) {
  const auto i = static_cast<std::uint64_t>(index);
  // The overflow is checked before multiplying: with n = 4 the index may be at most SIZE_MAX / 4.
  // Callers pass only a nonzero width from width() and have already rejected negative indexes, so
  // the division and the cast are sound.
  if (i > std::numeric_limits<std::size_t>::max() / n) return std::nullopt;
  return n * static_cast<std::size_t>(i);
}

Bytes inverted_bytes(Bytes data) {
  // Every bit of each byte flips, so 0x0F becomes 0xF0; the copy taken by value is changed and
  // returned.
  for (auto& b : data) b ^= 0xFF;
  return data;
}

}  // namespace

MemoryNode* NodeFinder::get_node(const Type& type, std::int64_t index,
                                 std::optional<std::size_t> size) const {
  if (base_ == nullptr || index < 0 || is_nibble(type)) return nullptr;
  // A bit is found by byte and bit position, not by width, so its key carries width 0.
  const auto n = type == bit ? std::optional<std::size_t>() : width(type, size);
  // The key holds the Type object's address, so equal types at different addresses are cached
  // separately.
  const auto key = std::make_tuple(&type, index, n.value_or(0));
  // A cached nullptr is also a hit, so a known miss is never searched again.
  if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
  MemoryNode* found = nullptr;
  if (type == bit) {
    // Bit index 19 is sought in byte 2 at bit 3.
    found = base_->find_node_in_space(static_cast<std::size_t>(index / 8), type,
                                      static_cast<int>(index % 8));
  } else if (n) {
    // A 4-byte type at index 3 is sought at offset 12, and the width must match too; an
    // overflowing offset leaves found null.
    if (const auto at = times(*n, index)) found = base_->find_node_in_space(*at, type, 0, n);
  }
  cache_.emplace(key, found);
  return found;
}

std::optional<NodeFinder::Place> NodeFinder::place(const Type& type, std::int64_t index,
                                                   std::optional<std::size_t> size) const {
  if (base_ == nullptr || index < 0) return std::nullopt;
  // A base node of unknown size counts as size 0, so every place then falls outside it.
  const std::size_t extent = base_->size().value_or(0);
  Place p{};
  if (type == bit || is_nibble(type)) {
    const std::int64_t per_byte = type == bit ? 8 : 2;
    // Bit index 19 gives offset 2, length 1, position 3; nibble index 5 gives offset 2, position 1
    // (odd, which get_data reads as the high nibble).
    p = Place{static_cast<std::size_t>(index / per_byte), 1, static_cast<int>(index % per_byte)};
  } else {
    const auto n = width(type, size);
    if (!n) return std::nullopt;
    const auto at = times(*n, index);
    if (!at) return std::nullopt;
    p = Place{*at, *n, 0};
  }
  // Two comparisons avoid computing offset + length: with extent 8, offset 6 and length 4 fail
  // because 4 > 8 - 6.
  if (p.offset > extent || p.length > extent - p.offset) return std::nullopt;
  return p;
}

std::optional<Value> NodeFinder::get_value(const Type& type, std::int64_t index,
                                           std::optional<std::size_t> size, bool inverted) const {
  Value v;
  // A node found in the tree wins over reading raw bytes.
  if (const MemoryNode* node = get_node(type, index, size)) {
    // A leaf given bit children by its bit definition still holds one value of its type.
    if (node->is_leaf() || !node->type().size()) v = node->value();
    else v = node->type().unpack(node->data());
  } else {
    const auto p = place(type, index, size);
    if (!p) return std::nullopt;
    const Bytes data = base_->data();
    // Bits and nibbles are unpacked from their one byte and position; other types from exactly
    // length bytes at the offset.
    if (type == bit || is_nibble(type)) v = type.unpack(data[p->offset], p->position);
    else v = type.unpack(ByteView(data).subspan(p->offset, p->length));
  }
  // Inversion uses the requested type, not the found node's type.
  if (inverted) v = type.invert_value(v);
  return v;
}

std::optional<Value> NodeFinder::get_data(const Type& type, std::int64_t index,
                                          std::optional<std::size_t> size, bool inverted) const {
  if (const MemoryNode* node = get_node(type, index, size)) {
    Bytes d = node->data();
    if (!inverted) return Value(std::move(d));
    // For a bit node only the lowest bit of each byte flips, so 0x01 becomes 0x00 rather than
    // 0xFE.
    if (type == bit) {
      for (auto& b : d) b ^= 1;
      return Value(std::move(d));
    }
    return Value(inverted_bytes(std::move(d)));
  }
  const auto p = place(type, index, size);
  if (!p) return std::nullopt;
  const Bytes data = base_->data();
  const std::uint8_t byte = data[p->offset];
  if (type == bit || is_nibble(type)) {
    // For byte 0xA5, bit position 2 gives (0xA5 >> 2) & 1 = 1; a nibble at an odd position gives
    // 0xA, at an even one 0x5.
    const unsigned raw = type == bit ? (byte >> p->position) & 1u
                                     : (p->position % 2 ? byte >> 4 : byte & 0x0Fu);
    Value v = std::int64_t{raw};
    return inverted ? type.invert_value(v) : v;
  }
  // The copy holds exactly length bytes starting at offset.
  Bytes slice(data.begin() + static_cast<std::ptrdiff_t>(p->offset),
              data.begin() + static_cast<std::ptrdiff_t>(p->offset + p->length));
  return Value(inverted ? inverted_bytes(std::move(slice)) : std::move(slice));
}

std::optional<fw::MemorySpace> NodeFinder::get_memory_space(const Type& type, std::int64_t index,
                                                            std::optional<std::size_t> size) const {
  const auto p = place(type, index, size);
  if (!p) return std::nullopt;
  const std::string& block_name = base_->block().name();
  const auto* interface = pd::meta::TRADITIONAL_TO_IFID.find(block_name);
  if (interface == nullptr) {
    logger().error("Unknown block name: \u201c{}\u201d.", block_name);
    throw builtin::KeyError(block_name);
  }
  // The address is the base node's address plus the place's offset: a base at 0x100 with offset 12
  // gives 0x10C.
  return fw::MemorySpace{*interface, base_->addr() + p->offset, p->length};
}

}  // namespace revoziz::datamodel
