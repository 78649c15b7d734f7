#include "revoziz/comm/nurvbus/session.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "revoziz/comm/nurvbus/retry.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/headers.hpp"
#include "revoziz/fw/modes.hpp"
#include "revoziz/specs.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/crc.hpp"

namespace revoziz::comm::nurvbus {

namespace nb = gen::nurvbus3c;
using fw::OpMode;

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::get_logger("revoziz.comm.nurvbus.session");
  return logger;
}

constexpr int ESP32_C3_FN4 = nb::CPU_QUERY_CPUID_ESP32_C3_FN4;

std::mutex& safety_crc_mutex() {
  static std::mutex m;
  return m;
}
std::optional<SafetyCrcParams>& safety_crc_default() {
  static std::optional<SafetyCrcParams> value;
  return value;
}

std::string hex_upper(ByteView bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

const char* kind_name(const std::exception& e) {
  if (dynamic_cast<const GotNOK*>(&e)) return "GotNOK";
  if (dynamic_cast<const GotNoReply*>(&e)) return "GotNoReply";
  if (dynamic_cast<const GotZeroLengthReply*>(&e)) return "GotZeroLengthReply";
  if (dynamic_cast<const GotBadReply*>(&e)) return "GotBadReply";
  if (dynamic_cast<const GotFail*>(&e)) return "GotFail";
  if (dynamic_cast<const CRCError*>(&e)) return "CRCError";
  return "RevozizException";
}

}  // namespace

std::string op_mode_name(int mode) {
  auto name = OpMode(mode).name();
  return name ? std::string(*name) : std::to_string(mode);
}

void configure_default_safety_crc(std::optional<SafetyCrcParams> params) {
  std::lock_guard guard(safety_crc_mutex());
  safety_crc_default() = params;
}

std::optional<SafetyCrcParams> configured_default_safety_crc() {
  std::lock_guard guard(safety_crc_mutex());
  return safety_crc_default();
}

Session::Session(Messenger& msngr, std::unique_ptr<Messenger> owned_msngr, SessionResources owned)
    : send([this](const nb::BaseNurvbusCommand& cmd, const nb::SendOptions& options) {
        return _loop_cmd(cmd, options.dst_addr, options.timeout, options.n_attempts,
                         options.resp_loglvl);
      }),
      owned_(std::move(owned)),
      owned_msngr_(std::move(owned_msngr)),
      msngr_(&msngr) {}

Session::ResponsePtr Session::_loop_cmd(const nb::BaseNurvbusCommand& cmd,
                                        std::optional<std::int64_t> dst_addr,
                                        std::optional<double> timeout,
                                        std::optional<std::int64_t> n_attempts,
                                        std::optional<nb::ResponseToLogLevel> resp_loglvl) {
  const int attempts = (!n_attempts || *n_attempts == 0) ? pstate().n_attempts
                                                         : static_cast<int>(*n_attempts);
  std::optional<int> dst;
  if (dst_addr) dst = static_cast<int>(*dst_addr);
  const nb::ResponseToLogLevel levels = resp_loglvl.value_or(nb::ResponseToLogLevel{});
  return retry_loop(
      [&](int) -> ResponsePtr {
        try {
          return msngr_->send_cmd(cmd, dst, timeout, levels);
        } catch (const DeviceReboot&) {
          // The command is not repeated after a reboot: the caller knows whether it expected one.
          log().debug("Device rebooted.");
          msngr_->reconnect();
          query_mcu(std::nullopt, false, true);
          throw;
        }
      },
      attempts, std::nullopt, [this] { msngr_->on_retry_send_command(); });
}

Session::CPUQueryPtr Session::level1_answer(bool first_contact, std::optional<double> timeout) {
  try {
    return _special_query(first_contact);
  } catch (const Hestbus4QueryResponse& signal) {
    nb::SendOptions options;
    options.dst_addr = signal.main_mcu();
    options.timeout = timeout.value_or(pstate().timeout_connected);
    return send.cpu_query(options);
  }
}

Session::CPUQueryPtr Session::query_mcu(std::optional<double> timeout, bool force_level1,
                                        bool rebooted) {
  auto& v = vstate();
  auto& p = pstate();
  CPUQueryPtr answer;
  int level = 2;
  if (v.dst_addr == PLACEHOLDER_MCU || p.main_addr == PLACEHOLDER_MCU || force_level1) {
    level = 1;
    answer = level1_answer(true, timeout);
  } else {
    try {
      answer = _aggressive_handshake(timeout.value_or(p.timeout_unconnected));
    } catch (const GotNOK&) {
      if (!state().targeting_main()) throw;
      log().warning("Device may be using protocol older than Nurvbus3.");
      level = 1;
      answer = level1_answer(false, timeout);
    }
  }
  if (p.main_addr == PLACEHOLDER_MCU) p.main_addr = static_cast<int>(answer->main_cpu_addr());
  if (v.dst_addr == PLACEHOLDER_MCU) v.dst_addr = p.main_addr;
  p.note_bus_version(*answer);
  v.mcu[v.dst_addr].update_from_response(*answer, level, rebooted);
  p.mcu[v.dst_addr].update_from_response(*answer);
  return answer;
}

Session::CPUQueryPtr Session::_special_query(bool first_contact) {
  auto& p = pstate();
  if (first_contact) {
    log().debug("Sending special MCU query for first contact.");
  } else {
    log().debug("Sending special MCU query.");
  }
  if (first_contact && driver().baudrate() != DEFAULT_BAUDRATE) {
    log().info("Dropping baud rate for first contact.");
    driver().set_baudrate(DEFAULT_BAUDRATE);
  }
  const int attempts = first_contact ? timing::FIRST_CONTACT_ATTEMPTS : p.n_attempts;
  const double pause = p.timeout_unconnected * timing::LEVEL1_PAUSE_FRACTION;
  return retry_loop(
      [&](int n) {
        if (first_contact) msngr_->prepare_special_query(n % 2 == 0);
        return msngr_->send_special_query();
      },
      attempts, p.timeout_unconnected, [pause] { util::clock()->sleep(pause); });
}

Session::CPUQueryPtr Session::_aggressive_handshake(double overall_timeout) {
  auto clock = util::clock();
  const double start = clock->now();
  double read_timeout = timing::LEVEL2_FIRST_TIMEOUT;
  // The deadline is checked only before each round; each round's waits grow with the time spent.
  while (clock->now() - start < overall_timeout) {
    try {
      nb::SendOptions options;
      options.timeout = read_timeout;
      return send.cpu_query(options);
    } catch (const GotNoReply&) {
      read_timeout = clock->now() - start;
    }
  }
  throw GotNoReply(fmt::format("Aggressive handshake failed after {:.02f}.", clock->now() - start));
}

void Session::set_target_mcu(int new_addr) {
  auto& v = vstate();
  auto& p = pstate();
  if (v.dst_addr == new_addr) {
    log().debug("Not changing target MCU address: Already {}.", new_addr);
    return;
  }
  log().debug("Changing destination address from {} to {}.", v.dst_addr, new_addr);
  v.dst_addr = p.main_addr;
  if (p.external && new_addr != p.main_addr) {
    try {
      set_operating_mode(OpMode::FORWARDING);
    } catch (const std::exception&) {
      log().warning("Could not set main MCU to forward traffic.");
      throw;
    }
  }
  v.dst_addr = new_addr;
}

void Session::negotiate_baudrate(std::optional<int> desired) {
  std::vector<int> rates;
  if (!desired) {
    rates = {timing::NEGOTIATED_BAUDRATE_FIRST, DEFAULT_BAUDRATE};
  } else if (*desired == driver().baudrate()) {
    log().debug("Already at baud rate {}.", *desired);
    return;
  } else {
    rates = {*desired};
  }
  log().debug("Testing baud rates [{}] starting from {}.", fmt::join(rates, ", "),
              driver().baudrate());
  for (int rate : rates) {
    log().debug("Trying baud rate {}.", rate);
    try {
      nb::SendOptions options;
      options.resp_loglvl = nb::ResponseToLogLevel{{CODE_FAIL, util::logging::DEBUG}};
      send.set_bus_speed(rate, options);
    } catch (const GotNOK&) {
      log().debug("Bus speed command not understood by device.");
      return;
    } catch (const GotNoReply&) {
      log().debug("Baud rate {} failed.", rate);
      continue;
    } catch (const GotFail&) {
      log().debug("Baud rate {} failed.", rate);
      continue;
    }
    // The device answered at the old rate and has switched.
    driver().set_baudrate(rate);
    log().debug("Using baud rate {}.", rate);
    return;
  }
}

void Session::update_interface_states(std::optional<int> specific) {
  auto& v = vstate();
  auto& p = pstate();
  const int main = p.main_addr;
  p.mcu[main].crc_type = DEFAULT_CRC_TYPE;
  std::vector<int> interfaces;
  if (specific) {
    interfaces.push_back(*specific);
  } else {
    for (int i = 0; i < p.mcu[main].n_iface; ++i) interfaces.push_back(i);
  }
  for (int iface : interfaces) {
    int num_cpus = 0, min_addr = 0, crc_type = 0;
    std::optional<int> rx, tx;
    if (p.version == 3) {
      auto r = send.interface_query(iface);
      num_cpus = static_cast<int>(r->num_cpus());
      min_addr = static_cast<int>(r->min_cpu_addr());
      crc_type = static_cast<int>(r->crc_type());
    } else {
      auto r = send.interface_query_hb4(iface);
      num_cpus = static_cast<int>(r->num_cpus());
      min_addr = static_cast<int>(r->min_cpu_addr());
      crc_type = static_cast<int>(r->crc_type());
      rx = static_cast<int>(r->rx_packet_max_len());
      tx = static_cast<int>(r->tx_packet_max_len());
    }
    if (crc_type != 0 && crc_type != 1) log().warning("Unknown CRC type ({}).", crc_type);
    if (num_cpus == 255) {
      log().warning("Can\u2019t enumerate MCUs from interface {}.", iface);
      continue;
    }
    // Bus addresses are one byte: a range reaching past 255 is cut there.
    const int last = std::min(min_addr + num_cpus - 1, 255);
    if (last < min_addr + num_cpus - 1) {
      log().warning("Interface {} announces MCUs past address 255; ignoring those.", iface);
    }
    for (int addr = min_addr; addr <= last; ++addr) {
      v.mcu[addr];
      auto& entry = p.mcu[addr];
      entry.crc_type = crc_type;
      if (rx) entry.max_rx_pkt_size = *rx;
      if (tx) entry.max_tx_pkt_size = *tx;
    }
  }
}

bool Session::is_in_bootloader(bool force_query) {
  auto& v = vstate();
  if (force_query || !v.mcu.contains(v.dst_addr)) {
    log().debug("Querying device to see whether it is in bootloader.");
    query_mcu();
  } else {
    log().debug("Using cache to see whether device is in bootloader.");
  }
  return v.mcu[v.dst_addr].in_bootloader;
}

int Session::read_mode_mapped(std::optional<double> timeout, std::optional<int>& reported) {
  nb::SendOptions options;
  options.timeout = timeout;
  reported = static_cast<int>(send.get_nurvbus_op_mode(options)->current_mode());
  const OpMode mode(*reported);
  if (mode.is_member()) return mode.value();
  auto lower = mode.nearest_lower_member();
  return lower ? lower->value() : OpMode::IDLE;
}

bool Session::set_operating_mode(int target, std::optional<std::uint32_t> password,
                                 std::optional<double> timeout) {
  auto& v = vstate();
  auto& p = pstate();
  const int addr = v.dst_addr;
  const int cached = v.mcu[addr].op_mode;
  int current = cached;
  std::string label;
  std::optional<int> reported;
  try {
    current = read_mode_mapped(timeout, reported);
  } catch (const RevozizException& e) {
    log().debug("Unable to read current operating mode: {}", e.what());
    log().debug("Using cached value for current operating mode.");
    reported.reset();
  }
  if (!reported) {
    label = fmt::format("last known ({})", op_mode_name(cached));
  } else if (OpMode(*reported).is_member()) {
    label = op_mode_name(current);
    if (current != cached) {
      log().warning("MCU {} operating mode cached as {}. Device reports {}.", addr,
                    op_mode_name(cached), label);
    }
  } else {
    label = fmt::format("unknown (ID {})", *reported);
    log().warning("MCU {} operating mode cached as {}. Device reports unknown mode ID {}, above {}.",
                  addr, op_mode_name(cached), *reported, op_mode_name(current));
  }
  v.mcu[addr].op_mode = current;

  const std::string target_name = op_mode_name(target);
  if (reported && *reported == target) {
    log().debug("Not changing operating mode: Already {}.", target_name);
    return false;
  }
  // Modes only rise, except to IDLE, which is sent whenever the device did not report it.
  if (!(target > current) && target != OpMode::IDLE) {
    log().debug("Not changing operating mode from {} to {}.", label, target_name);
    return false;
  }
  log().info("Changing operating mode from {} to {}.", label, target_name);

  if (!password) {
    if (!p.mcu.contains(addr)) {
      log().debug("Checking whether MCU is dedicated to safety.");
      query_mcu(timeout);
    }
    password = nb::guard_value(p.mcu[addr].safety ? nb::GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD
                                                  : nb::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD);
  }
  if (target == OpMode::IDLE) negotiate_baudrate(DEFAULT_BAUDRATE);

  const bool low_target = target == OpMode::IDLE || target == OpMode::CONTACT;
  const bool low_current = current == OpMode::IDLE || current == OpMode::CONTACT;
  const bool expect_reset = target == OpMode::RESET || (low_target && !low_current);
  bool rebooted = false;
  try {
    nb::SendOptions options;
    options.timeout = timeout;
    send.set_nurvbus_op_mode(target, *password, options);
  } catch (const DeviceReboot&) {
    // The command loop has already reconnected and handshaken again.
    rebooted = true;
    if (p.version == 3) log().warning("Nurvbus3 device sent Hestbus4 packet.");
    if (expect_reset) {
      log().debug("Device signalled reboot as expected.");
    } else {
      log().warning("Device signalled reboot when it was not expected to reboot.");
    }
  }
  if (!rebooted && expect_reset && p.version == 4) {
    const auto* facts = p.mcu.find(addr);
    // The ESP32-C3 resets without announcing it.
    if (!facts || facts->mcu_type != ESP32_C3_FN4) {
      log().warning("Device did not signal reboot when it was expected to reboot.");
    }
  }
  if (expect_reset) {
    v.mcu.erase(addr);
  } else {
    v.mcu[addr].op_mode = target;
  }
  if (addr == p.main_addr && (target == OpMode::FORWARDING || target == OpMode::CONFIG)) {
    for (auto& [other, entry] : v.mcu) {
      if (other != addr) entry.op_mode = OpMode::CONTACT;
    }
  }
  return true;
}

void Session::enter_bootloader() {
  auto& v = vstate();
  auto& p = pstate();
  if (is_in_bootloader(false)) {
    log().info("Not entering bootloader: Already there.");
    return;
  }
  set_operating_mode(OpMode::CONFIG);
  log().info("Entering bootloader.");
  try {
    send.enter_bootloader();
    if (p.version == 4) log().warning("Device did not signal return to bootloader.");
  } catch (const DeviceReboot&) {
    if (p.version == 3) log().warning("Nurvbus3 device sent Hestbus4 packet.");
    log().debug("Device signalled imminent return to bootloader.");
  }
  auto& entry = v.mcu[v.dst_addr];
  entry.in_bootloader = true;
  entry.op_mode = OpMode::CONFIG;
}

void Session::_treat_spontaneous_reset(std::optional<bool> expected) {
  auto& v = vstate();
  if (expected && !*expected) {
    log().debug("MCU is expected to perform no spontaneous reset.");
    return;
  }
  if (!expected) {
    std::optional<int> reported;
    std::optional<int> mode;
    try {
      mode = read_mode_mapped(std::nullopt, reported);
    } catch (const GotNoReply& e) {
      log().debug("No operating mode read: {}", e.what());
    }
    if (mode) {
      const int addr = v.dst_addr;
      const int old = v.mcu[addr].op_mode;
      if (*mode == old) {
        log().debug("Operating mode unchanged. No spontaneous reset.");
      } else {
        log().debug("MCU {} took itself from {} to {} via spontaneous reset.", addr,
                    op_mode_name(old), op_mode_name(*mode));
      }
      v.mcu[addr].op_mode = *mode;
      if (*mode > OpMode::IDLE) {
        log().debug("MCU needs no further handshaking.");
        return;
      }
    }
  }
  log().debug("Querying MCU due to spontaneous reset.");
  query_mcu(std::nullopt, true);
}

bool Session::set_debug_mode(int mode, std::optional<std::uint32_t> password) {
  auto& v = vstate();
  auto& entry = v.mcu[v.dst_addr];
  if (entry.dmode == mode) {
    auto name = fw::DebugMode(mode).name();
    log().debug("Not changing debug mode: Already {}.", name ? std::string(*name) : std::to_string(mode));
    return false;
  }
  const std::uint32_t guard =
      password ? *password : nb::guard_value(nb::GuardConstant::SET_DEBUG_MODE_PASSWORD);
  send.set_debug_mode(mode, 0, guard);
  v.mcu[v.dst_addr].dmode = mode;
  return true;
}

// ---- device operations ----

namespace {

id::KVID kvid_of(const char* ns, std::int64_t major_id, std::int64_t minor_id,
                 std::int64_t major_version, std::int64_t pre_version) {
  return id::KVID(id::Project(ns, static_cast<std::uint64_t>(major_id), static_cast<std::uint64_t>(minor_id)),
                  id::KVVersion(static_cast<std::uint64_t>(major_version),
                                static_cast<std::uint64_t>(pre_version)));
}

}  // namespace

id::SoftwareInfo Session::get_fw_version() {
  nb::SendOptions quiet;
  quiet.resp_loglvl = nb::ResponseToLogLevel{{CODE_NOK, util::logging::DEBUG}};
  try {
    auto r = send.get_version2(quiet);
    const auto* family = id::NURVBUS_CODE_TO_FAMILY.find(static_cast<std::uint8_t>(r->product_family()));
    return id::SoftwareInfo(
        kvid_of("SW", r->major_id(), r->minor_id(), r->major_version(), r->pre_version()),
        family ? std::optional<id::ProductFamily>(*family) : std::nullopt);
  } catch (const GotNOK& e) {
    log().debug("Version 2 FW version failed with {}. Falling back to version 1.", kind_name(e));
  } catch (const GotNoReply& e) {
    log().debug("Version 2 FW version failed with {}. Falling back to version 1.", kind_name(e));
  }
  try {
    auto r = send.get_version1(quiet);
    return id::SoftwareInfo(
        kvid_of("SW", r->major_id(), r->minor_id(), r->major_version(), r->pre_version()));
  } catch (const GotNOK&) {
    log().debug("Version 1 FW version failed with GotNOK. Reading version from device memory.");
  }
  return fw_version_from_flash();
}

id::SoftwareInfo Session::fw_version_from_flash() {
  auto& v = vstate();
  auto& p = pstate();
  const int target = v.dst_addr;
  const auto* main_facts = p.mcu.find(p.main_addr);
  const auto* target_facts = p.mcu.find(target);
  // The flash layout is that of the MCU whose flash is read.
  const int mcu_type = target_facts ? target_facts->mcu_type : 0;
  const specs::MCUType* entry = specs::find_mcu_type(mcu_type);
  if (!entry) throw builtin::KeyError(fmt::format("Unknown MCU type 0x{:04X}.", mcu_type));
  std::int64_t packet = 0;
  if (main_facts && target_facts) {
    packet = std::min({main_facts->max_tx_pkt_size, main_facts->max_rx_pkt_size,
                       target_facts->max_tx_pkt_size});
  }
  if (packet <= 0) packet = 512;
  if (packet <= 11) throw builtin::ValueError(fmt::format("Packet size {} too small to read flash.", packet));
  const std::uint64_t flash_start = entry->addr_flash_start;
  auto read = [&](std::uint64_t addr, std::int64_t length) {
    if (addr > 0xFFFFFFFFull) throw InvalidFormatError(fmt::format("Flash address 0x{:X} out of range.", addr));
    auto reply = send.memory_read(static_cast<std::int64_t>(addr), length);
    if (static_cast<std::int64_t>(reply->data().size()) < length) {
      throw GotBadReply(fmt::format("Read {} of {} bytes at 0x{:X}.", reply->data().size(), length, addr));
    }
    return Bytes(reply->data().begin(), reply->data().begin() + length);
  };
  const Bytes head = read(flash_start, packet - 11);
  const auto [bootloader, offset] = fw::BootloaderHeader::from_buffer(head);
  (void)offset;
  const Bytes start_bytes = read(bootloader.fw_start_addr, 36);
  const auto start = fw::FirmwareStart::from_buffer(0, start_bytes);
  int major_version = 0, pre_version = 255;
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
    return get_blob_version(0, nb::ResponseToLogLevel{{CODE_NOK, util::logging::DEBUG}}).kvid();
  } catch (const GotNOK&) {
    return std::nullopt;
  } catch (const GotNoReply&) {
    return std::nullopt;
  }
}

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

std::optional<id::KVID> Session::get_plugin_kvid() {
  if (auto header = get_habi_header()) return header->get_kvid();
  log().info("No HABI plugin in MCU {}.", vstate().dst_addr);
  return std::nullopt;
}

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

std::optional<id::SoftwareInfo> Session::get_swinfo(flashing::PayloadType payload_type) {
  switch (payload_type) {
    case flashing::PayloadType::FIRMWARE:
      return get_fw_version();
    case flashing::PayloadType::HABI_PLUGIN:
      if (auto kvid = get_plugin_kvid()) return id::SoftwareInfo(*kvid);
      return std::nullopt;
    case flashing::PayloadType::ASSETS:
      return get_blob_version();
    default:
      break;
  }
  throw builtin::ValueError(fmt::format("Unable to retrieve SoftwareInfo for <PayloadType.{}: {}>.",
                                        flashing::name(payload_type),
                                        static_cast<int>(payload_type)));
}

std::string Session::get_compat_id(flashing::InterpretiveCompatType compat_type) {
  using C = flashing::InterpretiveCompatType;
  switch (compat_type) {
    case C::SHA1_LOGGING: return get_sha1(0x0604);
    case C::SHA1_CONFIGURATION: return get_sha1(0x0314);
    case C::SHA1_TELEMETRY: return get_sha1(0x2000);
    case C::SHA1_PLUGINPARAM: return get_sha1(0x031A);
    case C::SHA1_PLUGINMM: return get_sha1(0x2013);
    case C::SHA1_ASSETCOLLECTION: break;
  }
  throw builtin::LookupError(fmt::format("No command reads the {} digest.", flashing::name(compat_type)));
}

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
  std::string digits = hex_upper(digest);
  log().debug("Got {} digest {}.", kind, digits);
  return digits;
}

Bytes Session::read_settings(InterfaceID interface, int index) {
  if (interface == InterfaceID::fwparam) return send.read_settings_block(index)->settings_block();
  if (interface == InterfaceID::pluginparam) {
    return send.read_plugin_settings_block(index)->settings_block();
  }
  throw builtin::ValueError(fmt::format("There is no method to read a settings block for interface {}.",
                                        interface.name()));
}

SettingsWrite Session::write_settingsblock(InterfaceID interface, const SettingsBlock& block,
                                          std::optional<SafetyCrcParams> safety_crc) {
  if (interface != InterfaceID::fwparam && interface != InterfaceID::pluginparam) {
    throw builtin::ValueError(fmt::format(
        "There is no method to write a settings block for interface {}.", interface.name()));
  }
  const auto& mask = block.mask;
  const bool all_ff = std::all_of(mask.begin(), mask.end(), [](auto b) { return b == 0xFF; });
  const bool all_zero =
      !mask.empty() && std::all_of(mask.begin(), mask.end(), [](auto b) { return b == 0x00; });
  Bytes data = block.data;
  if (all_zero) {
    log().info("Block is fully masked. Write aborted.");
    return SettingsWrite{block, {}, 0};
  }
  if (!all_ff) {
    std::optional<SafetyCrcParams> params;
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
      data[i] = static_cast<std::uint8_t>((device[i] & ~mask[i]) | (data[i] & mask[i]));
    }
    if (data.size() < 4) {
      throw builtin::ValueError(fmt::format("Settings block {} too short for its checksums.", block.index));
    }
    if (block.has_key) {
      const auto crc = util::calculate_crc(ByteView(data.data(), data.size() - 2));
      data[data.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
      data[data.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
    } else {
      util::mutate_crc(data, block.safe, params->init, params->xor_out);
    }
  }
  int status = 0;
  if (interface == InterfaceID::fwparam) {
    status = static_cast<int>(send.write_settings_block(block.index, data)->status_code());
  } else {
    status = static_cast<int>(send.write_plugin_settings_block(block.index, data)->status_code());
  }
  return SettingsWrite{block, data, status};
}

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

Bytes Session::read_debug_pages(std::int64_t address, std::int64_t length) {
  const std::int64_t first = address / 16;
  const std::int64_t end = (address + length + 15) / 16;
  Bytes pages;
  for (std::int64_t page = first; page < end; ++page) {
    const auto reply = send.get_debug_data(page);
    pages.insert(pages.end(), reply->dbg_data().begin(), reply->dbg_data().end());
  }
  const std::int64_t offset = address - 16 * first;
  if (static_cast<std::int64_t>(pages.size()) < offset + length) {
    throw GotBadReply(fmt::format("Debug pages hold {} bytes, not {}.", pages.size(), offset + length));
  }
  return Bytes(pages.begin() + offset, pages.begin() + offset + length);
}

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
      out.insert(out.end(), part->begin(), part->end());
    }
  } catch (const GotNOK&) {
    if (interface == InterfaceID::fwmm_rw) throw;
    return read_debug_pages(address, length);
  }
  return out;
}

Bytes Session::read_memory_space(const fw::MemorySpace& space) {
  if (space.address > 0xFFFF || space.size > 0xFFFFFF) {
    throw builtin::ValueError("Memory space lies outside the addressable memory map.");
  }
  return read_memmap(space.interface, static_cast<std::int64_t>(space.address),
                     static_cast<std::int64_t>(space.size));
}

void Session::write_inputmap(std::int64_t address, const Bytes& data, int time_to_use) {
  log().info("Writing to input map at address {}.", address);
  if (data.size() > 242) throw builtin::ValueError("Input to memory map too large.");
  send.fake_input(time_to_use, address, data);
}

void Session::erase_flash_log() {
  log().info("Requesting removal of logs on device.");
  send.erase_flash_log_fs(0, nb::guard_value(nb::GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD));
}

}  // namespace revoziz::comm::nurvbus
