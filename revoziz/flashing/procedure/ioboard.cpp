/*
 * Moves an I/O board's hardware-configuration record between its two flash places and then writes
 * the firmware, or writes one record on its own. On the move path, check_image first applies every
 * refusal of the GD32 nurvbus write, then requires the image to end before the record's new place.
 * record_to_move then takes the record from the running firmware's configuration, or, on an MCU
 * already in its bootloader, from a valid record at the new place. move enters the bootloader,
 * writes the new record unless it is already there, clears the old one and writes the firmware.
 * The check functions run the same refusals and the same record lookup without writing, and _gt_io
 * picks the direction by comparing the device's and the file's layout.
 */
#include "revoziz/flashing/procedure/ioboard.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/datamodel/hwmodel.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/gd32.hpp"
#include "revoziz/fw/headers.hpp"
#include "revoziz/fw/io_flash.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::procedure {

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.procedure.ioboard");
  return logger;
}

// Calibration values per CPU of the two boards: KV347, KV388.
constexpr std::size_t KV347_VALUES = 10;
constexpr std::size_t KV388_VALUES = 16;

// Joins the values as decimal text for the log, e.g. {3, 17} gives "3, 17"; no values give an
// empty string.
std::string joined(const std::vector<std::uint8_t>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
  return out;
}

// A record read back from flash: valid when its CRC matches and it holds a configuration.
std::optional<std::pair<int, std::vector<std::uint8_t>>> valid_record(ByteView bytes) {
  // Tries the 10-value layout before the 16-value one; a record is id, n values and 2 CRC bytes,
  // so 13 or 19 bytes. The returned values exclude the id and the CRC.
  for (const std::size_t n : {KV347_VALUES, KV388_VALUES}) {
    if (bytes.size() < n + 3) continue;
    const ByteView record = bytes.first(n + 3);
    // A record with the NO_CONFIG id counts as none even when its CRC matches, because move clears
    // the old place with exactly such a record.
    if (record[0] == datamodel::NO_CONFIG) continue;
    const Bytes crc = util::CRCGD::crc16(record.first(n + 1));
    if (record[n + 1] == crc[0] && record[n + 2] == crc[1]) {
      return std::make_pair(static_cast<int>(record[0]), std::vector<std::uint8_t>(record.begin() + 1, record.end() - 2));
    }
  }
  return std::nullopt;
}

// Everything the firmware write will refuse, refused before a record is touched, and an image
// that would reach over the record's new place.
NurvbusPlan check_image(Session& session, const Bytes& image, const WriteOptions& options, std::uint64_t new_at,
                        CheckDepth depth) {
  NurvbusPlan plan = check_gd32f1_nurvbus(session, image, options, depth);
  const auto& flash = plan.flash;
  // At offset 0 with the bootloader written, an image no longer than the bootloader area leaves
  // nothing after it; e.g. with a 0x2000-byte bootloader area, a 0x2000-byte image is refused.
  if (plan.relative_offset == 0 && options.flash_bl && image.size() <= flash.bootloader) {
    throw InvalidFormatError("The image holds nothing to write after its bootloader.");
  }
  // end is one past the image's last absolute address, so reaching exactly new_at is allowed. E.g.
  // with start 0x08000000 and offset 0, an image of 0x3C00 bytes ends at 0x08003C00, which is
  // IO_X4, and passes a move to X4.
  const std::uint64_t end = flash.start + plan.relative_offset + image.size();
  if (end > new_at) {
    throw InvalidFormatError(fmt::format(
        "The image up to 0x{:08X} covers the configuration data's new place at 0x{:08X}.", end, new_at));
  }
  return plan;
}

// The record to move: the configuration the running firmware reports, or, on an MCU in its
// bootloader, the one a move left half-way at the new place (then `in_place`).
struct MovedRecord {
  int id = 0;
  std::vector<std::uint8_t> values;
  bool in_place = false;
};

MovedRecord record_to_move(Session& session, std::uint64_t new_at) {
  if (!session.is_in_bootloader(true)) {
    const auto cpu = datamodel::CPU::from_com(session);
    const auto& config = cpu.curr_config();
    std::vector<std::uint8_t> values;
    if (cpu.is_io_main_cpu()) {
      log().info("MCU is primary on I/O board.");
      values = config.main_cpu_cal_vals;
    } else {
      log().info("MCU is secondary (safety) on I/O board.");
      values = config.safe_cpu_cal_vals;
    }
    // A configuration without values (CPU2 inactive) still fills the record's whole length.
    values.resize(cpu.configs().at(datamodel::NO_CONFIG).main_cpu_cal_vals.size(), 0);
    log().debug("Got calibration values \u201c{}\u201d.", joined(values));
    return {config.id, std::move(values), false};
  }
  // Reads 1 + 16 + 2 = 19 bytes in one chunk, enough for either layout; valid_record then tries
  // both lengths on the same bytes.
  const std::size_t longest = 1 + KV388_VALUES + 2;
  const auto record = valid_record(hestbus_read_memory(session, new_at, longest, longest));
  // In the bootloader with no valid record at the new place, nothing is known to move, so the move
  // stops before anything is written.
  if (!record) {
    log().error(
        "Unable to move configuration data: MCU in bootloader. You may need to write firmware compatible with "
        "the MCU\u2019s current configuration data before that data can be moved.");
    throw CommunicationError(fmt::format("MCU {} in bootloader.", session.vstate().dst_addr));
  }
  log().info("The configuration data are already at 0x{:x}; finishing the move.", new_at);
  return {record->first, record->second, true};
}

// Runs the image refusals, then the record lookup, and discards both results; on an MCU in its
// bootloader the lookup reads flash at new_at.
void check_move(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth,
                std::uint64_t new_at) {
  check_image(session, image, options, new_at, depth);
  record_to_move(session, new_at);
}

void move(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options,
          std::uint64_t old_at, std::uint64_t new_at, std::string_view position) {
  log().info("Moving configuration data block on MCU to {} position.", position);
  const NurvbusPlan plan = check_image(session, image, options, new_at, CheckDepth::FIRMWARE);
  const MovedRecord record = record_to_move(session, new_at);
  // io_hwconfig erases a whole block, so clearing the old record would also erase the new one if
  // both shared a block. E.g. with 0x400-byte blocks, 0x08003C00 and 0x08008000 fall in blocks
  // 0x2000F and 0x20020.
  if (new_at / plan.flash.block == old_at / plan.flash.block) throw std::logic_error("Both places share an erase block.");
  // The bootloader's packets are checked before a record is touched.
  enter_nurvbus_bootloader(session, plan);

  // The new record is written before the old one is cleared, so a valid record exists at every
  // step; a move found half-way (in_place) goes straight to clearing.
  if (!record.in_place) {
    io_hwconfig(progress, session, record.id, record.values, new_at);
    log().debug("Wrote HW configuration data at 0x{:x}.", new_at);
  }
  // The old place gets a NO_CONFIG record of zeros with the same length, which valid_record then
  // reads as no record.
  io_hwconfig(progress, session, datamodel::NO_CONFIG, std::vector<std::uint8_t>(record.values.size(), 0), old_at);
  log().debug("Erased HW configuration data at 0x{:x}.", old_at);
  gd32f1_nurvbus(progress, session, plan, options);
}

}  // namespace

// E.g. id 2 with values {7, 9} gives the bytes 2, 7, 9, followed by the first two bytes of the CRC
// over those three.
Bytes hw_config_record(int config_id, const std::vector<std::uint8_t>& values) {
  if (config_id < 0 || config_id > 255) {
    throw builtin::ValueError(fmt::format("Configuration id {} does not fit a byte.", config_id));
  }
  Bytes record;
  record.reserve(values.size() + 3);
  record.push_back(static_cast<std::uint8_t>(config_id));
  record.insert(record.end(), values.begin(), values.end());
  const Bytes crc = util::CRCGD::crc16(record);
  record.insert(record.end(), crc.begin(), crc.begin() + 2);
  return record;
}

void io_hwconfig(AreaProgress& progress, Session& session, int config_id, const std::vector<std::uint8_t>& values,
                 std::uint64_t address) {
  const auto& mcu = prepare(session);
  const auto flash = flash_facts(mcu);
  const Bytes record = hw_config_record(config_id, values);
  // The whole block is erased before the write, so the record must start on a block boundary past
  // the bootloader area, and its block must end inside the flash. E.g. with block 0x400, start
  // 0x08000000 and size 0x10000, 0x0800FC00 passes, while 0x0800FE00 is not aligned.
  if (address % flash.block != 0 || address < flash.start + flash.bootloader ||
      address + flash.block > flash.start + flash.size) {
    throw InvalidFormatError(fmt::format("No erase block of its own for a record at 0x{:08X}.", address));
  }
  log().info("Flashing HW configuration ID {}.", config_id);
  session.enter_bootloader();
  auto area = progress.open(StepType::BODY, static_cast<std::int64_t>(record.size()), static_cast<std::int64_t>(address));
  gen::nurvbus3c::SendOptions send;
  // The MCU's own time-out when it is longer than TIMEOUT, else TIMEOUT's 2 seconds.
  send.timeout = std::max(mcu.timeout, TIMEOUT);
  send.n_attempts = NUMBER_OF_ATTEMPTS;
  // The erase and the write go in one command with the block size, the address and the record
  // length, retried up to NUMBER_OF_ATTEMPTS times.
  session.send.erase_and_write_flash(0, 1, static_cast<std::int64_t>(flash.block), static_cast<std::int64_t>(address),
                                     static_cast<std::int64_t>(record.size()), record, send);
  (*area)(static_cast<std::int64_t>(record.size()));
}

void x4tox8(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  move(progress, session, image, options, IO_X4, IO_X8, "X8");
}

void x8tox4(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  move(progress, session, image, options, IO_X8, IO_X4, "X4");
}

void check_x4tox8(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth) {
  check_move(session, image, options, depth, IO_X8);
}

void check_x8tox4(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth) {
  check_move(session, image, options, depth, IO_X4);
}

Procedure _gt_io(const id::KVID& device, const id::KVID& file) {
  // A device whose layout is unknown also counts as 16 kB, so such a device with a 32 kB file is
  // moved from X4 to X8. Equal layouts take the plain GD32 write with no move.
  const bool device_32kb = fw::io_32kb(device).value_or(false);
  // A file of another project counts as 16 kB.
  const bool file_32kb = fw::io_32kb(file).value_or(false);
  if (device_32kb && !file_32kb) return {"x8tox4", x8tox4, check_x8tox4};
  if (!device_32kb && file_32kb) return {"x4tox8", x4tox8, check_x4tox8};
  return gd32f1_nurvbus_procedure();
}

}  // namespace revoziz::flashing::procedure
