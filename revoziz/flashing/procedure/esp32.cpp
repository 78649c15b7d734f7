/*
 * Runs an ESP32 over-the-air update through the bus session. It first checks that the catalogue
 * gives a usable block size and that the image is neither empty nor too large for the size field.
 * It then sends BEGIN, every block at its byte offset, and END. It ends by throwing DeviceReboot
 * even on success.
 */
#include "revoziz/flashing/procedure/esp32.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::procedure {

namespace {

namespace nb = gen::nurvbus3c;

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.procedure.esp32");
  return logger;
}

// This is the largest size the 32-bit field can carry; anything bigger is refused before anything
// is sent.
constexpr std::uint64_t MAX_IMAGE = 0xFFFFFFFF;  // image_size is a u32

const specs::MCUType& checked_mcu(Session& session, const Bytes& image) {
  const auto& mcu = prepare(session);
  // Packets are cut at this size, so a block size that is missing or zero is refused first.
  if (!mcu.size_flash_block || *mcu.size_flash_block == 0) {
    throw InvalidFormatError(fmt::format("The MCU catalogue lacks the block size of type 0x{:04X}.", mcu.type_id));
  }
  if (image.empty()) throw InvalidFormatError("The ESP32 image is empty.");
  if (image.size() > MAX_IMAGE) {
    throw InvalidFormatError(fmt::format("The ESP32 image of {} bytes is too large.", image.size()));
  }
  return mcu;
}

}  // namespace

void check_esp32(Session& session, const Bytes& image, const WriteOptions&, CheckDepth) {
  checked_mcu(session, image);
}

void esp32(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions&) {
  const auto& mcu = checked_mcu(session, image);
  const auto size = static_cast<std::int64_t>(image.size());
  nb::SendOptions send;
  send.timeout = ESP32_OTA_TIMEOUT;
  send.n_attempts = NUMBER_OF_ATTEMPTS;

  // The firmware never reboots in the middle of its update: a reboot announced there lost the
  // update, whatever was acknowledged before it.
  std::int64_t reached = 0;
  try {
    session.send.esp32_ota_begin(size, send);
    {
      auto area = progress.open(StepType::BODY, size, 0);
      for (const auto& packet : packets(image, static_cast<std::size_t>(*mcu.size_flash_block))) {
        // The offset is the count of bytes already sent. For example, with 4096-byte blocks the
        // third packet goes to 8192. Each byte is passed as its own int64.
        session.send.esp32_ota_write_with_offset(reached, std::vector<std::int64_t>(packet.begin(), packet.end()), send);
        reached += static_cast<std::int64_t>(packet.size());
        (*area)(static_cast<std::int64_t>(packet.size()), reached);
      }
    }
    auto area = progress.open(StepType::VERIFY, size, 0);
    const auto reply = session.send.esp32_ota_end(send);
    // The status is checked only after the whole body went out; a nonzero status reports the
    // failure without the reboot signal.
    if (reply->status() != 0) {
      log().debug("ESP responded with status code {} when ending the flashing of it.", reply->status());
      throw FailedCommandResponseError("Failed to update ESP32 firmware.");
    }
    (*area)(size, size);
  } catch (const DeviceReboot&) {
    // The reached count covers only packets whose WRITE returned, so a reboot during the third
    // 4096-byte packet reports 8192 bytes.
    throw CommunicationError(fmt::format("The ESP32 rebooted during its update, {} of {} bytes sent.", reached, size),
                             std::current_exception());
  }
  // Success is reported as a reboot with no reply attached, which leaves the reset to the caller.
  throw DeviceReboot(nullptr, "ESP32 OTA flashing completed; rebooting device.");
}

}  // namespace revoziz::flashing::procedure
