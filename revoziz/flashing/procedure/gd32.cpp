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

// What bounds the packets of a Hestbus4 exchange with the target: its own maximum where known,
// and when the main MCU forwards to it the limits of the interface it sits behind and the main
// MCU's own where the session learnt them. A size of the target's interface that the session
// never learnt counts as 512. None: nothing bounds them yet.
struct PacketBounds {
  std::optional<std::int64_t> send, receive;
  bool forwarding = false;
};

PacketBounds packet_bounds(Session& session, std::optional<std::int64_t> max_len) {
  auto& v = session.vstate();
  auto& p = session.pstate();
  const auto* main_state = v.mcu.find(p.main_addr);
  PacketBounds bounds{max_len, max_len, p.external && v.dst_addr != p.main_addr && main_state &&
                                            main_state->op_mode == fw::OpMode::FORWARDING};
  if (bounds.forwarding) {
    const auto& main = p.mcu[p.main_addr];
    const auto& target = p.mcu[v.dst_addr];
    auto known = [](int size) { return static_cast<std::int64_t>(size > 0 ? size : UNKNOWN_PACKET_SIZE); };
    auto bound = [](std::optional<std::int64_t>& size, std::int64_t limit) {
      size = size ? std::min(*size, limit) : limit;
    };
    bound(bounds.send, known(target.max_rx_pkt_size));
    bound(bounds.receive, known(target.max_tx_pkt_size) - FORWARDED_OVERHEAD);
    if (main.max_rx_pkt_size > 0) bound(bounds.send, main.max_rx_pkt_size);
    if (main.max_tx_pkt_size > 0) bound(bounds.receive, main.max_tx_pkt_size - FORWARDED_OVERHEAD);
  }
  return bounds;
}

// The packet sizes of a Hestbus4 write within the bounds: whole erase blocks, one fewer when
// forwarding. Refused when no block fits; none while nothing bounds them.
std::optional<HestbusPackets> hestbus_packets(const PacketBounds& bounds, const FlashFacts& flash) {
  if (!bounds.send || !bounds.receive) return std::nullopt;
  std::int64_t sectors = *bounds.send / static_cast<std::int64_t>(flash.block) - (bounds.forwarding ? 1 : 0);
  sectors = std::min<std::int64_t>(sectors, MAX_ERASE_BLOCKS);
  if (sectors <= 0 || *bounds.receive <= 0) {
    throw InvalidFormatError(fmt::format(
        "The MCU's packets of {} bytes{} leave no room for an erase block of {} bytes.", *bounds.send,
        bounds.forwarding ? " (forwarded)" : "", flash.block));
  }
  return HestbusPackets{static_cast<std::size_t>(sectors * static_cast<std::int64_t>(flash.block)),
                        static_cast<std::size_t>(*bounds.receive)};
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
  // regained first, and when `to_firmware` the MCU must have left its bootloader (GotNoReply
  // when it stayed there, the session still counting it as in its bootloader). A reboot after
  // which the MCU is not reached again, announced or after a plain reply, is GotNoReply; when
  // `to_firmware` the session then no longer counts the MCU as in its bootloader (it took the
  // packet and left it).
  std::exception_ptr write_rebooting(std::uint64_t address, std::uint64_t sectors, ByteView packet, bool program,
                                     bool to_firmware) {
    const int rate_before = session_.driver().baudrate();
    auto lost = [&] {
      log().debug("No reply to the packet at 0x{:08X} that asked for a reboot; checking the device.", address);
      session_.regain_contact_after_reset(rate_before);
      if (to_firmware && session_.vstate().mcu[session_.vstate().dst_addr].in_bootloader) {
        throw GotNoReply("The MCU did not confirm its last packet and stayed in its bootloader.",
                         std::current_exception());
      }
      return std::make_exception_ptr(DeviceReboot(nullptr, "The device rebooted without a reply."));
    };
    // The packet was taken and the MCU rebooted as asked: into its new firmware, which then
    // never answered, or into its bootloader, whose record stands.
    auto not_reached = [&] {
      if (to_firmware) session_.vstate().mcu.erase(session_.vstate().dst_addr);
      throw GotNoReply(
          fmt::format("The device rebooted after the packet at 0x{:08X} and was not reached again.", address),
          std::current_exception());
    };
    DeviceReboot::Response answered;
    try {
      const auto reply = session_.send.memory_write_and_or_erase(
          static_cast<std::int64_t>(address), static_cast<std::int64_t>(flash_.block),
          static_cast<std::int64_t>(sectors), REBOOT_AFTER, program ? static_cast<std::int64_t>(packet.size()) : 0,
          Bytes(packet.begin(), packet.end()), write_options(mcu_, 1));
      check_status(*reply, address);
      answered = reply;
    } catch (const DeviceReboot& reboot) {
      if (reboot.cause()) not_reached();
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
    // Answered without announcing the reboot: the MCU restarts all the same. The packet was
    // taken, so a failure to reach the MCU afterwards is no lost reply to it.
    try {
      session_.regain_contact_after_reset(rate_before);
    } catch (const DeviceReboot& again) {
      // Restarted once more on the way, and reached after it unless it carries the failure.
      if (again.cause()) not_reached();
      return std::current_exception();
    } catch (const RevozizException&) {
      not_reached();
    }
    return std::make_exception_ptr(DeviceReboot(answered, "The device rebooted without announcing it."));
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

// Packets of the largest multiple of the erase block that the bootloader takes; refused when no
// block fits, or when the bootloader to write does not fit one packet.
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

// A Hestbus4 write as checked while the MCU runs its firmware, and what the device's bootloader
// adds once it was read.
struct HestbusPlan {
  const specs::MCUType* mcu = nullptr;
  FlashFacts flash;
  std::uint64_t rel = 0;
  std::vector<Piece> pieces;
  std::optional<fw::ImageHeaders> headers;
  ByteView new_bootloader;
  bool write_bl = false;
  // From the device's bootloader, read in the firmware where it serves reads, else in the
  // bootloader: the new bootloader with the device's production data, and where the erase of
  // the firmware starts.
  bool device_read = false;
  Bytes bootloader;
  std::uint64_t erase_at = 0;
};

void check_fits(const HestbusPlan& plan, const HestbusPackets& sizes) {
  if (plan.write_bl && plan.new_bootloader.size() > sizes.size) {
    throw InvalidFormatError("The bootloader is too big to send to the MCU in one datagram.");
  }
}

void read_device_bootloader(Session& session, HestbusPlan& plan, const WriteOptions& options, std::size_t receive) {
  const auto& flash = plan.flash;
  const Bytes device_bootloader = hestbus_read_memory(session, flash.start, plan.new_bootloader.size(), receive,
                                                        write_options(*plan.mcu).timeout);
  const auto device_header = require_bootloader(device_bootloader, "The device's bootloader").first;
  plan.erase_at = std::max<std::uint64_t>(plan.headers->bootloader.fw_start_addr, device_header.fw_start_addr);
  require_aligned(flash, plan.erase_at, "firmware of the device");
  if (plan.erase_at + flash.block > flash.start + flash.size) {
    throw InvalidFormatError(fmt::format("The device's firmware start 0x{:08X} lies outside its flash.", plan.erase_at));
  }
  plan.bootloader.assign(plan.new_bootloader.begin(), plan.new_bootloader.end());
  if (options.copy_pd) {
    const Bytes record = carried_production_data(device_bootloader);
    const std::size_t place = plan.headers->bootloader_header_offset + fw::BootloaderHeader::length;
    if (place + record.size() + 4 > plan.bootloader.size()) {
      throw InvalidFormatError("The new bootloader has no room for the device's production data.");
    }
    std::copy(record.begin(), record.end(), plan.bootloader.begin() + static_cast<std::ptrdiff_t>(place));
    const Bytes crc = util::CRCGD::crc32(ByteView(plan.bootloader).first(plan.bootloader.size() - 4));
    std::copy(crc.begin(), crc.end(), plan.bootloader.end() - 4);
  }
  plan.device_read = true;
}

// Everything the image, the interfaces and the running firmware tell, checked before the
// device is touched.
HestbusPlan plan_hestbus(Session& session, const Bytes& image, const WriteOptions& options) {
  HestbusPlan plan;
  std::int64_t firmware_max_len = 0;
  plan.mcu = &prepare(session, &firmware_max_len);
  const auto flash = plan.flash = flash_facts(*plan.mcu);
  if (image.empty()) throw InvalidFormatError("The image is empty.");
  plan.rel = relative_offset(*plan.mcu, options.offset, image.size(), true);
  const ByteView all(image);
  if (plan.rel > 0) {
    plan.pieces.push_back({all, flash.start + plan.rel});
    require_aligned(flash, flash.start + plan.rel, "image");
  } else {
    plan.headers = fw::read_image_headers(all, flash.start);
    const std::uint64_t fw_start = plan.headers->bootloader.fw_start_addr;
    const std::uint64_t bootloader_length = std::uint64_t{plan.headers->bootloader.bootloader_size_excl_crc} + 4;
    if (fw_start < flash.start || bootloader_length > fw_start - flash.start || bootloader_length > all.size()) {
      throw InvalidFormatError(fmt::format("The image's bootloader of {} bytes overlaps its firmware at 0x{:08X}.",
                                           bootloader_length, fw_start));
    }
    plan.new_bootloader = all.first(bootloader_length);
    plan.pieces.push_back({fw::firmware_area(all, flash.start, *plan.headers), fw_start});
    require_aligned(flash, fw_start, "firmware");
    try {
      const auto plugin = habi::cut_plugin(all, flash.start, plan.headers->bootloader.plugin_start_addr);
      if (!plugin.body.empty()) {
        require_aligned(flash, plugin.header.flash_start_addr, "plug-in");
        plan.pieces.push_back({plugin.body, plugin.header.flash_start_addr});
      }
    } catch (const builtin::ValueError& e) {
      log().debug("No plug-in in the image: {}", e.what());
    } catch (const InvalidFormatError& e) {
      log().debug("No plug-in in the image: {}", e.what());
    }
  }
  plan.write_bl = plan.rel == 0 && options.flash_bl;
  // The interfaces' limits hold for the bootloader too; its own packet size is told only there.
  if (const auto sizes = hestbus_packets(packet_bounds(session, std::nullopt), flash)) check_fits(plan, *sizes);
  if (plan.write_bl) {
    // The running firmware takes packets of its own size.
    const auto firmware = packet_bounds(session, firmware_max_len);
    if (*firmware.receive > 0) {
      try {
        read_device_bootloader(session, plan, options, static_cast<std::size_t>(*firmware.receive));
      } catch (const GotNOK&) {
        log().debug("The firmware does not serve memory reads; reading the bootloader in the bootloader.");
      }
    }
  }
  return plan;
}

// What only the bootloader tells, checked in it before anything is erased: its packet size and,
// where the firmware did not serve the read, the device's bootloader.
HestbusPackets check_in_bootloader(Session& session, HestbusPlan& plan, const WriteOptions& options) {
  const HestbusPackets sizes = *hestbus_packets(packet_bounds(session, session.query_mcu()->packet_max_len()), plan.flash);
  check_fits(plan, sizes);
  if (plan.write_bl && !plan.device_read) read_device_bootloader(session, plan, options, sizes.receive);
  return sizes;
}

NurvbusPlan plan_nurvbus(Session& session, const Bytes& image, const WriteOptions& options) {
  NurvbusPlan plan;
  plan.mcu = &prepare(session);
  const auto flash = plan.flash = flash_facts(*plan.mcu);
  if (image.empty()) throw InvalidFormatError("The image is empty.");
  const std::uint64_t rel = plan.relative_offset = relative_offset(*plan.mcu, options.offset, image.size(), false);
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
  return plan;
}

}  // namespace

NurvbusPlan check_gd32f1_nurvbus(Session& session, const Bytes& image, const WriteOptions& options,
                                 CheckDepth depth) {
  NurvbusPlan plan = plan_nurvbus(session, image, options);
  if (depth == CheckDepth::BOOTLOADER) {
    look_in_bootloader(session, [&] { nurvbus_packet_size(plan, session.query_mcu()->packet_max_len()); });
  }
  return plan;
}

std::size_t enter_nurvbus_bootloader(Session& session, const NurvbusPlan& plan) {
  std::size_t packet_size = 0;
  enter_bootloader_checked(session,
                           [&] { packet_size = nurvbus_packet_size(plan, session.query_mcu()->packet_max_len()); });
  return packet_size;
}

void gd32f1_nurvbus(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  gd32f1_nurvbus(progress, session, plan_nurvbus(session, image, options), options);
}

void gd32f1_nurvbus(AreaProgress& progress, Session& session, const NurvbusPlan& plan, const WriteOptions& options) {
  const auto& mcu = *plan.mcu;
  const auto& flash = plan.flash;
  const ByteView all = plan.all, bootloader = plan.bootloader, body = plan.body;
  const std::uint64_t body_address = plan.body_address;
  const bool write_bl = plan.write_bl;
  const std::size_t packet_size = enter_nurvbus_bootloader(session, plan);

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

void check_gd32f1_hestbus(Session& session, const Bytes& image, const WriteOptions& options, CheckDepth depth) {
  HestbusPlan plan = plan_hestbus(session, image, options);
  if (depth == CheckDepth::BOOTLOADER) look_in_bootloader(session, [&] { check_in_bootloader(session, plan, options); });
}

void gd32f1_hestbus(AreaProgress& progress, Session& session, const Bytes& image, const WriteOptions& options) {
  HestbusPlan plan = plan_hestbus(session, image, options);
  HestbusPackets sizes;
  enter_bootloader_checked(session, [&] { sizes = check_in_bootloader(session, plan, options); });
  const auto& mcu = *plan.mcu;
  const auto& flash = plan.flash;
  const auto& pieces = plan.pieces;
  const auto& bootloader = plan.bootloader;
  const std::uint64_t rel = plan.rel, erase_at = plan.erase_at;
  const bool write_bl = plan.write_bl;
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
