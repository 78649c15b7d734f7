/*
 * Simulates the MCUs of a device by registering one handler per command code on the `Device`. The
 * constructor seeds each profile MCU's state, then `install` adds the handlers. Each handler
 * registered in this file takes `mutex_` and finds the frame's MCU in `mcus_` with `operator[]`,
 * so an unknown address gets a default entry. It then answers from that `McuData` and may append
 * to the logs that tests read back. Mode changes to RESET or down to a low mode, and 0x0200, all
 * go through `reset_reply`. The anonymous helpers encode and decode little-endian fields and bound
 * memory slices.
 */
#include "tools/devsim/mcu.hpp"

#include <algorithm>

#include "tools/devsim/io_record.hpp"

namespace devsim {

namespace {

// Operating-mode values as 0x0100 and 0x0101 carry them in one byte. IDLE and CONTACT are the low
// modes: entering one from any other mode forces a reset.
constexpr int MODE_IDLE = 0;
constexpr int MODE_CONTACT = 1;
constexpr int MODE_FORWARDING = 2;
constexpr int MODE_CONFIG = 10;
constexpr int MODE_RESET = 255;
// Bits of `McuProfile::flags`. The bootloader bit seeds `in_bootloader` and is rewritten in the
// CPUQuery reply. The safety bit selects the `op_mode_safe` guard instead of `op_mode`.
constexpr int FLAG_BOOTLOADER = 0x08;
constexpr int FLAG_SAFETY = 0x10;

// Reads `width` bytes least significant first, starting at `at`. Bytes past the payload's end
// count as zero, so a short payload gives a partial value instead of an error: {0x34, 0x12} read
// at 0 with width 4 gives 0x1234.
std::uint32_t le(const Bytes& payload, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width && at + i < payload.size(); ++i) {
    value |= static_cast<std::uint32_t>(payload[at + i]) << (8 * i);
  }
  return value;
}

// Appends the low `width` bytes, least significant first, and drops higher bits: 0x1234 with width
// 2 appends 0x34, 0x12.
void put_le(Bytes& out, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Layout: major_id as two little-endian bytes, then minor_id, major_version and pre_version as one
// byte each. The family byte follows only for GetVersion2 (0x000A). The three ASCII bytes "sim"
// always end it.
Bytes version_payload(const Version& v, bool with_family) {
  Bytes out;
  put_le(out, static_cast<std::uint32_t>(v.major_id), 2);
  out.push_back(static_cast<std::uint8_t>(v.minor_id));
  out.push_back(static_cast<std::uint8_t>(v.major_version));
  out.push_back(static_cast<std::uint8_t>(v.pre_version));
  if (with_family) out.push_back(static_cast<std::uint8_t>(v.product_family));
  for (char c : std::string("sim")) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// A slice of `memory` at `addr` (relative), or none when it does not lie inside.
std::optional<Bytes> slice(const Bytes& memory, std::uint64_t addr, std::uint64_t length) {
  // Comparing `length` with `size - addr` avoids overflowing `addr + length`. With size 16, addr
  // 12 and length 4 this gives bytes 12..15, while length 5 gives none. An addr equal to the size
  // with length 0 gives an empty slice.
  if (addr > memory.size() || length > memory.size() - addr) return std::nullopt;
  return Bytes(memory.begin() + static_cast<std::ptrdiff_t>(addr),
               memory.begin() + static_cast<std::ptrdiff_t>(addr + length));
}

}  // namespace

// MCUs whose profile flags the bootloader start in it with mode CONFIG. All others keep the
// defaults: IDLE and out of the bootloader.
McuSide::McuSide(Device& device, Guards guards) : device_(device), guards_(guards) {
  for (const auto& mcu : device_.profile().mcus) {
    mcus_[mcu.address].in_bootloader = (mcu.flags & FLAG_BOOTLOADER) != 0;
    if (mcus_[mcu.address].in_bootloader) mcus_[mcu.address].op_mode = MODE_CONFIG;
  }
  install();
}

// Returns a copy taken under the lock. Because it uses `find`, an unknown address yields a default
// `McuData` and inserts nothing.
McuData McuSide::data(int addr) const {
  std::lock_guard guard(mutex_);
  auto it = mcus_.find(addr);
  return it == mcus_.end() ? McuData{} : it->second;
}

void McuSide::set_ioboard_chain(int boards) {
  std::lock_guard guard(mutex_);
  ioboard_boards_ = boards;
}

void McuSide::set_ioboard_addresses_lost_at_reset(bool lost) {
  std::lock_guard guard(mutex_);
  ioboard_addresses_lost_ = lost;
}

void McuSide::set_accepted_rates(std::set<int> rates) {
  std::lock_guard guard(mutex_);
  accepted_rates_ = std::move(rates);
}

std::vector<McuSide::ModeChange> McuSide::mode_changes() const {
  std::lock_guard guard(mutex_);
  return mode_changes_;
}

std::vector<std::pair<int, int>> McuSide::memmap_reads() const {
  std::lock_guard guard(mutex_);
  return memmap_reads_;
}

std::vector<int> McuSide::debug_page_reads() const {
  std::lock_guard guard(mutex_);
  return debug_page_reads_;
}

std::vector<std::pair<int, Bytes>> McuSide::settings_writes() const {
  std::lock_guard guard(mutex_);
  return settings_writes_;
}

std::vector<int> McuSide::settings_write_modes() const {
  std::lock_guard guard(mutex_);
  return settings_write_modes_;
}

std::vector<std::pair<int, int>> McuSide::settings_erasures() const {
  std::lock_guard guard(mutex_);
  return settings_erasures_;
}

// Called with the lock held. The MCU restarts: into its bootloader or into IDLE.
std::optional<Reply> McuSide::reset_reply(Device& device, const McuProfile& mcu, McuData& data,
                                          std::uint16_t code, bool to_bootloader) {
  // The new mode follows the target: CONFIG in the bootloader, IDLE otherwise, even when the
  // request asked for CONTACT.
  data.in_bootloader = to_bootloader;
  data.op_mode = to_bootloader ? MODE_CONFIG : MODE_IDLE;
  // Drops any forced GetNurvbusOpMode answer, so after the reset 0x0100 reports the real mode.
  data.reported_mode.reset();
  restart_esp32(data);
  // Only MCUs with a flash model re-derive their state from what their flash holds.
  if (data.flash_model) boot_from_flash(device, mcu, data, to_bootloader);
  // The MCU restarts at the default rate; the answer below still goes out at the old one.
  device.set_mcu_baudrate(mcu.address, DEFAULT_BAUDRATE);
  if (data.boot_noise > 0) device.inject(faults::length_byte(252), static_cast<std::size_t>(data.boot_noise));
  // From the next request on: the answer below still goes out.
  if (data.boot_ms > 0) device.set_starting(mcu.address, data.boot_ms / 1000.0);
  // A chain board that forgets its address at a reset hears nothing until DetectCpus; the answer
  // below still goes out. A board that died at this reset stays dead.
  if (ioboard_addresses_lost_ && mcu.address >= 1 && mcu.address <= ioboard_boards_ && !device.silent(mcu.address)) {
    // Recorded so that 0x0005 can un-silence the board. The `!device.silent` test keeps a board
    // that was already silent out of the set, so DetectCpus never revives it.
    unaddressed_.insert(mcu.address);
    device.set_silent(mcu.address);
  }
  // Silence takes the requests after this one: the answer below still goes out.
  const bool own_reboot = code == 0x0201 || code == 0x0231;
  // Falls silent only once the bootloader has taken a write command. A reset that arrives as
  // 0x0201 or 0x0231 is exempt.
  if (data.write_faults.silent_after_reset && data.write_commands > 0 && !own_reboot) {
    device.set_silent(mcu.address);
  }
  // The main MCU's reset restarts the device: MCUs whose written firmware does not survive a
  // restart fall silent.
  if (mcu.address == device.profile().main) {
    // Only MCUs that already have an entry in `mcus_` are checked.
    for (const auto& [addr, other] : mcus_) {
      if (addr != mcu.address && other.write_faults.silent_after_restart && other.write_commands > 0) {
        device.set_silent(addr);
      }
    }
  }
  // ANNOUNCE_THEN_REPLY sends a pre-result frame to address 0 and then the OK. ANNOUNCE_ONLY
  // returns no reply at all. SILENT breaks out to a plain OK.
  switch (data.reboot_style) {
    case RebootStyle::ANNOUNCE_THEN_REPLY:
      device.send_frame(0, CODE_PRE_RESULT, Bytes{6, 10, 0, 0}, mcu.crc_type);
      return Reply::ok(code);
    case RebootStyle::ANNOUNCE_ONLY:
      device.send_frame(0, CODE_PRE_RESULT, Bytes{1, 10, 0, 0}, mcu.crc_type);
      return std::nullopt;
    case RebootStyle::SILENT:
      break;
  }
  return Reply::ok(code);
}

void McuSide::install() {
  install_esp32_ota();
  install_plugin_support();
  install_flash();
  install_cc254x();
  install_ext_flash();
  auto& d = device_;
  // Answers whether the MCU at `addr` is out of its bootloader. `operator[]` creates a default
  // entry for an unknown address, which therefore answers true.
  d.on_line_break([this](int addr) {
    std::lock_guard guard(mutex_);
    return !mcus_[addr].in_bootloader;
  });
  d.on(CODE_CPU_QUERY, [this](Device& dev, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto& data = mcus_[mcu.address];
    // A handshake moves a waiting MCU into contact.
    if (!data.in_bootloader && data.op_mode == MODE_IDLE) data.op_mode = MODE_CONTACT;
    Bytes payload = Device::cpu_query_payload(mcu, dev.profile().main);
    // Byte 0 takes its bootloader bit from the live `in_bootloader` state, not from the profile's
    // flags, so it changes after 0x0200 or a reset.
    payload[0] = static_cast<std::uint8_t>((payload[0] & ~FLAG_BOOTLOADER) |
                                           (data.in_bootloader ? FLAG_BOOTLOADER : 0));
    // Byte 1 is the larger of the configured interfaces and the profile's count: two configured
    // interfaces against a profile of one reports 2.
    payload[1] = static_cast<std::uint8_t>(std::max<std::size_t>(data.interfaces.size(),
                                                                 static_cast<std::size_t>(mcu.num_interfaces)));
    // Bytes 7 and 8 carry the override little-endian, and only while in the bootloader: 1024
    // becomes 0x00, 0x04.
    if (data.in_bootloader && data.bootloader_packet_max_len) {
      payload[7] = static_cast<std::uint8_t>(*data.bootloader_packet_max_len & 0xFF);
      payload[8] = static_cast<std::uint8_t>((*data.bootloader_packet_max_len >> 8) & 0xFF);
    }
    return Reply::ok(CODE_CPU_QUERY, payload);
  });

  // Builds the handler for both interface queries. Payload byte 0 selects the interface, and an
  // empty payload means interface 0; an index past the configured list gets NOK. The HB4 form also
  // appends the rx and tx lengths as two little-endian bytes each.
  auto interface_query = [this](bool hb4) {
    return [this, hb4](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
      std::lock_guard guard(mutex_);
      const auto& data = mcus_[mcu.address];
      const std::size_t iface = f.payload.empty() ? 0 : f.payload[0];
      if (iface >= data.interfaces.size()) return Reply::nok();
      const auto& info = data.interfaces[iface];
      Bytes out{static_cast<std::uint8_t>(info.num_cpus), static_cast<std::uint8_t>(info.min_cpu_addr),
                static_cast<std::uint8_t>(info.crc_type)};
      if (hb4) {
        put_le(out, static_cast<std::uint32_t>(info.rx_packet_max_len), 2);
        put_le(out, static_cast<std::uint32_t>(info.tx_packet_max_len), 2);
      }
      return Reply::ok(hb4 ? 0x000D : 0x0002, out);
    };
  };
  d.on(0x0002, interface_query(false));
  d.on(0x000D, interface_query(true));

  d.on(0x0003, [this](Device& dev, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    // The rate is the payload's first four bytes, little-endian. Rates outside `accepted_rates_`
    // (115200 and 230400 unless set otherwise) get FAIL and leave the line unchanged.
    const int rate = static_cast<int>(le(f.payload, 0, 4));
    if (!accepted_rates_.count(rate)) return Reply::fail();
    // The answer goes out at the old rate; then the MCU listens at the new one.
    dev.set_mcu_baudrate(mcu.address, rate);
    return Reply::ok(0x0003);
  });

  d.on(0x0005, [this](Device& dev, const McuProfile&, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    // Payload byte 0 is the next free address, and the reply adds the chain's boards to it: next 1
    // with 3 boards answers 4.
    const int next = f.payload.empty() ? 0 : f.payload[0];
    // The boards take their addresses again.
    for (int addr : unaddressed_) dev.set_silent(addr, false);
    unaddressed_.clear();
    return Reply::ok(0x0005, Bytes{static_cast<std::uint8_t>(next + ioboard_boards_)});
  });

  d.on(0x0004, [this](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& v = mcus_[mcu.address].version1;
    // NOK when no first version is configured. 0x000A below does the same for the second.
    if (!v) return Reply::nok();
    return Reply::ok(0x0004, version_payload(*v, false));
  });
  d.on(0x000A, [this](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& v = mcus_[mcu.address].version2;
    if (!v) return Reply::nok();
    return Reply::ok(0x000A, version_payload(*v, true));
  });

  d.on(0x0009, [this](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& data = mcus_[mcu.address];
    const auto geometry = geometry_for(mcu.cpu_type);
    // Without a flash model, a geometry for the CPU type or version1, the answer falls back to
    // `hw_config_id`. With all three, NOK follows when the firmware has no calibration values or
    // the MCU is in its bootloader.
    if (data.flash_model && geometry && data.version1) {
      // The running firmware reads its record where its own layout keeps it.
      const auto& v = *data.version1;
      const auto values = io_calibration_values(v.major_id, v.minor_id);
      if (!values || data.in_bootloader) return Reply::nok();
      const std::uint32_t at = io_record_address(v.major_version, v.pre_version);
      return Reply::ok(0x0009, Bytes{static_cast<std::uint8_t>(io_record_id(*geometry, data.flash, at, *values))});
    }
    const auto& id = data.hw_config_id;
    if (!id) return Reply::nok();
    return Reply::ok(0x0009, Bytes{static_cast<std::uint8_t>(*id)});
  });

  d.on(0x0100, [this](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& data = mcus_[mcu.address];
    // A forced `reported_mode` overrides the real mode until a mode change or a reset clears it.
    const int mode = data.reported_mode.value_or(data.op_mode);
    return Reply::ok(0x0100, Bytes{static_cast<std::uint8_t>(mode)});
  });

  d.on(0x0101, [this](Device& dev, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto& data = mcus_[mcu.address];
    // Payload: byte 0 is the mode (-1 when empty), and bytes 1..4 the little-endian guard value.
    const int mode = f.payload.empty() ? -1 : f.payload[0];
    const std::uint32_t password = le(f.payload, 1, 4);
    const std::uint32_t expected = (mcu.flags & FLAG_SAFETY) ? guards_.op_mode_safe : guards_.op_mode;
    if (password != expected) return Reply::nok();
    // A refused FORWARDING gets no answer at all and is not logged.
    if (mode == MODE_FORWARDING && data.refuses_forwarding) return std::nullopt;
    // Each refused RESET uses up one of `refused_resets` and is not logged as a change.
    if (mode == MODE_RESET && data.refused_resets > 0) {
      --data.refused_resets;
      return Reply::nok();
    }
    mode_changes_.push_back({mcu.address, mode, dev.baudrate()});
    const int current = data.reported_mode.value_or(data.op_mode);
    const bool low = mode == MODE_IDLE || mode == MODE_CONTACT;
    const bool from_low = current == MODE_IDLE || current == MODE_CONTACT;
    // Example: from FORWARDING (2), a request for IDLE resets the MCU. From CONTACT, IDLE is a
    // plain change; CONFIG (10) to CONTACT resets into IDLE.
    if (mode == MODE_RESET || (low && !from_low)) {
      return reset_reply(dev, mcu, data, 0x0101, false);
    }
    data.op_mode = mode;
    data.reported_mode.reset();
    return Reply::ok(0x0101);
  });

  d.on(0x0200, [this](Device& dev, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    // The reset runs first, so the reply and baud-rate change are settled before the chip is
    // handed to its ROM bootloader.
    auto reply = reset_reply(dev, mcu, mcus_[mcu.address], 0x0200, true);
    if (speaks_ti_rom(static_cast<std::uint16_t>(mcu.cpu_type))) {
      // The chip restarts into its ROM bootloader; its RESET restarts the firmware.
      const int addr = mcu.address;
      // Taken before the handover, so `back_from_ti_rom` can tell whether the ROM erased anything
      // since.
      const std::size_t erases = dev.ti_rom().erases();
      dev.hand_over_to_ti_rom([this, &dev, addr, erases] { back_from_ti_rom(dev, addr, erases); });
    }
    return reply;
  });

  d.on(0x2002, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    // The guard sits in bytes 2..5 and the new debug mode in byte 0. Only mode 1 lets 0x2003 write
    // fake inputs.
    if (le(f.payload, 2, 4) != guards_.debug_mode) return Reply::nok();
    mcus_[mcu.address].dmode = f.payload.empty() ? 0 : f.payload[0];
    return Reply::ok(0x2002);
  });

  d.on(0x0230, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& data = mcus_[mcu.address];
    // The address is absolute: four bytes, then a two-byte length. With `flash_base` 0x08000000,
    // address 0x08000010 and length 8 read flash bytes 16..23.
    const std::uint32_t addr = le(f.payload, 0, 4);
    const std::uint32_t length = le(f.payload, 4, 2);
    if (addr < data.flash_base) return Reply::nok();
    auto bytes = slice(data.flash, addr - data.flash_base, length);
    if (!bytes) return Reply::nok();
    return Reply::ok(0x0230, *bytes);
  });

  // GetNumSettingsBlocks: one more than the highest firmware settings block held.
  d.on(0x0310, [this](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& blocks = mcus_[mcu.address].settings;
    // Blocks {0, 3} report 4, not 2. The count is truncated to one byte.
    const int count = blocks.empty() ? 0 : blocks.rbegin()->first + 1;
    return Reply::ok(0x0310, Bytes{static_cast<std::uint8_t>(count)});
  });
  // Reads the block whose index is payload byte 0 from the table that `table` selects; a missing
  // block gets NOK.
  auto block_read = [this](std::uint16_t code, std::map<int, Bytes> McuData::*table) {
    return [this, code, table](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
      std::lock_guard guard(mutex_);
      auto& blocks = mcus_[mcu.address].*table;
      auto it = blocks.find(f.payload.empty() ? 0 : f.payload[0]);
      if (it == blocks.end()) return Reply::nok();
      return Reply::ok(code, it->second);
    };
  };
  auto block_write = [this](std::uint16_t code, std::map<int, Bytes> McuData::*table, bool record) {
    return [this, code, table, record](Device& dev, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
      std::lock_guard guard(mutex_);
      if (f.payload.empty()) return Reply::nok();
      const int index = f.payload[0];
      if (record) {
        const auto& data = mcus_[mcu.address];
        // A configured status or a refused block is answered without storing or logging anything.
        if (auto it = data.block_status.find(index); it != data.block_status.end()) {
          return Reply::ok(code, Bytes{static_cast<std::uint8_t>(it->second)});
        }
        if (data.refused_blocks.count(index)) return Reply::ok(code, Bytes{1});
      }
      // The bytes after the index replace any earlier block with that index.
      Bytes bytes(f.payload.begin() + 1, f.payload.end());
      (mcus_[mcu.address].*table)[index] = bytes;
      if (record) {
        settings_writes_.emplace_back(index, bytes);
        settings_write_modes_.push_back(mcus_[mcu.address].op_mode);
      }
      // A CC2538 restarts to take new production data: after the reply it listens at the default rate.
      if (table == &McuData::production_data && speaks_ti_rom(static_cast<std::uint16_t>(mcu.cpu_type))) {
        dev.set_mcu_baudrate(mcu.address, DEFAULT_BAUDRATE);
      }
      // Status 0 marks a stored block.
      return Reply::ok(code, Bytes{0});
    };
  };
  d.on(0x0311, block_read(0x0311, &McuData::settings));
  d.on(0x0312, block_write(0x0312, &McuData::settings, true));
  d.on(0x0318, block_read(0x0318, &McuData::plugin_settings));
  d.on(0x0319, block_write(0x0319, &McuData::plugin_settings, true));
  d.on(0x0313, [this](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto& data = mcus_[mcu.address];
    // Both tables go back to their defaults, and blocks missing from the defaults vanish.
    data.settings = data.settings_defaults;
    data.plugin_settings = data.plugin_settings_defaults;
    ++data.settings_erasures;
    settings_erasures_.emplace_back(mcu.address, data.op_mode);
    return Reply::ok(0x0313);
  });
  d.on(0x0301, block_read(0x0301, &McuData::production_data));
  d.on(0x0302, block_write(0x0302, &McuData::production_data, false));

  // Each of these codes answers the digest stored under that same code, or NOK when there is none.
  for (std::uint16_t code : {0x0604, 0x0314, 0x2000, 0x031A, 0x2013}) {
    d.on(code, [this, code](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
      std::lock_guard guard(mutex_);
      const auto& digests = mcus_[mcu.address].digests;
      auto it = digests.find(code);
      if (it == digests.end()) return Reply::nok();
      return Reply::ok(code, it->second);
    });
  }

  d.on(0x031F, [this](Device&, const McuProfile& mcu, const Frame&) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& cpus = mcus_[mcu.address].plugin_mcus;
    if (!cpus) return Reply::nok();
    Bytes out;
    for (int c : *cpus) out.push_back(static_cast<std::uint8_t>(c));
    return Reply::ok(0x031F, out);
  });

  d.on(0x0320, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& header = mcus_[mcu.address].plugin_header;
    // Only area 0 is answered. Bytes 1..2 limit how many header bytes follow the flags byte, and
    // the header's own size caps them.
    if (!header || f.payload.empty() || f.payload[0] != 0) return Reply::nok();
    const std::size_t wanted = le(f.payload, 1, 2);
    Bytes out{static_cast<std::uint8_t>(header->first)};
    out.insert(out.end(), header->second.begin(),
               header->second.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, header->second.size())));
    return Reply::ok(0x0320, out);
  });

  // The address is two bytes and the length one byte, so a read covers at most 255 bytes. Each
  // read is logged before any NOK, refused ones too. 0x2006 and 0x2014 both read `debug_map`.
  auto memmap = [this](std::uint16_t code, Bytes McuData::*memory, bool debug) {
    return [this, code, memory, debug](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
      std::lock_guard guard(mutex_);
      const auto& data = mcus_[mcu.address];
      const int addr = static_cast<int>(le(f.payload, 0, 2));
      const int length = static_cast<int>(le(f.payload, 2, 1));
      memmap_reads_.emplace_back(addr, length);
      if (debug && data.debug_reads_nok) return Reply::nok();
      auto bytes = slice(data.*memory, static_cast<std::uint64_t>(addr), static_cast<std::uint64_t>(length));
      if (!bytes) return Reply::nok();
      return Reply::ok(code, *bytes);
    };
  };
  d.on(0x2004, memmap(0x2004, &McuData::input_map, false));
  d.on(0x2006, memmap(0x2006, &McuData::debug_map, true));
  d.on(0x2014, memmap(0x2014, &McuData::debug_map, true));

  d.on(0x2003, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    auto& data = mcus_[mcu.address];
    // Payload: bytes 0..1 give the time to use, bytes 2..3 the address, and the rest the data.
    if (data.dmode != 1 || f.payload.size() < 4) return Reply::nok();
    const int addr = static_cast<int>(le(f.payload, 2, 2));
    Bytes bytes(f.payload.begin() + 4, f.payload.end());
    // The map grows to fit: address 10 with 3 bytes into an 8-byte map resizes it to 13.
    if (data.input_map.size() < static_cast<std::size_t>(addr) + bytes.size()) {
      data.input_map.resize(static_cast<std::size_t>(addr) + bytes.size());
    }
    std::copy(bytes.begin(), bytes.end(), data.input_map.begin() + addr);
    data.fake_inputs.emplace_back(static_cast<int>(le(f.payload, 0, 2)), addr, std::move(bytes));
    return Reply::ok(0x2003);
  });

  d.on(0x0603, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    // The guard sits in bytes 2..5 and the file-system index in bytes 0..1; only a matching guard
    // records the erasure.
    if (f.payload.size() < 6 || le(f.payload, 2, 4) != guards_.erase_flash_log) return Reply::nok();
    mcus_[mcu.address].flash_log_erasures.push_back(static_cast<int>(le(f.payload, 0, 2)));
    return Reply::ok(0x0603);
  });

  d.on(0x2001, [this](Device&, const McuProfile& mcu, const Frame& f) -> std::optional<Reply> {
    std::lock_guard guard(mutex_);
    const auto& data = mcus_[mcu.address];
    const int index = static_cast<int>(le(f.payload, 0, 2));
    debug_page_reads_.push_back(index);
    // Pages are 16 bytes, so index 3 reads `debug_map` bytes 48..63. The index is logged before
    // the bounds check.
    auto bytes = slice(data.debug_map, static_cast<std::uint64_t>(index) * 16, 16);
    if (!bytes) return Reply::nok();
    Bytes out;
    // Reply: the index as two bytes, the page, then two zero bytes.
    put_le(out, static_cast<std::uint32_t>(index), 2);
    out.insert(out.end(), bytes->begin(), bytes->end());
    put_le(out, 0, 2);
    return Reply::ok(0x2001, out);
  });
}

}  // namespace devsim
