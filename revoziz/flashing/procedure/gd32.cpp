#include "revoziz/flashing/procedure/gd32.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/headers.hpp"
#include "revoziz/fw/modes.hpp"
#include "revoziz/habi/general_header.hpp"
#include "revoziz/prod/production_data.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::procedure {

namespace {

namespace nb = gen::nurvbus3c;

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.procedure.gd32");
  return logger;
}

constexpr int FLAG_BOOTLOADER_AREA = 0x02;
constexpr int FLAG_CARRY_PRODUCTION_DATA = 0x01;
constexpr int REBOOT_AFTER = nb::MEMORY_WRITE_AND_OR_ERASE_FLAGS_REBOOT_AFTER;
constexpr std::uint64_t MAX_ERASE_BLOCKS = 255;  // num_blocks is one byte
constexpr int UNKNOWN_PACKET_SIZE = 512;
constexpr int FORWARDED_OVERHEAD = 11;

// Write commands wait as long as the MCU's flash may take to erase, and retry as flash writes do;
// reads of whole packets wait as long, since a packet's bytes alone may outlast the session's
// time-out at the default rate.
nb::SendOptions write_options(const specs::MCUType& mcu, int attempts = NUMBER_OF_ATTEMPTS) {
  nb::SendOptions options;
  options.timeout = mcu.timeout;
  options.n_attempts = attempts;
  return options;
}

std::uint64_t blocks_for(std::uint64_t length, std::uint64_t block) { return (length + block - 1) / block; }

// A reboot that no step asked for ends the write as a failure, whatever was written before it.
[[noreturn]] void unexpected_reboot(std::uint64_t address) {
  throw CommunicationError(fmt::format("The device rebooted in the middle of the write at 0x{:08X}.", address),
                           std::current_exception());
}

void check_status(const nb::MemoryWriteAndOrEraseResponse& reply, std::uint64_t address) {
  if (reply.status() != 0) {
    throw FailedCommandResponseError(
        fmt::format("The MCU refused the write at 0x{:08X} with status {}.", address, reply.status()));
  }
}

// An image's part that is to be a bootloader must hold a bootloader header.
std::pair<fw::BootloaderHeader, std::size_t> require_bootloader(ByteView part, const char* whose) {
  try {
    return fw::BootloaderHeader::from_buffer(part);
  } catch (const InvalidFormatError&) {
    throw InvalidFormatError(fmt::format("{} holds no bootloader header in its first {} bytes.", whose, part.size()),
                             std::current_exception());
  }
}

// One piece of the body: its bytes and where they go.
struct Piece {
  ByteView bytes;
  std::uint64_t address;
};

struct HestbusPackets {
  std::size_t size = 0;     // bytes of a packet sent
  std::size_t receive = 0;  // bytes of a reply's data
};

// The packet sizes of a Hestbus4 write to the target: its own maximum, bounded when the main MCU
// forwards to it by the limits of the interface it sits behind and by the main MCU's own where
// the session learnt them. A size of the target's interface that the session never learnt
// counts as 512.
HestbusPackets hestbus_packets(Session& session, const FlashFacts& flash, std::int64_t max_len) {
  auto& v = session.vstate();
  auto& p = session.pstate();
  const auto* main_state = v.mcu.find(p.main_addr);
  const bool forwarding = p.external && v.dst_addr != p.main_addr && main_state &&
                          main_state->op_mode == fw::OpMode::FORWARDING;
  std::int64_t send = max_len, receive = max_len;
  if (forwarding) {
    const auto& main = p.mcu[p.main_addr];
    const auto& target = p.mcu[v.dst_addr];
    auto known = [](int size) { return static_cast<std::int64_t>(size > 0 ? size : UNKNOWN_PACKET_SIZE); };
    send = std::min(send, known(target.max_rx_pkt_size));
    receive = std::min(receive, known(target.max_tx_pkt_size) - FORWARDED_OVERHEAD);
    if (main.max_rx_pkt_size > 0) send = std::min<std::int64_t>(send, main.max_rx_pkt_size);
    if (main.max_tx_pkt_size > 0) receive = std::min<std::int64_t>(receive, main.max_tx_pkt_size - FORWARDED_OVERHEAD);
  }
  std::int64_t sectors = send / static_cast<std::int64_t>(flash.block) - (forwarding ? 1 : 0);
  sectors = std::min<std::int64_t>(sectors, MAX_ERASE_BLOCKS);
  if (sectors <= 0 || receive <= 0) {
    throw InvalidFormatError(fmt::format(
        "The MCU's packets of {} bytes{} leave no room for an erase block of {} bytes.", send,
        forwarding ? " (forwarded)" : "", flash.block));
  }
  return {static_cast<std::size_t>(sectors * static_cast<std::int64_t>(flash.block)), static_cast<std::size_t>(receive)};
}

class HestbusWriter {
 public:
  HestbusWriter(Session& session, const specs::MCUType& mcu, const FlashFacts& flash)
      : session_(session), mcu_(mcu), flash_(flash) {}

  void write(std::uint64_t address, std::uint64_t sectors, ByteView packet, bool program) {
    const auto reply = session_.send.memory_write_and_or_erase(
        static_cast<std::int64_t>(address), static_cast<std::int64_t>(flash_.block),
        static_cast<std::int64_t>(sectors), 0, program ? static_cast<std::int64_t>(packet.size()) : 0,
        Bytes(packet.begin(), packet.end()), write_options(mcu_));
    check_status(*reply, address);
  }

  // The packet that asks for the reboot. Returns the reboot that ended it; a reply lost on the
  // way is not answered by writing again into a device that may have rebooted: contact is
  // regained first, and when `to_firmware` the MCU must have left its bootloader.
  std::exception_ptr write_rebooting(std::uint64_t address, std::uint64_t sectors, ByteView packet, bool program,
                                     bool to_firmware) {
    const int rate_before = session_.driver().baudrate();
    auto lost = [&] {
      log().debug("No reply to the packet at 0x{:08X} that asked for a reboot; checking the device.", address);
      session_.regain_contact_after_reset(rate_before);
      if (to_firmware && session_.vstate().mcu[session_.vstate().dst_addr].in_bootloader) {
        throw CommunicationError("The MCU did not confirm its last packet and stayed in its bootloader.",
                                 std::current_exception());
      }
      return std::make_exception_ptr(DeviceReboot(nullptr, "The device rebooted without a reply."));
    };
    try {
      const auto reply = session_.send.memory_write_and_or_erase(
          static_cast<std::int64_t>(address), static_cast<std::int64_t>(flash_.block),
          static_cast<std::int64_t>(sectors), REBOOT_AFTER, program ? static_cast<std::int64_t>(packet.size()) : 0,
          Bytes(packet.begin(), packet.end()), write_options(mcu_, 1));
      check_status(*reply, address);
      // Answered without announcing the reboot: the MCU restarts all the same.
      session_.regain_contact_after_reset(rate_before);
      return std::make_exception_ptr(DeviceReboot(reply, "The device rebooted without announcing it."));
    } catch (const DeviceReboot& reboot) {
      if (reboot.cause()) {
        throw CommunicationError("The device rebooted and was not reached again.", std::current_exception());
      }
      if (const auto reply = std::dynamic_pointer_cast<const nb::MemoryWriteAndOrEraseResponse>(reboot.last_response())) {
        check_status(*reply, address);
      }
      return std::current_exception();
    } catch (const GotNoReply&) {
      return lost();
    } catch (const GotBadReply&) {
      return lost();
    } catch (const CRCError&) {
      return lost();
    }
  }

 private:
  Session& session_;
  const specs::MCUType& mcu_;
  const FlashFacts& flash_;
};

// The BODY area of a Hestbus4 write: every piece in packets, the reboot asked with the very last
// one. Ends with the reboot.
[[noreturn]] void hestbus_body(AreaProgress& progress, HestbusWriter& writer, const FlashFacts& flash,
                               const std::vector<Piece>& pieces, std::size_t packet_size, bool full_image) {
  std::int64_t total = 0;
  for (const auto& piece : pieces) total += static_cast<std::int64_t>(piece.bytes.size());
  auto area = progress.open(StepType::BODY, total, static_cast<std::int64_t>(pieces.front().address));
  std::int64_t reached = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const auto cut = packets(pieces[k].bytes, packet_size);
    for (std::size_t i = 0; i < cut.size(); ++i) {
      const auto& packet = cut[i];
      const std::uint64_t address = pieces[k].address + i * packet_size;
      const std::uint64_t sectors = blocks_for(packet.size(), flash.block);
      const bool program = !is_empty_packet(packet);
      reached += static_cast<std::int64_t>(packet.size());
      if (k + 1 == pieces.size() && i + 1 == cut.size()) {
        auto reboot = writer.write_rebooting(address, sectors, packet, program, true);
        if (!full_image) log().debug("The firmware didn\u2019t contain any bootloader.");
        (*area)(static_cast<std::int64_t>(packet.size()), reached);
        // The asked-for reboot is the body's normal end: its area closes before the signal leaves.
        area.reset();
        std::rethrow_exception(reboot);
      }
      try {
        writer.write(address, sectors, packet, program);
      } catch (const DeviceReboot&) {
        unexpected_reboot(address);
      }
      (*area)(static_cast<std::int64_t>(packet.size()), reached);
    }
  }
  throw std::logic_error("A body without packets.");
}

// The device's production-data record, re-packed for the new bootloader.
Bytes carried_production_data(ByteView device_bootloader) {
  const std::size_t at = require_bootloader(device_bootloader, "The device's bootloader").second;
  const std::size_t record_at = at + fw::BootloaderHeader::length;
  try {
    if (record_at >= device_bootloader.size()) throw InvalidFormatError("No room for production data.");
    const auto record = prod::production_data_from_bytes(device_bootloader.subspan(record_at));
    if (std::holds_alternative<prod::ProductionData2>(record)) {
      throw InvalidFormatError("Production data of layout 2 cannot be packed into a new bootloader.");
    }
    return prod::as_base(record).pack();
  } catch (const InvalidFormatError&) {
    throw InvalidFormatError("The device's production data cannot be carried over.", std::current_exception());
  }
}

std::uint32_t le32(ByteView bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// A Nurvbus3 write as checked before the device is touched: what goes where, in packets of the
// size the MCU announced.
struct NurvbusPlan {
  const specs::MCUType* mcu = nullptr;
  FlashFacts flash;
  ByteView all, bootloader, body;
  std::uint64_t body_address = 0;
  bool write_bl = false;
  std::size_t packet_size = 0;
};

// Packets of the largest multiple of the erase block that the MCU takes; refused when no block
// fits, or when the bootloader to write does not fit one packet.
std::size_t nurvbus_packet_size(const NurvbusPlan& plan, std::int64_t max_len) {
  const auto& flash = plan.flash;
  const std::uint64_t blocks = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::max<std::int64_t>(max_len, 0)) / flash.block, MAX_ERASE_BLOCKS);
  const std::size_t packet_size = blocks * flash.block;
  log().debug("Calculated pkt_size {}.", packet_size);
  if (packet_size == 0) {
    throw InvalidFormatError(fmt::format("The MCU's packets of {} bytes leave no room for an erase block of {} bytes.",
                                         max_len, flash.block));
  }
  if (plan.write_bl && plan.bootloader.size() > packet_size) {
    throw InvalidFormatError("The bootloader is too big to send to the MCU in one datagram.");
  }
  return packet_size;
}

NurvbusPlan plan_nurvbus(Session& session, const Bytes& image, const WriteOptions& options) {
  NurvbusPlan plan;
  std::int64_t max_len = 0;
  plan.mcu = &prepare(session, &max_len);
  const auto flash = plan.flash = flash_facts(*plan.mcu);
  if (image.empty()) throw InvalidFormatError("The image is empty.");
  const std::uint64_t rel = relative_offset(*plan.mcu, options.offset, image.size(), false);
  plan.all = ByteView(image);
  plan.body_address = flash.start + rel;
  if (rel > 0) {
    log().debug("GD offset {:08X} from {:08X}.", rel, flash.start);
    plan.body = plan.all;
  } else {
    log().debug("No positive GD offset; using reported bootloader size.");
    plan.write_bl = options.flash_bl;
    if (plan.write_bl && image.size() < flash.bootloader) {
      throw InvalidFormatError(fmt::format("The image of {} bytes is shorter than the bootloader of {} bytes.",
                                           image.size(), flash.bootloader));
    }
    const std::size_t split = std::min<std::size_t>(flash.bootloader, image.size());
    plan.bootloader = plan.all.first(split);
    plan.body = plan.all.subspan(split);
    plan.body_address = flash.start + flash.bootloader;
  }
  if (plan.write_bl) require_bootloader(plan.bootloader, "The image");
  if (!plan.write_bl && plan.body.empty()) {
    throw InvalidFormatError("The image holds nothing to write after its bootloader.");
  }
  require_aligned(flash, plan.body_address, "body");
  plan.packet_size = nurvbus_packet_size(plan, max_len);
  return plan;
}

}  // namespace

void check_gd32f1_nurvbus(Session& session, const Bytes& image, const WriteOptions& options) {
  plan_nurvbus(session, image, options);
}

void gd32f1_nurvbus(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  NurvbusPlan plan = plan_nurvbus(session, image, options);
  const auto& mcu = *plan.mcu;
  const auto& flash = plan.flash;
  const ByteView all = plan.all, bootloader = plan.bootloader, body = plan.body;
  const std::uint64_t body_address = plan.body_address;
  const bool write_bl = plan.write_bl;

  session.enter_bootloader();
  // The bootloader's own limit holds from here on.
  const std::size_t packet_size = nurvbus_packet_size(plan, session.query_mcu()->packet_max_len());

  std::uint64_t address = flash.start;
  try {
    if (write_bl) {
      auto area = progress.open(StepType::BL, static_cast<std::int64_t>(bootloader.size()),
                                static_cast<std::int64_t>(flash.start));
      const int flags = FLAG_BOOTLOADER_AREA | (options.copy_pd ? FLAG_CARRY_PRODUCTION_DATA : 0);
      session.send.erase_and_write_flash(flags, static_cast<std::int64_t>(blocks_for(bootloader.size(), flash.block)),
                                         static_cast<std::int64_t>(flash.block), static_cast<std::int64_t>(flash.start),
                                         static_cast<std::int64_t>(bootloader.size()),
                                         Bytes(bootloader.begin(), bootloader.end()), write_options(mcu));
      (*area)(static_cast<std::int64_t>(bootloader.size()));
    }
    if (!body.empty()) {
      auto area = progress.open(StepType::BODY, static_cast<std::int64_t>(body.size()),
                                static_cast<std::int64_t>(body_address));
      std::int64_t reached = 0;
      for (const auto& packet : packets(body, packet_size)) {
        address = body_address + static_cast<std::uint64_t>(reached);
        const bool program = !is_empty_packet(packet);
        session.send.erase_and_write_flash(0, static_cast<std::int64_t>(blocks_for(packet.size(), flash.block)),
                                           static_cast<std::int64_t>(flash.block), static_cast<std::int64_t>(address),
                                           program ? static_cast<std::int64_t>(packet.size()) : 0,
                                           program ? Bytes(packet.begin(), packet.end()) : Bytes{}, write_options(mcu));
        reached += static_cast<std::int64_t>(packet.size());
        (*area)(static_cast<std::int64_t>(packet.size()), reached);
      }
    }
    if (write_bl) {
      address = flash.start + flash.magic;
      auto area = progress.open(StepType::MAGIC, 4, static_cast<std::int64_t>(address));
      const ByteView magic = all.subspan(flash.magic, 4);
      session.send.erase_and_write_flash(0, 0, 0, static_cast<std::int64_t>(address), 4,
                                         Bytes(magic.begin(), magic.end()), write_options(mcu));
      (*area)(4);
    }
  } catch (const DeviceReboot&) {
    unexpected_reboot(address);
  }
}

void gd32f1_hestbus(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  std::int64_t max_len = 0;
  const auto& mcu = prepare(session, &max_len);
  const auto flash = flash_facts(mcu);
  if (image.empty()) throw InvalidFormatError("The image is empty.");
  const std::uint64_t rel = relative_offset(mcu, options.offset, image.size(), true);
  const ByteView all(image);

  // Everything the image tells is checked before the device is touched.
  std::vector<Piece> pieces;
  std::optional<fw::ImageHeaders> headers;
  ByteView new_bootloader;
  if (rel > 0) {
    pieces.push_back({all, flash.start + rel});
    require_aligned(flash, flash.start + rel, "image");
  } else {
    headers = fw::read_image_headers(all, flash.start);
    const std::uint64_t fw_start = headers->bootloader.fw_start_addr;
    const std::uint64_t bootloader_length = std::uint64_t{headers->bootloader.bootloader_size_excl_crc} + 4;
    if (fw_start < flash.start || bootloader_length > fw_start - flash.start || bootloader_length > all.size()) {
      throw InvalidFormatError(fmt::format("The image's bootloader of {} bytes overlaps its firmware at 0x{:08X}.",
                                           bootloader_length, fw_start));
    }
    new_bootloader = all.first(bootloader_length);
    pieces.push_back({fw::firmware_area(all, flash.start, *headers), fw_start});
    require_aligned(flash, fw_start, "firmware");
    try {
      const auto plugin = habi::cut_plugin(all, flash.start, headers->bootloader.plugin_start_addr);
      if (!plugin.body.empty()) {
        require_aligned(flash, plugin.header.flash_start_addr, "plug-in");
        pieces.push_back({plugin.body, plugin.header.flash_start_addr});
      }
    } catch (const builtin::ValueError& e) {
      log().debug("No plug-in in the image: {}", e.what());
    } catch (const InvalidFormatError& e) {
      log().debug("No plug-in in the image: {}", e.what());
    }
  }

  // Packets, the bootloader's size, the device's bootloader header and its production data are all
  // checked before the MCU leaves its firmware; the device's bootloader is read from the running
  // firmware where it serves reads.
  HestbusPackets sizes = hestbus_packets(session, flash, max_len);
  const bool write_bl = rel == 0 && options.flash_bl;
  auto fits = [&] {
    if (write_bl && new_bootloader.size() > sizes.size) {
      throw InvalidFormatError("The bootloader is too big to send to the MCU in one datagram.");
    }
  };
  fits();
  Bytes bootloader;
  std::uint64_t erase_at = 0;
  auto prepare_bootloader = [&] {
    const Bytes device_bootloader = hestbus_read_memory(session, flash.start, new_bootloader.size(), sizes.receive,
                                                          write_options(mcu).timeout);
    const auto device_header = require_bootloader(device_bootloader, "The device's bootloader").first;
    erase_at = std::max<std::uint64_t>(headers->bootloader.fw_start_addr, device_header.fw_start_addr);
    require_aligned(flash, erase_at, "firmware of the device");
    if (erase_at + flash.block > flash.start + flash.size) {
      throw InvalidFormatError(fmt::format("The device's firmware start 0x{:08X} lies outside its flash.", erase_at));
    }
    bootloader.assign(new_bootloader.begin(), new_bootloader.end());
    if (options.copy_pd) {
      const Bytes record = carried_production_data(device_bootloader);
      const std::size_t place = headers->bootloader_header_offset + fw::BootloaderHeader::length;
      if (place + record.size() + 4 > bootloader.size()) {
        throw InvalidFormatError("The new bootloader has no room for the device's production data.");
      }
      std::copy(record.begin(), record.end(), bootloader.begin() + static_cast<std::ptrdiff_t>(place));
      const Bytes crc = util::CRCGD::crc32(ByteView(bootloader).first(bootloader.size() - 4));
      std::copy(crc.begin(), crc.end(), bootloader.end() - 4);
    }
  };
  bool read_in_bootloader = false;
  if (write_bl) {
    try {
      prepare_bootloader();
    } catch (const GotNOK&) {
      log().debug("The firmware does not serve memory reads; reading the bootloader in the bootloader.");
      read_in_bootloader = true;
    }
  }

  session.enter_bootloader();
  // The bootloader's own limits hold from here on.
  sizes = hestbus_packets(session, flash, session.query_mcu()->packet_max_len());
  fits();
  if (read_in_bootloader) prepare_bootloader();
  HestbusWriter writer(session, mcu, flash);

  if (rel > 0) {
    log().debug("GD offset {:08X} from {:08X}.", rel, flash.start);
    hestbus_body(progress, writer, flash, pieces, sizes.size, false);
  }

  if (write_bl) {
    {
      auto area = progress.open(StepType::ERASE, static_cast<std::int64_t>(flash.block), static_cast<std::int64_t>(erase_at));
      try {
        writer.write(erase_at, 1, {}, false);
      } catch (const DeviceReboot&) {
        unexpected_reboot(erase_at);
      }
      (*area)(static_cast<std::int64_t>(flash.block), static_cast<std::int64_t>(erase_at + flash.block));
    }
    {
      auto area = progress.open(StepType::BL, static_cast<std::int64_t>(bootloader.size()), static_cast<std::int64_t>(flash.start));
      // The reboot asked for here is the expected end of this step.
      writer.write_rebooting(flash.start, blocks_for(bootloader.size(), flash.block), bootloader, true, false);
      (*area)(static_cast<std::int64_t>(bootloader.size()));
    }
    {
      auto area = progress.open(StepType::VERIFY, static_cast<std::int64_t>(bootloader.size()), static_cast<std::int64_t>(flash.start));
      const Bytes back = hestbus_read_memory(session, flash.start, bootloader.size(), sizes.receive,
                                              write_options(mcu).timeout);
      if (back != bootloader) {
        log().debug("Bootloader read back with CRC {:08X}, written with {:08X}.", le32(ByteView(back).last(4)),
                    le32(ByteView(bootloader).last(4)));
        throw CRCError("Bootloader write failed: Bad checksum.");
      }
      (*area)(static_cast<std::int64_t>(bootloader.size()));
    }
  }
  hestbus_body(progress, writer, flash, pieces, sizes.size, true);
}

void gd32f1(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  log().warning("The gd32f1 procedure is deprecated; use gd32f1_nurvbus.");
  gd32f1_nurvbus(progress, session, image, options);
}

}  // namespace revoziz::flashing::procedure
