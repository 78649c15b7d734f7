// Data layers: further block-sized buffers beside a block's data (layer 0), which nodes read
// and write at their own ranges, as they do the data.
#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "revoziz/datamodel/tree.hpp"
#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {

namespace {
// The source may be a view of the target itself (a layer copied onto itself, a block's own
// buffer written back), so the copy allows overlap.
void copy_into(std::span<std::uint8_t> target, ByteView source) {
  // An empty source is skipped because its data pointer may be null, and memmove must not receive
  // a null pointer even for zero bytes.
  if (!source.empty()) std::memmove(target.data(), source.data(), source.size());
}
}  // namespace

// ----------------------------------------------------------------------------- BlockNode

bool BlockNode::has_layer(std::size_t layer) const noexcept {
  // Layer 0 always exists; layer k lives in slot k - 1, and a removed slot holds an empty
  // optional. With layers_ {bytes, empty}, layer 1 exists while layers 2 and 3 do not. The
  // short-circuit keeps layer - 1 from wrapping when layer is 0.
  return layer == 0 || (layer - 1 < layers_.size() && layers_[layer - 1].has_value());
}

ByteView BlockNode::layer(std::size_t layer) const {
  if (!has_layer(layer))
    throw builtin::IndexError(fmt::format("Block {} has no data layer {}.", name(), layer));
  return layer == 0 ? ByteView(data_) : ByteView(*layers_[layer - 1]);
}

// Reuses the const lookup so both overloads share one check; the view points into data_ or a layer
// held by this block.
std::span<std::uint8_t> BlockNode::layer(std::size_t layer) {
  const ByteView view = std::as_const(*this).layer(layer);
  return {const_cast<std::uint8_t*>(view.data()), view.size()};
}

// Reuses the first removed slot before appending one. With layers_ {A, empty, C}, slot 1 is
// refilled and 2 is returned. A new layer is zero-filled to the block's size, or is empty when the
// block has no size.
std::size_t BlockNode::add_layer() {
  std::size_t slot = 0;
  while (slot < layers_.size() && layers_[slot].has_value()) ++slot;
  if (slot == layers_.size()) layers_.emplace_back();
  layers_[slot] = Bytes(size().value_or(0), 0);
  return slot + 1;
}

void BlockNode::remove_layer(std::size_t layer) {
  if (layer == 0)
    throw builtin::ValueError(fmt::format("Layer 0 is the data of block {} and stays.", name()));
  (void)this->layer(layer);
  // The slot stays in place, so the indexes of the other layers do not shift, and add_layer can
  // reuse it.
  layers_[layer - 1].reset();
}

void BlockNode::copy_layer(std::size_t from, std::size_t to) {
  // Both layers are looked up before the lengths are compared, so a missing layer raises
  // IndexError first.
  const ByteView source = std::as_const(*this).layer(from);
  const std::span<std::uint8_t> target = layer(to);
  // Callers may resize the live buffer; a layer is never written past its end.
  if (source.size() != target.size())
    throw builtin::ValueError(fmt::format("Data layers {} and {} of block {} differ in length.",
                                          from, to, name()));
  copy_into(target, source);
}

void BlockNode::set_data_from_index(std::size_t layer, ByteView data) {
  const std::span<std::uint8_t> target = this->layer(layer);
  check_length(data.size());
  // The data must fill the layer exactly; a shorter or longer buffer raises ValueError before
  // anything is copied.
  if (data.size() != target.size()) throw builtin::ValueError("Length != layer length");
  copy_into(target, data);
}

// ---------------------------------------------------------------------------- MemoryNode

Bytes MemoryNode::get_data_from_index(std::size_t layer) const {
  // The layer buffer takes the place of the block's data, so the node reads its own range from it.
  return get_data(std::as_const(block()).layer(layer));
}

void MemoryNode::set_data_from_index(ByteView data, std::size_t layer) {
  set_data(block().layer(layer), data);
}

Value MemoryNode::get_value_from_index(std::size_t layer) const {
  return get_value(std::as_const(block()).layer(layer));
}

void MemoryNode::set_value_from_index(const Value& value, std::size_t layer) {
  set_value(block().layer(layer), value);
}

// ---------------------------------------------------------------------------- MemoryTree

namespace {

// The index that add_layer will give.
std::size_t next_layer(const BlockNode& block) {
  // Counts up from 1, because layer 0 is the data, and stops at the first index without a layer,
  // bounded by layer_count().
  std::size_t i = 1;
  while (i < block.layer_count() && block.has_layer(i)) ++i;
  return i;
}

// Raises IndexError for a missing layer, then requires the data to match the block's buffer
// length.
void check_block_data(const BlockNode& block, std::size_t layer, ByteView data) {
  (void)block.layer(layer);
  if (data.size() != block.buffer().size()) throw builtin::ValueError("Length != node length");
}

}  // namespace

std::size_t MemoryTree::add_data_layer() {
  const auto all = blocks();
  if (all.empty()) throw builtin::IndexError("The tree has no blocks.");
  // Callers address a layer by one index in every block, so the blocks must agree on it.
  const std::size_t index = next_layer(*all.front());
  for (const BlockNode* b : all)
    if (next_layer(*b) != index)
      throw builtin::ValueError(
          fmt::format("Block {} would add data layer {}, not {}.", b->name(), next_layer(*b), index));
  for (BlockNode* b : all) (void)b->add_layer();
  return index;
}

void MemoryTree::set_data_from_mapping(std::size_t layer, const std::map<std::size_t, Bytes>& data) {
  const auto all = blocks();
  // Keys are positions in the order that blocks() returns. Every entry is checked before the first
  // write.
  for (const auto& [position, bytes] : data) {
    if (position >= all.size())
      throw builtin::IndexError(fmt::format("The tree has no block at position {}.", position));
    check_block_data(*all[position], layer, bytes);
  }
  for (const auto& [position, bytes] : data) all[position]->set_data_from_index(layer, bytes);
}

void MemoryTree::set_data_from_list(std::size_t layer, const std::vector<Bytes>& data) {
  const auto all = blocks();
  // Surplus entries or surplus blocks are ignored: with 3 blocks and 5 entries, only the first 3
  // entries are used.
  const std::size_t n = std::min(all.size(), data.size());
  for (std::size_t i = 0; i < n; ++i) check_block_data(*all[i], layer, data[i]);
  for (std::size_t i = 0; i < n; ++i) all[i]->set_data_from_index(layer, data[i]);
}

void MemoryTree::remove_data_layer(std::size_t layer) {
  const auto all = blocks();
  if (layer == 0) throw builtin::ValueError("Layer 0 is the data of the blocks and stays.");
  // Every block must have the layer; a missing one raises IndexError before any block loses it.
  for (const BlockNode* b : all) (void)b->layer(layer);
  for (BlockNode* b : all) b->remove_layer(layer);
}

void MemoryTree::copy_layer(std::size_t from, std::size_t to) {
  const auto all = blocks();
  // Both layers must exist in every block before the first copy.
  for (const BlockNode* b : all) {
    (void)b->layer(from);
    (void)b->layer(to);
  }
  for (BlockNode* b : all) b->copy_layer(from, to);
}

}  // namespace revoziz::datamodel
