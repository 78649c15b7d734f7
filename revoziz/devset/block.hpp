// Settings blocks as handed to the bus session, and the outcome of writing one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/uuid.hpp"

namespace revoziz::devset {

class Block {
 public:
  // The mask may be empty or at most as long as the data; a longer one is a value error.
  Block(std::int64_t index, Bytes data, std::optional<util::Uuid> key = std::nullopt,
        Bytes mask = {}, bool safe = false);

  // The block's index on the device's settings interface.
  std::int64_t index() const noexcept { return index_; }
  // The whole block as it is to be written, checksum fields included.
  const Bytes& data() const noexcept { return data_; }
  // The UUID of the composite type the block holds: present on version-3 blocks, absent on
  // legacy ones; it decides which checksum layout a masked write renews.
  const std::optional<util::Uuid>& key() const noexcept { return key_; }
  const Bytes& mask() const noexcept { return mask_; }
  // The block holds safety content and carries a safety checksum.
  bool safe() const noexcept { return safe_; }

  // An empty mask or one of all 0xFF writes the data as it is.
  bool writes_whole() const noexcept;
  // A mask of all 0x00 skips the block.
  bool is_skipped() const noexcept;
  // The bytes a masked write sends before its checksums are renewed: within the mask, bit 1
  // takes the block's bit and bit 0 keeps the device's; beyond the mask the device's bytes
  // stay. `device` is the block as read from the device and must be as long as the data.
  Bytes merge_with(ByteView device) const;

  friend bool operator==(const Block&, const Block&) = default;

 private:
  std::int64_t index_;
  Bytes data_;
  std::optional<util::Uuid> key_;
  Bytes mask_;
  bool safe_;
};

using BlockList = std::vector<Block>;

// The outcome of writing one block.
struct Write {
  Block block;
  // The bytes actually sent: the block's data, or the merged and re-checksummed bytes of a
  // masked write; empty when a fully masked block was skipped.
  Bytes data;
  // The firmware's status code; 0 is success, and a skipped block reports 0.
  std::int64_t result = 0;

  // The outcome of a block that is skipped without any bus traffic.
  static Write skipped(Block block) { return Write{std::move(block), {}, 0}; }

  friend bool operator==(const Write&, const Write&) = default;
};

}  // namespace revoziz::devset
