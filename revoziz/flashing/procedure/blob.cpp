/*
 * Writes an asset image to a display board's external flash through firmware commands. It first
 * checks the image's length and end address, then erases whole 4096-byte sectors from BLOB_START.
 * Next it sends 256-byte packets of a copy whose marker bytes are set to 0xFF, and verifies the
 * bytes after the marker. Only then does it write the marker itself. Each stage opens its own
 * progress area in that order. check_blob runs the same length and address refusal without a
 * command to the device.
 */
#include "revoziz/flashing/procedure/blob.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/le_reader.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::procedure {

namespace {

namespace nb = gen::nurvbus3c;

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.procedure.blob");
  return logger;
}

// Both prefixes end in a space because the warning in verify appends its advice directly.
constexpr std::string_view CRC_TIMED_OUT =
    "Timed out waiting for device to calculate checksum of written assets. This was probably caused by a bug in "
    "firmware. ";
constexpr std::string_view CRC_REFUSED = "Device is not able to calculate checksum of written assets. ";

nb::SendOptions with_timeout(double seconds) {
  nb::SendOptions options;
  options.timeout = seconds;
  return options;
}

// BLOB_START is 0, so an offset is its address; checked_blocks keeps the end within 32-bit
// addresses.
std::int64_t address_of(std::size_t offset) { return static_cast<std::int64_t>(BLOB_START + offset); }

// The library's CRC bytes are read little-endian to compare with the device's integer.
std::uint32_t gd_crc32(ByteView data) { return static_cast<std::uint32_t>(util::load_le(util::CRCGD::crc32(data))); }

// Reads the written image back packet by packet, for a board that computes no CRC.
void read_back(Incrementer& area, Session& session, ByteView written) {
  log().info("Falling back to checking block by block.");
  std::size_t offset = 0;
  // Reads from offset 0, so the blanked marker bytes, 0xFF in `written`, are compared too.
  for (const auto& packet : packets(written, BLOB_PACKET)) {
    const auto reply = session.send.zv_tx_mb_db_ext_flash_read(address_of(offset),
                                                               static_cast<std::int64_t>(packet.size()));
    const auto& data = reply->data();
    // A short reply raises GotBadReply, while differing bytes raise CRCError.
    if (data.size() != packet.size()) {
      throw GotBadReply(fmt::format("Read {} of {} asset bytes at 0x{:08X}.", data.size(), packet.size(),
                                    BLOB_START + offset));
    }
    if (!std::equal(packet.begin(), packet.end(), data.begin())) {
      log().debug("The asset packet at 0x{:08X} reads back otherwise than written.", BLOB_START + offset);
      throw CRCError("Asset verification failed.");
    }
    offset += packet.size();
    area(static_cast<std::int64_t>(packet.size()), static_cast<std::int64_t>(offset));
  }
}

// Checks everything after the marker: by the board's CRC, or by reading back when the board
// does not answer the CRC command or refuses it.
void verify(AreaProgress& progress, Session& session, ByteView written) {
  // checked_blocks guarantees the image is at least as long as the marker, so this cannot
  // underflow. A 7-byte image leaves 0 to check.
  const std::size_t checked = written.size() - BLOB_MARKER.size();
  if (checked == 0) {
    log().debug("The asset image holds nothing after its marker to check.");
    return;
  }
  auto area = progress.open(StepType::VERIFY, static_cast<std::int64_t>(checked), 0);
  std::string_view prefix;
  try {
    // The device and the file CRC cover the same span: from the end of the marker, `checked` bytes
    // long.
    const auto reply = session.send.zv_tx_mb_db_ext_flash_calc_crc32(
        address_of(BLOB_MARKER.size()), static_cast<std::int64_t>(checked), with_timeout(BLOB_CRC_TIMEOUT));
    const std::uint32_t file_crc = gd_crc32(written.subspan(BLOB_MARKER.size()));
    const auto device_crc = static_cast<std::uint32_t>(reply->crc32());
    if (device_crc != file_crc) {
      log().warning("Asset checksum {:#x} is not {:#x}.", file_crc, device_crc);
      // CRCError is not caught below, so a wrong checksum never falls back to reading back.
      throw CRCError("Asset write failed: Bad checksum.");
    }
    (*area)(static_cast<std::int64_t>(checked), static_cast<std::int64_t>(checked));
    return;
  } catch (const GotNoReply&) {
    prefix = CRC_TIMED_OUT;
  } catch (const GotNOK&) {
    prefix = CRC_REFUSED;
  }
  log().warning("{}Please ensure you are running the latest firmware version.", prefix);
  read_back(*area, session, written);
}

// The erase blocks that hold the image; refused when it cannot be written.
std::uint64_t checked_blocks(const Bytes& image) {
  // The check covers the image after its marker: an image shorter than the marker leaves a
  // negative length to check.
  if (image.size() < BLOB_MARKER.size()) {
    throw InvalidFormatError(fmt::format("The asset image of {} bytes is shorter than its {}-byte marker.",
                                         image.size(), BLOB_MARKER.size()));
  }
  // Rounds up to whole sectors. For example, a 5000-byte image takes (5000 + 4095) / 4096 = 2
  // blocks, so 8192 bytes are erased.
  const std::uint64_t blocks = (image.size() + BLOB_ERASE_BLOCK - 1) / BLOB_ERASE_BLOCK;
  if (BLOB_START + blocks * BLOB_ERASE_BLOCK > std::numeric_limits<std::uint32_t>::max()) {
    throw InvalidFormatError(
        fmt::format("The asset image of {} bytes does not fit the external flash's addresses.", image.size()));
  }
  return blocks;
}

}  // namespace

// The session, options and depth are ignored; only the image is checked.
void check_blob(Session&, const Bytes& image, const WriteOptions&, CheckDepth) { checked_blocks(image); }

void blob(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions&) {
  // Runs before any erase, so a refused image leaves the flash untouched.
  const std::uint64_t blocks = checked_blocks(image);
  const auto send = with_timeout(TIMEOUT);
  {
    auto area = progress.open(StepType::ERASE, static_cast<std::int64_t>(blocks * BLOB_ERASE_BLOCK), BLOB_START);
    for (std::uint64_t block = 0; block < blocks; ++block) {
      session.send.zv_tx_mb_db_ext_flash_sector_erase(
          static_cast<std::int64_t>(BLOB_START + block * BLOB_ERASE_BLOCK), send);
      (*area)(BLOB_ERASE_BLOCK);
    }
  }
  // The image's own first bytes stand where the marker goes: it is written last.
  Bytes written = image;
  std::fill_n(written.begin(), BLOB_MARKER.size(), 0xFF);
  {
    auto area = progress.open(StepType::BODY, static_cast<std::int64_t>(written.size()), BLOB_START);
    std::size_t offset = 0;
    for (const auto& packet : packets(written, BLOB_PACKET)) {
      // Packets that is_empty_packet accepts are not sent, but the offset and progress still
      // advance past them.
      if (!is_empty_packet(packet)) {
        session.send.zv_tx_mb_db_ext_flash_write(address_of(offset), Bytes(packet.begin(), packet.end()), send);
      }
      offset += packet.size();
      (*area)(static_cast<std::int64_t>(packet.size()), static_cast<std::int64_t>(offset));
    }
  }
  // A failed check throws here, so the marker below is never written.
  verify(progress, session, written);
  auto area = progress.open(StepType::MAGIC, static_cast<std::int64_t>(BLOB_MARKER.size()), BLOB_START);
  // The marker's own 7 bytes go to address 0, over the bytes blanked earlier.
  session.send.zv_tx_mb_db_ext_flash_write(address_of(0), Bytes(BLOB_MARKER.begin(), BLOB_MARKER.end()), send);
  (*area)(static_cast<std::int64_t>(BLOB_MARKER.size()));
}

}  // namespace revoziz::flashing::procedure
