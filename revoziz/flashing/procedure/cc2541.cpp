#include "revoziz/flashing/procedure/cc2541.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::flashing::procedure {

namespace {

// The part of the image to write; refused when it cannot be written.
ByteView checked_part(Session& session, const Bytes& image) {
  const auto& mcu = prepare(session);
  if (!mcu.size_bl_total || !mcu.size_flash_total) {
    throw InvalidFormatError("The MCU catalogue lacks the CC2541's flash layout.");
  }
  const std::size_t bootloader = *mcu.size_bl_total;
  if (image.size() <= bootloader) {
    throw InvalidFormatError(fmt::format("The image of {} bytes holds nothing after its bootloader part of {} bytes.",
                                         image.size(), bootloader));
  }
  const ByteView part = ByteView(image).subspan(bootloader);
  // The address field counts 4-byte words in 16 bits.
  if (part.size() > *mcu.size_flash_total - bootloader || (part.size() - 1) / 4 > 0xFFFF) {
    throw InvalidFormatError(fmt::format("The image of {} bytes does not fit the CC2541's flash.", image.size()));
  }
  return part;
}

}  // namespace

void check_cc2541(Session& session, const Bytes& image, const WriteOptions&, CheckDepth) {
  checked_part(session, image);
}

void cc2541(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions&) {
  const ByteView part = checked_part(session, image);
  gen::nurvbus3c::SendOptions send;
  send.timeout = TIMEOUT;
  send.n_attempts = NUMBER_OF_ATTEMPTS;
  auto area = progress.open(StepType::BODY, static_cast<std::int64_t>(part.size()), 0);
  std::size_t offset = 0;
  for (const auto& packet : packets(part, CC2541_BLOCK)) {
    if (!is_empty_packet(packet)) {
      // The command takes exactly one block: a short last one is padded as erased flash reads.
      Bytes block(packet.begin(), packet.end());
      block.resize(CC2541_BLOCK, 0xFF);
      session.send.erase_and_write_flash_cc254x(static_cast<std::int64_t>(offset / 4), std::move(block), send);
    }
    offset += packet.size();
    (*area)(static_cast<std::int64_t>(packet.size()), static_cast<std::int64_t>(offset));
  }
}

}  // namespace revoziz::flashing::procedure
