// The device operations of a bus session: what the target MCU holds (firmware, asset blob and
// plug-in identities, compatibility digests), its settings blocks, production data and memory
// maps. Each is a short sequence of catalogue commands sent through the session's directory.
#include "revoziz/comm/nurvbus/session.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/headers.hpp"
#include "revoziz/specs.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/crc.hpp"
#include "revoziz/util/le_reader.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::comm::nurvbus {

namespace nb = gen::nurvbus3c;

namespace {

// Function-local static, so the module logger is looked up once, on first use, and the same
// reference is returned on every later call.
util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.nurvbus.session");
  return logger;
}

// This mutex and the optional parameters below are function-local statics shared by every session
// in the process. Every read and write of the default goes through the two functions that lock
// this mutex.
std::mutex& safety_crc_mutex() {
  static std::mutex m;
  return m;
}
std::optional<SafetyCrcParams>& safety_crc_default() {
  static std::optional<SafetyCrcParams> value;
  return value;
}

// Gives the name of the first listed type that the exception matches, for log lines. The checks
// run in this order, so a type derived from two listed ones reports the earlier name. Any other
// exception reads "RevozizException".
const char* kind_name(const std::exception& e) {
  if (dynamic_cast<const GotNOK*>(&e)) return "GotNOK";
  if (dynamic_cast<const GotNoReply*>(&e)) return "GotNoReply";
  if (dynamic_cast<const GotZeroLengthReply*>(&e)) return "GotZeroLengthReply";
  if (dynamic_cast<const GotBadReply*>(&e)) return "GotBadReply";
  if (dynamic_cast<const GotFail*>(&e)) return "GotFail";
  if (dynamic_cast<const CRCError*>(&e)) return "CRCError";
  return "RevozizException";
}

// Builds a KVID from the signed reply fields: a project in namespace `ns` with its major and minor
// ids, plus a major and pre version. Each field is converted to unsigned with static_cast.
id::KVID kvid_of(const char* ns, std::int64_t major_id, std::int64_t minor_id,
                 std::int64_t major_version, std::int64_t pre_version) {
  return id::KVID(id::Project(ns, static_cast<std::uint64_t>(major_id), static_cast<std::uint64_t>(minor_id)),
                  id::KVVersion(static_cast<std::uint64_t>(major_version),
                                static_cast<std::uint64_t>(pre_version)));
}

}  // namespace

// Sets the process-wide safety-CRC parameters, or clears them when given nullopt.
// write_settingsblock falls back to them for a legacy block when its caller passes none.
void configure_default_safety_crc(std::optional<SafetyCrcParams> params) {
  std::lock_guard guard(safety_crc_mutex());
  safety_crc_default() = params;
}

// Returns a copy taken under the lock, so a caller never sees a value while another thread is
// assigning it.
std::optional<SafetyCrcParams> configured_default_safety_crc() {
  std::lock_guard guard(safety_crc_mutex());
  return safety_crc_default();
}

// Tries up to three sources for the firmware identity in turn: the version-2 command, then the
// version-1 command, then the bootloader and firmware headers read from flash. A NOK from the
// version-2 or version-1 command falls through to the next source, and so does a missing reply to
// the version-2 command. Any other error propagates.
id::SoftwareInfo Session::get_fw_version(std::optional<std::int64_t> n_attempts) {
  nb::SendOptions quiet;
  // A NOK is expected from devices that lack these commands, so it is logged at DEBUG instead of
  // the default level.
  quiet.resp_loglvl = nb::ResponseToLogLevel{{CODE_NOK, util::logging::DEBUG}};
  quiet.n_attempts = n_attempts;
  try {
    auto r = send.get_version2(quiet);
    // The family code is narrowed to a byte and looked up. An unknown code gives a SoftwareInfo
    // with no family, not an error.
    const auto* family = id::NURVBUS_CODE_TO_FAMILY.find(static_cast<std::uint8_t>(r->product_family()));
    return id::SoftwareInfo(
        kvid_of("SW", r->major_id(), r->minor_id(), r->major_version(), r->pre_version()),
        family ? std::optional<id::ProductFamily>(*family) : std::nullopt);
  } catch (const GotNOK& e) {
    log().debug("Version 2 FW version failed with {}. Falling back to version 1.", kind_name(e));
    // The MCU answers: the rest is read with every attempt.
    quiet.n_attempts.reset();
  } catch (const GotNoReply& e) {
    // After a missing reply, `quiet` keeps the caller's attempt limit, so the version-1 probe is
    // bounded the same way.
    log().debug("Version 2 FW version failed with {}. Falling back to version 1.", kind_name(e));
  }
  // Only a NOK from version 1 leads on to flash. A missing reply here propagates to the caller.
  try {
    auto r = send.get_version1(quiet);
    return id::SoftwareInfo(
        kvid_of("SW", r->major_id(), r->minor_id(), r->major_version(), r->pre_version()));
  } catch (const GotNOK&) {
    log().debug("Version 1 FW version failed with GotNOK. Reading version from device memory.");
  }
  return fw_version_from_flash();
}

// Makes sure the target MCU's facts are known, then looks up its MCU type in the catalogue. The
// MCU is queried when it has no entry or its flags are not yet known. If it still has no entry
// after the query, type 0 is looked up. A type the catalogue lacks raises.
const specs::MCUType& Session::target_flash_layout() {
  auto& v = vstate();
  auto& p = pstate();
  // The target is read once, so the query and both lookups concern the same MCU.
  const int target = v.dst_addr;
  if (const auto* facts = p.mcu.find(target); !facts || !facts->flags_known) {
    log().debug("Querying MCU {} for its type.", target);
    query_mcu();
  }
  // Looked up again after the query instead of reusing `facts`, so the query's result is what
  // counts.
  const auto* target_facts = p.mcu.find(target);
  // The flash layout is that of the MCU whose flash is read.
  const int mcu_type = target_facts ? target_facts->mcu_type : 0;
  const specs::MCUType* entry = specs::find_mcu_type(mcu_type);
  if (!entry) {
    throw RevozizException(fmt::format(
        "Unable to read flash: MCU {} is of type 0x{:04X}, which the MCU catalogue does not hold.",
        target, mcu_type));
  }
  return *entry;
}

// The address must fit 32 bits. A reply shorter than `length` is a bad reply; a longer one is cut
// down, so asking for 20 bytes and receiving 24 returns the first 20.
Bytes Session::read_flash(std::uint64_t addr, std::int64_t length) {
  if (addr > 0xFFFFFFFFull) throw InvalidFormatError(fmt::format("Flash address 0x{:X} out of range.", addr));
  auto reply = send.memory_read(static_cast<std::int64_t>(addr), length);
  if (static_cast<std::int64_t>(reply->data().size()) < length) {
    throw GotBadReply(fmt::format("Read {} of {} bytes at 0x{:X}.", reply->data().size(), length, addr));
  }
  return Bytes(reply->data().begin(), reply->data().begin() + length);
}

// Reads the start of flash in one command and decodes the bootloader header at its front; the rest
// of the pair from_buffer returns is dropped.
fw::BootloaderHeader Session::read_bootloader_header() {
  auto& p = pstate();
  const specs::MCUType& entry = target_flash_layout();
  const auto* main_facts = p.mcu.find(p.main_addr);
  const auto* target_facts = p.mcu.find(vstate().dst_addr);
  std::int64_t packet = 0;
  // The read size is the smallest of the main MCU's transmit and receive packet sizes and the
  // target's transmit size. If either MCU's facts are missing, or that minimum is not positive,
  // 512 is used. Example: main tx 256, main rx 300, target tx 128 gives 128, so 117 bytes are
  // read.
  if (main_facts && target_facts) {
    packet = std::min({main_facts->max_tx_pkt_size, main_facts->max_rx_pkt_size,
                       target_facts->max_tx_pkt_size});
  }
  if (packet <= 0) packet = 512;
  if (packet <= 11) throw builtin::ValueError(fmt::format("Packet size {} too small to read flash.", packet));
  const Bytes head = read_flash(entry.addr_flash_start, packet - 11);
  return fw::BootloaderHeader::from_buffer(head).first;
}

// Reconstructs the firmware identity from flash. The bootloader header gives the firmware start
// address. The 36 bytes there decode to a FirmwareStart holding a pointer to the firmware header.
// If the pointer lies within the flash, 36 bytes at it give the major and pre versions; otherwise
// they stay 0 and 255. The project ids come from the bootloader header.
id::SoftwareInfo Session::fw_version_from_flash() {
  const specs::MCUType* entry = &target_flash_layout();
  const fw::BootloaderHeader bootloader = read_bootloader_header();
  auto read = [&](std::uint64_t addr, std::int64_t length) { return read_flash(addr, length); };
  const Bytes start_bytes = read(bootloader.fw_start_addr, 36);
  const auto start = fw::FirmwareStart::from_buffer(0, start_bytes);
  int major_version = 0, pre_version = 255;
  // The distance is the header pointer's offset from the firmware start. Example: start 0x08004000
  // and pointer 0x08004200 give 0x200, which is inside a flash of any larger size. An unknown
  // flash size, a negative distance or one beyond the total flash size all mean no firmware header
  // is read.
  const std::int64_t distance = static_cast<std::int64_t>(start.firmware_header_ptr) -
                                static_cast<std::int64_t>(bootloader.fw_start_addr);
  if (!entry->size_flash_total || distance < 0 ||
      static_cast<std::uint64_t>(distance) > *entry->size_flash_total) {
    // A pointer past the flash: no firmware to speak of.
    major_version = 0;
    pre_version = 255;
  } else {
    const Bytes header_bytes = read(start.firmware_header_ptr, 36);
    const auto header = fw::FirmwareHeader::from_buffer(0, header_bytes);
    major_version = header.version_major;
    pre_version = header.version_pre;
  }
  std::optional<id::ProductFamily> family;
  // Only these two project ids map to a product family; any other id leaves the family empty.
  if (bootloader.major_id == 683) {
    family = id::ProductFamily::YX_TX;
  } else if (bootloader.major_id == 668) {
    family = id::ProductFamily::YX_RX;
  } else {
    log().debug("No product family known for project {}.", bootloader.major_id);
  }
  return id::SoftwareInfo(kvid_of("SW", bootloader.major_id, bootloader.minor_id, major_version, pre_version),
                          family);
}

// One command reads the blob info at `index`. The KVID uses namespace "DDB", no family is given,
// and the blob type is passed on. Any error from the command propagates.
id::SoftwareInfo Session::get_blob_version(int index,
                                           std::optional<nb::ResponseToLogLevel> resp_loglvl) {
  nb::SendOptions options;
  options.resp_loglvl = resp_loglvl;
  auto r = send.zv_tx_mb_db_blob_info_get_idx(index, options);
  return id::SoftwareInfo(kvid_of("DDB", r->blob_major_id(), r->blob_minor_id(), r->blob_version(),
                                  r->blob_pre_version()),
                          std::nullopt, r->blob_type());
}

std::optional<id::KVID> Session::get_blob_kvid() {
  // Few MCUs have an asset blob, and no query tells which.
  try {
    // Index 0 is probed with NOK logged at DEBUG. Both NOK and a missing reply mean no blob; every
    // other error propagates.
    return get_blob_version(0, nb::ResponseToLogLevel{{CODE_NOK, util::logging::DEBUG}}).kvid();
  } catch (const GotNOK&) {
    return std::nullopt;
  } catch (const GotNoReply&) {
    return std::nullopt;
  }
}

// Bit 0 of the reply flags marks a valid plugin; when it is clear, no header is parsed and nullopt
// is returned. Otherwise the header elements are narrowed to bytes and handed to
// GeneralHeader::parse, whose result is returned as is.
std::optional<habi::GeneralHeader> Session::get_habi_header(int area, int length) {
  auto r = send.query_plugin_header(area, length);
  if (!(r->flags() & 0x01)) {
    log().info("HABI plugin in area {} is not valid.", area);
    return std::nullopt;
  }
  Bytes raw;
  for (auto b : r->header()) raw.push_back(static_cast<std::uint8_t>(b));
  return habi::GeneralHeader::parse(raw);
}

// Uses get_habi_header's default area and length.
std::optional<id::KVID> Session::get_plugin_kvid() {
  if (auto header = get_habi_header()) return header->get_kvid();
  log().info("No HABI plugin in MCU {}.", vstate().dst_addr);
  return std::nullopt;
}

// The CPU numbers go into a set, so repeats collapse. A NOK means the device has no plugin support
// and gives an empty set; other errors propagate.
std::set<int> Session::get_plugin_mcus() {
  try {
    auto r = send.query_plugin_support_from_main_cpu();
    std::set<int> out;
    for (auto cpu : r->cpus()) out.insert(static_cast<int>(cpu));
    return out;
  } catch (const GotNOK&) {
    log().debug("Device does not implement HABI plugin support.");
    return {};
  }
}

// A missing plugin gives nullopt for HABI_PLUGIN. The firmware and asset reads raise instead of
// returning empty. Payload types not handled here raise ValueError, naming the type and its
// number.
std::optional<id::SoftwareInfo> Session::get_swinfo(fw::PayloadType payload_type) {
  switch (payload_type) {
    case fw::PayloadType::FIRMWARE:
      return get_fw_version();
    case fw::PayloadType::HABI_PLUGIN:
      if (auto kvid = get_plugin_kvid()) return id::SoftwareInfo(*kvid);
      return std::nullopt;
    case fw::PayloadType::ASSETS:
      return get_blob_version();
    default:
      break;
  }
  throw builtin::ValueError(fmt::format("Unable to retrieve SoftwareInfo for <PayloadType.{}: {}>.",
                                        fw::name(payload_type),
                                        static_cast<int>(payload_type)));
}

// Each digest type maps to a command code that get_sha1 maps back to its command.
// SHA1_ASSETCOLLECTION, and any value outside the switch, has no command and raises LookupError.
std::string Session::get_compat_id(fw::InterpretiveCompatType compat_type) {
  using C = fw::InterpretiveCompatType;
  switch (compat_type) {
    case C::SHA1_LOGGING: return get_sha1(0x0604);
    case C::SHA1_CONFIGURATION: return get_sha1(0x0314);
    case C::SHA1_TELEMETRY: return get_sha1(0x2000);
    case C::SHA1_PLUGINPARAM: return get_sha1(0x031A);
    case C::SHA1_PLUGINMM: return get_sha1(0x2013);
    case C::SHA1_ASSETCOLLECTION: break;
  }
  throw builtin::LookupError(fmt::format("No command reads the {} digest.", fw::name(compat_type)));
}

// Sends the command belonging to `code`, requires a 20-byte SHA-1, and returns it as hexdump text.
// An unlisted code raises before anything is sent.
std::string Session::get_sha1(std::uint16_t code) {
  Bytes digest;
  std::string kind;
  switch (code) {
    case 0x0604: digest = send.get_flash_log_sha1()->sha1(); kind = "SHA1_LOGGING"; break;
    case 0x0314: digest = send.get_settings_sha1()->sha1(); kind = "SHA1_CONFIGURATION"; break;
    case 0x2000: digest = send.get_debug_hash_def()->dbg_def_sha1(); kind = "SHA1_TELEMETRY"; break;
    case 0x031A: digest = send.get_plugin_settings_sha1()->sha1(); kind = "SHA1_PLUGINPARAM"; break;
    case 0x2013: digest = send.get_plugin_debug_hash_def()->dbg_def_sha1(); kind = "SHA1_PLUGINMM"; break;
    default:
      throw builtin::ValueError(fmt::format("Command 0x{:04X} reads no compatibility digest.", code));
  }
  if (digest.size() != 20) {
    throw GotBadReply(fmt::format("Digest of {} bytes, not 20.", digest.size()));
  }
  std::string digits = util::hexdump(digest);
  log().debug("Got {} digest {}.", kind, digits);
  return digits;
}

// Only fwparam and pluginparam have read commands; any other interface raises without sending.
Bytes Session::read_settings(InterfaceID interface, int index) {
  if (interface == InterfaceID::fwparam) return send.read_settings_block(index)->settings_block();
  if (interface == InterfaceID::pluginparam) {
    return send.read_plugin_settings_block(index)->settings_block();
  }
  throw builtin::ValueError(fmt::format("There is no method to read a settings block for interface {}.",
                                        interface.name()));
}

// The mask decides the write. An empty or all-0xFF mask writes `block.data` unchanged. A non-empty
// all-zero mask writes nothing. A partly set mask reads the block back from the device, merges it
// with the new data, renews the checksum, and then writes.
SettingsWrite Session::write_settingsblock(InterfaceID interface, const SettingsBlock& block,
                                          std::optional<SafetyCrcParams> safety_crc) {
  if (interface != InterfaceID::fwparam && interface != InterfaceID::pluginparam) {
    throw builtin::ValueError(fmt::format(
        "There is no method to write a settings block for interface {}.", interface.name()));
  }
  const auto& mask = block.mask;
  // std::all_of is true on an empty mask, so an empty mask counts as all 0xFF; all_zero needs at
  // least one byte.
  const bool all_ff = std::all_of(mask.begin(), mask.end(), [](auto b) { return b == 0xFF; });
  const bool all_zero =
      !mask.empty() && std::all_of(mask.begin(), mask.end(), [](auto b) { return b == 0x00; });
  Bytes data = block.data;
  if (all_zero) {
    log().info("Block is fully masked. Write aborted.");
    // This returns status 0 with empty data. write_settings treats 0 as success, so the following
    // blocks are still written.
    return SettingsWrite{block, {}, 0};
  }
  if (!all_ff) {
    std::optional<SafetyCrcParams> params;
    // Only blocks without a key need safety-CRC parameters: the argument comes first, then the
    // process default. With neither, the write is refused before the device is read.
    if (!block.has_key) {
      params = safety_crc ? safety_crc : configured_default_safety_crc();
      if (!params) {
        throw RevozizException(fmt::format(
            "No safety-CRC start value and final XOR for partly masked legacy block {}: write refused.",
            block.index));
      }
    }
    const Bytes device = read_settings(interface, block.index);
    if (device.size() < mask.size() || data.size() < mask.size()) {
      throw GotBadReply(fmt::format(
          "Settings block {} read back with {} bytes cannot be merged under a mask of {} bytes.",
          block.index, device.size(), mask.size()));
    }
    for (std::size_t i = 0; i < mask.size(); ++i) {
      // Where a mask bit is 1 the new data wins; where it is 0 the device byte stays. Example:
      // device 0xAB, data 0x12, mask 0xF0 gives 0x0B | 0x10 = 0x1B. Bytes past the mask's length
      // keep the new data.
      data[i] = static_cast<std::uint8_t>((device[i] & ~mask[i]) | (data[i] & mask[i]));
    }
    if (data.size() < 4) {
      throw builtin::ValueError(fmt::format("Settings block {} too short for its checksums.", block.index));
    }
    // A keyed block ends in a little-endian CRC over every byte before it. A CRC of 0x1234 becomes
    // the final bytes 34 12.
    if (block.has_key) {
      const auto crc = util::calculate_crc(ByteView(data.data(), data.size() - 2));
      const Bytes closing = util::to_le(crc, 2);
      std::copy(closing.begin(), closing.end(), data.end() - 2);
    } else {
      // `params` is always set on this path, since the check above refused keyless blocks without
      // it.
      util::mutate_crc(data, block.safe, params->init, params->xor_out);
    }
  }
  int status = 0;
  if (interface == InterfaceID::fwparam) {
    // The write reply's status code is returned together with the merged bytes that were sent.
    status = static_cast<int>(send.write_settings_block(block.index, data)->status_code());
  } else {
    status = static_cast<int>(send.write_plugin_settings_block(block.index, data)->status_code());
  }
  return SettingsWrite{block, data, status};
}

// Writes the blocks in order and returns one result for each block attempted, including the first
// failing one. Example: three blocks with the second returning status 5 give two results.
std::vector<SettingsWrite> Session::write_settings(InterfaceID interface,
                                                   const std::vector<SettingsBlock>& blocks,
                                                   std::optional<SafetyCrcParams> safety_crc) {
  log().debug("Writing {} block(s) for {}.", blocks.size(),
              pd::meta::interface_profile(interface).name.long_presentation);
  std::vector<SettingsWrite> out;
  for (const auto& block : blocks) {
    out.push_back(write_settingsblock(interface, block, safety_crc));
    // The blocks after a failed one are not written: callers stop at the first failure.
    if (out.back().result != 0) break;
  }
  return out;
}

Bytes Session::read_production_data(int index) {
  log().debug("Reading production data at index {}.", index);
  return send.read_production_data(index)->production_data_block();
}

// Data made only of 0xFF bytes draws a warning but is still written. Spontaneous-reset handling
// runs after the write reply and before the status is returned.
int Session::write_production_data(const Bytes& data, int index,
                                   std::optional<bool> spontaneous_reset) {
  if (!data.empty() && std::all_of(data.begin(), data.end(), [](auto b) { return b == 0xFF; })) {
    log().warning("Writing blank production data.");
  }
  log().info("Writing production data at index {}.", index);
  const int status = static_cast<int>(send.write_production_data(index, data)->status_code());
  _treat_spontaneous_reset(spontaneous_reset);
  return status;
}

// Reads every 16-byte debug page touched by [address, address + length), joins them, and cuts out
// the span. Example: address 20 and length 30 give pages 1 to 3 (48 bytes from address 16) and
// offset 4, so bytes 4 to 33 are returned. Every page must hold exactly 16 bytes.
Bytes Session::read_debug_pages(std::int64_t address, std::int64_t length) {
  const std::int64_t first = address / 16;
  const std::int64_t end = (address + length + 15) / 16;
  Bytes pages;
  for (std::int64_t page = first; page < end; ++page) {
    const auto reply = send.get_debug_data(page);
    if (reply->dbg_data().size() != 16) {
      throw GotBadReply(fmt::format("Debug page {} holds {} bytes, not 16.", page, reply->dbg_data().size()));
    }
    pages.insert(pages.end(), reply->dbg_data().begin(), reply->dbg_data().end());
  }
  const std::int64_t offset = address - 16 * first;
  if (static_cast<std::int64_t>(pages.size()) < offset + length) {
    throw GotBadReply(fmt::format("Debug pages hold {} bytes, not {}.", pages.size(), offset + length));
  }
  return Bytes(pages.begin() + offset, pages.begin() + offset + length);
}

// Reads a memory map in pieces of up to 242 bytes with the command for the interface, and each
// piece must come back with exactly the size asked. A zero length sends nothing and returns empty.
// On a NOK, the two read-only maps fall back to debug pages, while fwmm_rw rethrows.
Bytes Session::read_memmap(InterfaceID interface, std::int64_t address, std::int64_t length) {
  const auto long_type = pd::meta::interface_profile(interface).name.long_type;
  log().info("Reading {} from address {} with length {}.", long_type, address, length);
  if (interface != InterfaceID::fwmm_rw && interface != InterfaceID::fwmm_ro &&
      interface != InterfaceID::pluginmm) {
    throw builtin::ValueError(fmt::format("Interface {} has no memory map bound to it.", long_type));
  }
  if (address < 0 || length < 0) throw builtin::ValueError("Memory-map address and length must not be negative.");
  constexpr std::int64_t PIECE = 242;
  // Every piece's start address must fit the command's 16-bit field; refuse before the first
  // piece rather than fail half-way through the read.
  constexpr std::int64_t LAST_ADDRESS = 0xFFFF;
  // The check is on the start of the last piece. Example: address 0xFF00 and length 500 give
  // pieces at offsets 0, 242 and 484; 484 exceeds 0xFFFF - 0xFF00 = 255, so the read is refused
  // before any piece is sent.
  if (length > 0 && (address > LAST_ADDRESS || (length - 1) / PIECE * PIECE > LAST_ADDRESS - address)) {
    throw builtin::ValueError(fmt::format(
        "Memory-map read of {} bytes from address {} runs past the addressable memory map.", length,
        address));
  }
  Bytes out;
  try {
    for (std::int64_t at = address; at < address + length; at += PIECE) {
      const std::int64_t n = std::min(PIECE, address + length - at);
      const Bytes* part = nullptr;
      // `keep` holds the reply so that `part`, which points into it, stays valid after `r` leaves
      // its branch.
      ResponsePtr keep;
      if (interface == InterfaceID::fwmm_rw) {
        auto r = send.read_input_data(at, n);
        keep = r;
        part = &r->input_data();
      } else if (interface == InterfaceID::fwmm_ro) {
        auto r = send.read_debug_data(at, n);
        keep = r;
        part = &r->debug_data();
      } else {
        auto r = send.read_plugin_debug_data(at, n);
        keep = r;
        part = &r->debug_data();
      }
      if (static_cast<std::int64_t>(part->size()) != n) {
        throw GotBadReply(fmt::format("Memory-map read at address {} returned {} bytes, not {}.", at,
                                      part->size(), n));
      }
      out.insert(out.end(), part->begin(), part->end());
    }
  } catch (const GotNOK&) {
    if (interface == InterfaceID::fwmm_rw) throw;
    // The fallback reads the whole span again from `address`; any pieces already read are dropped.
    return read_debug_pages(address, length);
  }
  return out;
}

Bytes Session::read_memory_space(const fw::MemorySpace& space) {
  // These bounds are checked before the values are narrowed to int64; read_memmap applies its own
  // stricter address-range check afterwards.
  if (space.address > 0xFFFF || space.size > 0xFFFFFF) {
    throw builtin::ValueError("Memory space lies outside the addressable memory map.");
  }
  return read_memmap(space.interface, static_cast<std::int64_t>(space.address),
                     static_cast<std::int64_t>(space.size));
}

void Session::write_inputmap(std::int64_t address, const Bytes& data, int time_to_use) {
  log().info("Writing to input map at address {}.", address);
  // The limit matches the memory-map piece size. The reply of fake_input is not inspected.
  if (data.size() > 242) throw builtin::ValueError("Input to memory map too large.");
  send.fake_input(time_to_use, address, data);
}

void Session::erase_flash_log() {
  log().info("Requesting removal of logs on device.");
  // The guard constant travels as the command argument; send_cmd masks fields named "password" and
  // the frame checksum in what it passes to the driver.
  send.erase_flash_log_fs(0, nb::guard_value(nb::GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD));
}

}  // namespace revoziz::comm::nurvbus
