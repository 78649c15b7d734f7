#include "revoziz/flashing/procedure/cc2538.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "revoziz/comm/tibus/session.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::procedure {

namespace {

namespace nb = gen::nurvbus3c;
namespace ti = comm::tibus;
using fw::OpMode;
using comm::nurvbus::OnExit;

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.procedure.cc2538");
  return logger;
}

constexpr double ROM_START_PAUSE = 0.05;
constexpr double ERASE_TIMEOUT = 2.0;
constexpr double PRODUCTION_DATA_TIMEOUT = 5.0;
constexpr std::uint64_t PRODUCTION_DATA_CAP = 4096;
constexpr auto SUCCESS = static_cast<std::uint8_t>(ti::Status::SUCCESS);

std::mutex folder_mutex;
std::optional<std::filesystem::path> configured_folder;

bool blank(const Bytes& data) {
  return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xFF; });
}

void require_success(std::uint8_t status, std::string_view what, std::uint64_t address) {
  if (status != SUCCESS) {
    throw FailedCommandResponseError(
        fmt::format("{} at 0x{:08X} failed with status {}.", what, address, ti::status_name(status)));
  }
}

// Everything the image must be, checked before the chip is touched.
void check_image(const specs::MCUType& mcu, const Bytes& image) {
  if (image.size() < CC2538_CCA_OFFSET + CC2538_CCA_LENGTH) {
    throw InvalidFormatError(fmt::format(
        "The image of {} bytes ends before the end of the customer configuration area at 0x{:X}.",
        image.size(), CC2538_CCA_OFFSET + CC2538_CCA_LENGTH));
  }
  if (mcu.size_flash_total && image.size() > *mcu.size_flash_total) {
    throw InvalidFormatError(
        fmt::format("The image of {} bytes is larger than the flash of {} bytes.", image.size(), *mcu.size_flash_total));
  }
}

// The chip's IEEE address from its information page; none for a page that holds none.
std::optional<std::string> read_ieee_address(ti::Session& rom) {
  Bytes address;  // in memory order: the low byte first
  for (std::uint32_t word = 0; word < 2; ++word) {
    const Bytes bytes = rom.memory_read(CC2538_IEEE_ADDRESS + 4 * word, 4);
    if (bytes.size() != 4) {
      throw GotBadReply(fmt::format("MEMORY_READ answered {} bytes for a word.", bytes.size()));
    }
    address.insert(address.end(), bytes.begin(), bytes.end());
  }
  if (blank(address) || std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; })) {
    return std::nullopt;
  }
  std::string text;
  for (auto it = address.rbegin(); it != address.rend(); ++it) text += fmt::format("{:02x}", *it);
  return text;
}

std::filesystem::path production_data_file(const std::string& ieee_address) {
  return production_data_folder() / fmt::format("cc2538_production_data_{}.bin", ieee_address);
}

// Production data of one chip, kept on disk while its flash is erased and written.
struct KeptProductionData {
  Bytes data;                                // what to put back
  std::optional<std::filesystem::path> file;  // where they are kept; none: memory only
};

// The production data to put back: the chip's, kept on disk before anything is erased, or, when
// the chip's are blank (a write that failed after the erase), those kept for this chip by that
// write. A chip without an IEEE address has no file of its own: its data stay in memory only.
KeptProductionData keep_production_data(const std::optional<std::string>& ieee_address, const Bytes& read) {
  if (!ieee_address) {
    log().warning("The CC2538 has no IEEE address; its production data are kept in memory only.");
    return {read, std::nullopt};
  }
  const auto file = production_data_file(*ieee_address);
  if (!blank(read)) {
    util::replace_file(file, read);
    return {read, file};
  }
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    Bytes kept = util::read_file(file, PRODUCTION_DATA_CAP);
    if (!blank(kept)) {
      log().info("The CC2538's production data are blank; using those kept in “{}”.", file.string());
      return {std::move(kept), file};
    }
  }
  return {read, std::nullopt};
}

// Production data the user chose not to carry over: what was kept for the chip goes, so that no
// later write puts the old record back.
void forget_production_data(const std::optional<std::string>& ieee_address) {
  if (!ieee_address) return;
  const auto file = production_data_file(*ieee_address);
  std::error_code error;
  if (std::filesystem::remove(file, error)) {
    log().info("Removed the CC2538's kept production data “{}”: Not to be restored.", file.string());
  } else if (error) {
    throw builtin::OSError(fmt::format("Cannot remove “{}”: {}", file.string(), error.message()));
  }
}

// EnterBootloader: the chip restarts into its ROM, which holds the line from then on, whether
// or not the firmware announced the restart; no handshake on the bus follows.
void hand_line_to_rom(Session& session) {
  session.set_operating_mode(OpMode::CONFIG);
  log().info("Entering bootloader.");
  try {
    session.msngr().send_cmd(nb::EnterBootloaderCommand{});
  } catch (const DeviceReboot&) {
    log().debug("Device signalled imminent return to bootloader.");
  }
  auto& entry = session.vstate().mcu[session.vstate().dst_addr];
  entry.in_bootloader = true;
  entry.op_mode = OpMode::CONFIG;
}

// The production data as the chip's firmware gives them; none from a chip that cannot give them
// (its image is not the firmware that serves them), whose data kept by an earlier write then go
// back instead.
Bytes firmware_production_data(Session& session) {
  try {
    return session.read_production_data(0);
  } catch (const GotNOK& e) {
    log().warning("The CC2538 does not give its production data: {}", e.what());
  } catch (const GotFail& e) {
    log().warning("The CC2538 does not give its production data: {}", e.what());
  }
  return {};
}

// Once the ROM hands the line back: the CC2538's firmware starts at the default rate, while a main
// MCU that forwards to it may keep the rate the line had before. Contact is sought at both, the
// likelier first; a main CC2538 found at the default rate is brought back to the earlier one.
void seek_contact_after_rom(Session& session, int rate_before) {
  const bool main = session.vstate().dst_addr == session.pstate().main_addr;
  std::vector<int> rates{main ? ti::BAUDRATE : rate_before};
  if (rate_before != ti::BAUDRATE) rates.push_back(main ? rate_before : ti::BAUDRATE);
  for (std::size_t i = 0; i < rates.size(); ++i) {
    session.driver().set_baudrate(rates[i]);
    try {
      session.query_mcu();
    } catch (const CommunicationError& e) {
      if (i + 1 == rates.size()) throw;
      log().debug("No contact at {} baud after the ROM bootloader: {}", rates[i], e.what());
      continue;
    }
    log().debug("Contact at {} baud after the ROM bootloader.", rates[i]);
    break;
  }
  if (main && session.driver().baudrate() != rate_before) session.negotiate_baudrate(rate_before);
}

}  // namespace

void configure_production_data_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard guard(folder_mutex);
  configured_folder = std::move(folder);
}

std::filesystem::path production_data_folder() {
  {
    std::lock_guard guard(folder_mutex);
    if (configured_folder) return *configured_folder;
  }
  return user_platform::dev_cache() / "cc2538";
}

void cc2538_native(AreaProgress& progress, comm::SerialDriver& driver, const Bytes& image, int mcu_type,
                   const BeforeErase& before_erase) {
  const auto& mcu = lookup_mcu(mcu_type);
  check_image(mcu, image);
  const ByteView cca = ByteView(image).subspan(CC2538_CCA_OFFSET, CC2538_CCA_LENGTH);
  Bytes blanked = image;
  std::fill_n(blanked.begin() + static_cast<std::ptrdiff_t>(CC2538_CCA_OFFSET), CC2538_CCA_LENGTH, 0xFF);
  const auto length = static_cast<std::uint32_t>(blanked.size());
  const auto start = static_cast<std::uint32_t>(mcu.addr_flash_start);

  // The ROM measures the rate from its sync, but the chip's firmware starts again at 115200.
  driver.set_baudrate(ti::BAUDRATE);
  util::clock()->sleep(ROM_START_PAUSE);
  std::optional<ti::Session> rom;
  try {
    ti::Session::Options options;
    options.driver = &driver;
    rom.emplace(driver.port(), options);
  } catch (const CommunicationError&) {
    driver.close();
    throw SessionStartError("The CC2538's ROM bootloader did not synchronise.", std::current_exception());
  }

  try {
    const std::uint32_t chip_id = rom->get_chip_id();
    if (!mcu.native_id || chip_id != *mcu.native_id) {
      throw TypeNotIdentified("Native ID does not match.");
    }
    log().debug("Native ID verified in bootloader.");
    if (before_erase) before_erase(read_ieee_address(*rom));
  } catch (const std::exception&) {
    // Nothing erased yet: the chip goes back to the firmware it holds.
    try {
      rom->reset();
    } catch (const CommunicationError& e) {
      log().debug("No reset after the failed identification: {}", e.what());
    }
    driver.close();
    throw;
  }

  std::uint32_t address = start;
  // Erases, writes and checks the blanked image; false when the chip's CRC differs.
  auto write_and_check = [&] {
    {
      address = start;
      auto area = progress.open(StepType::ERASE, length, start);
      rom->erase(start, length, ERASE_TIMEOUT);
      require_success(rom->get_status(), "ERASE", start);
      (*area)(length);
    }
    {
      auto area = progress.open(StepType::BODY, length, start);
      std::uint32_t offset = 0;
      for (const auto& packet : packets(blanked, CC2538_PACKET)) {
        address = start + offset;
        offset += static_cast<std::uint32_t>(packet.size());
        if (!is_empty_packet(packet)) {
          require_success(rom->download(address, static_cast<std::uint32_t>(packet.size())), "DOWNLOAD", address);
          require_success(rom->send_data(packet), "SEND_DATA", address);
        }
        (*area)(static_cast<std::int64_t>(packet.size()), start + offset);
      }
    }
    address = start;
    auto area = progress.open(StepType::VERIFY, length, start);
    const std::uint32_t expected = util::calc_ti_crc32(blanked);
    const std::uint32_t reported = rom->crc32(start, length, ERASE_TIMEOUT);
    if (reported != expected) {
      log().error("CRC mismatch.");
      log().debug("The chip's CRC32 0x{:08X} is not the image's 0x{:08X}.", reported, expected);
      return false;
    }
    (*area)(length);
    return true;
  };
  try {
    // A CCA over a corrupt image would make it bootable: without it the ROM keeps the chip, so the
    // image is written once more while the ROM is still in charge.
    if (!write_and_check()) {
      log().warning("Writing the CC2538's image once more.");
      if (!write_and_check()) {
        log().error(
            "The CC2538 holds no bootable image. Switch the device off and on before the next try to write it.");
        throw CRCError("The chip's CRC32 did not match the image's twice.");
      }
    }
    {
      address = start + static_cast<std::uint32_t>(CC2538_CCA_OFFSET);
      auto area = progress.open(StepType::MAGIC, CC2538_CCA_LENGTH, address);
      require_success(rom->download(address, CC2538_CCA_LENGTH), "DOWNLOAD", address);
      require_success(rom->send_data(cca), "SEND_DATA", address);
      (*area)(CC2538_CCA_LENGTH);
    }
  } catch (const RevozizException& e) {
    // Without its configuration area the chip stays in its ROM bootloader: no reset could help.
    driver.close();
    const auto message = fmt::format(
        "Writing the CC2538 failed at 0x{:08X}: {} The chip is erased and waits in its ROM bootloader; switch the "
        "device off and on, then write the firmware again.",
        address, e.what());
    if (dynamic_cast<const CRCError*>(&e)) throw CRCError(message, std::current_exception());
    throw CommunicationError(message, std::current_exception());
  }
  // The reset starts the new firmware.
  try {
    rom->reset();
  } catch (const CommunicationError&) {
    driver.close();
    throw;
  }
  driver.close();
}

namespace {

const specs::MCUType& checked_mcu(Session& session, const Bytes& image, const WriteOptions& options) {
  const auto& mcu = prepare(session);
  check_image(mcu, image);
  if (options.offset && *options.offset != 0 && *options.offset != static_cast<std::int64_t>(mcu.addr_flash_start)) {
    throw InvalidFormatError(fmt::format("The image at 0x{:08X} does not start at the CC2538's flash start 0x{:08X}.",
                                         *options.offset, mcu.addr_flash_start));
  }
  return mcu;
}

}  // namespace

void check_cc2538_nonnative(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth) {
  checked_mcu(session, image, options);
}

void cc2538_nonnative(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  const auto& mcu = checked_mcu(session, image, options);
  const Bytes read = firmware_production_data(session);
  KeptProductionData kept{read, std::nullopt};

  hand_line_to_rom(session);
  auto& v = session.vstate();
  const OnExit on_exit = v.on_exit;
  v.on_exit = OnExit::NONE;
  const int rate_before = session.driver().baudrate();
  session.msngr().disconnect();
  try {
    cc2538_native(progress, session.driver(), image, mcu.type_id, [&](const std::optional<std::string>& ieee_address) {
      if (options.copy_pd) {
        kept = keep_production_data(ieee_address, read);
      } else {
        forget_production_data(ieee_address);
      }
    });
  } catch (const SessionStartError&) {
    log().error("Unable to switch to TI protocol to flash CC2538.");
    throw;
  }

  v.on_exit = on_exit;
  auto& entry = v.mcu[v.dst_addr];
  entry.in_bootloader = false;
  entry.op_mode = OpMode::CONTACT;
  session.msngr().connect();
  seek_contact_after_rom(session, rate_before);

  if (!options.copy_pd) {
    log().info("Not restoring production data to CC2538: Not requested.");
    return;
  }
  if (blank(kept.data)) {
    log().warning("Not restoring production data to CC2538: None were kept.");
    return;
  }
  session.set_operating_mode(OpMode::CONFIG, std::nullopt, PRODUCTION_DATA_TIMEOUT);
  const int status = session.write_production_data(kept.data, 0, true);
  log().debug("CC2538 production data write status: 0x{:02x}.", status);
  if (status != 0) {
    throw FailedCommandResponseError(fmt::format("The CC2538 refused its production data with status {}.", status));
  }
  if (kept.file) {
    std::error_code error;
    std::filesystem::remove(*kept.file, error);
  }
}

}  // namespace revoziz::flashing::procedure
