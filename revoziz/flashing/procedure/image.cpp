/*
 * Gathers the helpers the write procedures share: finding the MCU type and its flash layout in the
 * catalogue, checking where an image lands in flash, splitting data into packets and reading
 * memory back over the bus. Two helpers run a caller's check inside the bootloader. When the MCU
 * was running its firmware before the check, they reset it back to that firmware if the check
 * throws: enter_bootloader_checked does so only for InvalidFormatError, look_in_bootloader for any
 * exception. Both rethrow the original error afterwards.
 */
#include "revoziz/flashing/procedure/image.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/modes.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::procedure {

namespace {

// The function-local static resolves the module logger once, on the first call, and reuses it
// afterwards.
util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.procedure");
  return logger;
}

// An MCU that ran its firmware, taken out of its bootloader again after `failure` there.
void reset_after(Session& session, const std::exception& failure) {
  // The exception type only chooses the wording of the warning; the reset below happens in either
  // case.
  const bool refusal = dynamic_cast<const InvalidFormatError*>(&failure) != nullptr;
  log().warning("MCU {} {} in its bootloader before anything was erased: {} Resetting it to its firmware, which is "
                "unchanged.",
                session.vstate().dst_addr, refusal ? "refused" : "failed its check", failure.what());
  session.set_operating_mode(fw::OpMode::RESET);
}

}  // namespace

fw::FlatImage make_binary_offset(ByteView raw) { return fw::read_image(raw); }

void enter_bootloader_checked(Session& session, const std::function<void()>& check) {
  // Read before entering, because enter_bootloader changes the answer. An MCU that was already in
  // its bootloader stays there after a refusal. Exceptions other than InvalidFormatError pass on
  // with no reset.
  const bool was_in_bootloader = session.is_in_bootloader(false);
  session.enter_bootloader();
  try {
    check();
  } catch (const InvalidFormatError& e) {
    if (!was_in_bootloader) reset_after(session, e);
    throw;
  }
}

void look_in_bootloader(Session& session, const std::function<void()>& check) {
  // Already in the bootloader: the check runs there and the MCU is never reset, whether the check
  // passes or fails.
  if (session.is_in_bootloader(false)) {
    session.enter_bootloader();
    check();
    return;
  }
  const int ordinal = session.vstate().dst_addr;
  log().info("Checking what the bootloader of MCU {} takes before anything is written.", ordinal);
  // Whatever ends the look, the MCU goes back to its firmware, which nothing has changed. When
  // that reset fails as well, its failure passes on in place of the first, and the session's
  // record still has the MCU in its bootloader for the caller to name.
  try {
    session.enter_bootloader();
    check();
  } catch (const std::exception& e) {
    reset_after(session, e);
    throw;
  }
  // Also reset on success, so a passing look still leaves the MCU in its firmware.
  session.set_operating_mode(fw::OpMode::RESET);
  log().debug("MCU {} is back in its firmware.", ordinal);
}

const specs::MCUType& prepare(Session& session, std::int64_t* packet_max_len) {
  const auto answer = session.query_mcu();
  // A null pointer skips reporting the packet size; the MCU is still queried.
  if (packet_max_len) *packet_max_len = answer->packet_max_len();
  const int id = static_cast<int>(answer->cpu_type());
  log().debug("Got MCU type ID {}.", id);
  return lookup_mcu(id);
}

const specs::MCUType& lookup_mcu(int id) {
  const auto* mcu = specs::find_mcu_type(id);
  if (!mcu) {
    log().error("Cannot flash microcontroller of type {}: Specifications unknown.", id);
    throw TypeNotIdentified("MCU type unknown.");
  }
  return *mcu;
}

FlashFacts flash_facts(const specs::MCUType& mcu) {
  // Every layout field must be present and the block size above zero, since require_aligned takes
  // the address modulo the block size.
  if (!mcu.size_flash_total || !mcu.size_flash_block || !mcu.size_bl_total || !mcu.addr_magicbytes ||
      *mcu.size_flash_block == 0) {
    throw InvalidFormatError(fmt::format("The MCU catalogue lacks the flash layout of type 0x{:04X}.", mcu.type_id));
  }
  return FlashFacts{mcu.addr_flash_start, *mcu.size_flash_total, *mcu.size_flash_block, *mcu.size_bl_total,
                    *mcu.addr_magicbytes};
}

std::uint64_t relative_offset(const specs::MCUType& mcu, std::optional<std::int64_t> offset,
                              std::size_t image_size, bool required) {
  const auto flash = flash_facts(mcu);
  if (!offset && required) throw InvalidFormatError("The file is built for a different device.");
  std::int64_t relative = 0;
  // An absent offset or one of 0 both put the image at the flash start. For example, offset
  // 0x08004000 with start 0x08000000 gives a relative offset of 0x4000.
  if (offset && *offset != 0) relative = *offset - static_cast<std::int64_t>(flash.start);
  if (relative < 0 || static_cast<std::uint64_t>(relative) >= flash.size) {
    throw InvalidFormatError("The file is built for a different device.");
  }
  const auto rel = static_cast<std::uint64_t>(relative);
  // Only offset 0 may cover the bootloader area. With a bootloader of 0x4000 bytes, an offset of
  // 0x2000 is refused and 0x4000 is accepted.
  if (rel > 0 && rel < flash.bootloader) {
    throw InvalidFormatError(fmt::format(
        "The image starts at 0x{:08X}, inside the bootloader area that ends at 0x{:08X}.", flash.start + rel,
        flash.start + flash.bootloader));
  }
  // The check above keeps rel below flash.size, so this subtraction cannot wrap.
  if (image_size > flash.size - rel) {
    throw InvalidFormatError(fmt::format("The image of {} bytes from 0x{:08X} does not fit the MCU's flash.",
                                         image_size, flash.start + rel));
  }
  return rel;
}

void require_aligned(const FlashFacts& flash, std::uint64_t address, std::string_view what) {
  // Addresses below the flash start are refused before subtracting, so the unsigned difference
  // cannot wrap. With a block of 0x800, 0x08001000 passes and 0x08001100 fails.
  if (address < flash.start || (address - flash.start) % flash.block != 0) {
    throw InvalidFormatError(fmt::format("The {} at 0x{:08X} does not start on an erase block of {} bytes.", what,
                                         address, flash.block));
  }
}

std::vector<ByteView> packets(ByteView image, std::size_t size) {
  std::vector<ByteView> out;
  // Only the last packet can be shorter: 10 bytes with a size of 4 give packets of 4, 4 and 2. An
  // empty image gives no packets.
  for (std::size_t at = 0; at < image.size(); at += size) out.push_back(image.subspan(at, std::min(size, image.size() - at)));
  return out;
}

bool is_empty_packet(ByteView packet) noexcept {
  // A zero-length packet also counts as empty, because all_of is true over an empty range.
  return std::all_of(packet.begin(), packet.end(), [](std::uint8_t b) { return b == 0xFF; });
}

Bytes hestbus_read_memory(Session& session, std::uint64_t start, std::size_t size, std::size_t max_packet,
                          std::optional<double> timeout) {
  if (max_packet == 0) throw builtin::ValueError("A memory read needs a packet size above 0.");
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    // Reads go in chunks of at most max_packet bytes: a size of 600 with a max_packet of 256 reads
    // 256, 256 and then 88 bytes.
    const std::size_t length = std::min(max_packet, size - out.size());
    const std::uint64_t address = start + out.size();
    gen::nurvbus3c::SendOptions options;
    options.timeout = timeout;
    const auto reply =
        session.send.memory_read(static_cast<std::int64_t>(address), static_cast<std::int64_t>(length), options);
    const auto& data = reply->data();
    if (data.size() < length) {
      throw GotBadReply(fmt::format("Read {} of {} bytes at 0x{:08X}.", data.size(), length, address));
    }
    // Any bytes of the reply beyond the requested length are dropped; a reply shorter than the
    // request was already refused above.
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

}  // namespace revoziz::flashing::procedure
