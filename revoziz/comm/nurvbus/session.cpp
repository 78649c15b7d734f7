// The handshakes, addressing, baud-rate negotiation, modes and reboots of a bus session; its
// device operations are in device_ops.cpp.
#include "revoziz/comm/nurvbus/session.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "revoziz/comm/nurvbus/retry.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/modes.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/specs.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/clock.hpp"

namespace revoziz::comm::nurvbus {

namespace nb = gen::nurvbus3c;
using fw::OpMode;

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.nurvbus.session");
  return logger;
}

// The CPU-id for which set_operating_mode skips the missing-reboot warning on bus 4.
constexpr int ESP32_C3_FN4 = nb::CPU_QUERY_CPUID_ESP32_C3_FN4;
// Where an I/O-board chain takes DetectCpus.
constexpr int IOBOARD_CHAIN_HEAD = 253;

// A reboot after which contact was not regained fails the operation that caused it.
void pass_on_lost_contact(const DeviceReboot& reboot) {
  // A DeviceReboot with a cause is the one _loop_cmd throws when regaining contact failed, so
  // rethrowing the cause reports that failure; a cause-less reboot returns, meaning contact was
  // regained.
  if (reboot.cause()) std::rethrow_exception(reboot.cause());
}

}  // namespace

// Mode IDs without a name, such as IDs a device reports beyond the known set, are shown as their
// number.
std::string op_mode_name(fw::OpMode mode) {
  auto name = mode.name();
  return name ? std::string(*name) : std::to_string(mode.value());
}

// The send member routes every generated command through _loop_cmd, so each one gets the retry
// loop and the reboot handling; all calls go through msngr_.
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
  // No count or a count of zero means the session default; e.g. n_attempts 0 with
  // pstate().n_attempts 3 gives three attempts.
  const int attempts = (!n_attempts || *n_attempts == 0) ? pstate().n_attempts
                                                         : static_cast<int>(*n_attempts);
  std::optional<int> dst;
  if (dst_addr) dst = static_cast<int>(*dst_addr);
  const nb::ResponseToLogLevel levels = resp_loglvl.value_or(nb::ResponseToLogLevel{});
  // Read before any attempt, so that after a reboot the line is brought back to the rate the
  // session used before the reconnect reset it.
  const int rate_before = driver().baudrate();
  return retry_loop(
      [&](int) -> ResponsePtr {
        try {
          return msngr_->send_cmd(cmd, dst, timeout, levels);
        } catch (const DeviceReboot& reboot) {
          // The command is not repeated after a reboot: the caller knows whether it expected one.
          log().debug("Device rebooted.");
          // When contact is meant to end at a reset, the reboot goes to the caller without any
          // reconnect or handshake.
          if (contact_ends_at_reset_) throw;
          try {
            // Only a restart of what holds the line can take the port with it.
            if (target_reset_resets_line()) msngr_->reconnect();
            regain_contact_after_reset(rate_before);
          } catch (const RevozizException&) {
            // Contact not regained: the reboot's outcome, never a reason to send the command again.
            throw DeviceReboot(reboot.last_response(), "Device rebooted and was not reached again.",
                               std::current_exception());
          }
          // A cause-less reboot reaching the caller means contact was regained after it.
          throw;
        }
      },
      attempts, std::nullopt, [this] { msngr_->on_retry_send_command(); });
}

// A bus-4 device answers the level-1 query with a Hestbus4QueryResponse carrying its main MCU's
// address; the CPUQuery is then sent to that address, at the connected time-out unless one is
// given.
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

// Uses the level-1 query when either address is still the placeholder or force_level1 is set, else
// the level-2 handshake; the answer then fills any placeholder address and updates the MCU records
// of both states.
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
      // Falling back to level 1 on NOK is done only for the main MCU; for any other target the NOK
      // goes to the caller.
      if (!state().targeting_main()) throw;
      log().warning("Device may be using protocol older than Nurvbus3.");
      level = 1;
      answer = level1_answer(false, timeout);
    }
  }
  // The main address is filled before dst_addr, so a placeholder target becomes the main MCU.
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
  // First contact drops the line to the default rate before querying.
  if (first_contact && driver().baudrate() != DEFAULT_BAUDRATE) {
    log().info("Dropping baud rate for first contact.");
    driver().set_baudrate(DEFAULT_BAUDRATE);
  }
  const int attempts = first_contact ? timing::FIRST_CONTACT_ATTEMPTS : p.n_attempts;
  const double pause = p.timeout_unconnected * timing::LEVEL1_PAUSE_FRACTION;
  return retry_loop(
      [&](int n) {
        // Even attempts ask for a break and odd ones do not; e.g. attempts 1, 2, 3 pass false,
        // true, false.
        if (first_contact) msngr_->prepare_special_query(n % 2 == 0);
        return msngr_->send_special_query();
      },
      attempts, p.timeout_unconnected, [pause] { util::clock()->sleep(pause); });
}

// Runs rounds of single-attempt CPU queries; when a round ends in no reply, the next round's read
// time-out becomes the total time spent so far, so waits grow as the handshake goes on; e.g. with
// an overall 5.0 s, a round failing at 0.8 s lets each later query wait up to 0.8 s, capped by the
// time left.
Session::CPUQueryPtr Session::_aggressive_handshake(double overall_timeout) {
  auto clock = util::clock();
  const double start = clock->now();
  double read_timeout = timing::LEVEL2_FIRST_TIMEOUT;
  auto remaining = [&] { return std::max(0.0, overall_timeout - (clock->now() - start)); };
  // A device's request for more time is granted only up to the overall limit.
  ScopedExtraTimeDeadline limit(*msngr_, start + overall_timeout);
  // Each round's waits grow with the time spent, but no wait reaches past the overall limit.
  while (clock->now() - start < overall_timeout) {
    try {
      return retry_loop(
          [&](int) {
            nb::SendOptions options;
            options.timeout = std::min(read_timeout, remaining());
            // One attempt per command keeps _loop_cmd from retrying, so only the retry loop here
            // repeats the query.
            options.n_attempts = 1;
            return send.cpu_query(options);
          },
          pstate().n_attempts, remaining(), [this] { msngr_->on_retry_send_command(); });
    } catch (const GotNoReply&) {
      read_timeout = clock->now() - start;
    }
  }
  // Reached only once the overall limit has passed; any error other than no-reply leaves the
  // function at once.
  throw GotNoReply(fmt::format("Aggressive handshake failed after {:.02f}.", clock->now() - start));
}

// In a session that is not external any target's reset counts as resetting the line; in an
// external one only the main MCU's does.
bool Session::target_reset_resets_line() {
  const auto& p = pstate();
  return !p.external || vstate().dst_addr == p.main_addr;
}

void Session::regain_contact_after_reset(int rate_before) {
  // Only the main MCU holds the line: an MCU behind it restarts without changing the line's rate.
  const bool line_reset = target_reset_resets_line();
  // e.g. a session at 115200 whose main MCU reset continues at the default rate and negotiates
  // 115200 again at the end; an MCU behind the main keeps 115200.
  const int rate = line_reset ? DEFAULT_BAUDRATE : rate_before;
  if (driver().baudrate() != rate) {
    log().debug("MCU reset: continuing at baud rate {}.", rate);
    driver().set_baudrate(rate);
  }
  // A session that is not external enumerates the I/O-board chain again before the handshake,
  // which also sets the main address to 1.
  if (!pstate().external) enumerate_ioboards();
  query_mcu(std::nullopt, false, true);
  if (line_reset && rate_before != DEFAULT_BAUDRATE) negotiate_baudrate(rate_before);
}

void Session::set_target_mcu(int new_addr) {
  auto& v = vstate();
  auto& p = pstate();
  if (v.dst_addr == new_addr) {
    log().debug("Not changing target MCU address: Already {}.", new_addr);
    return;
  }
  log().debug("Changing destination address from {} to {}.", v.dst_addr, new_addr);
  // Pointing at the main MCU first sends the forwarding request to it; if that fails the target
  // stays the main MCU, not the old address.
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
  // With no desired rate the first negotiated rate is tried, then the default; a desired rate
  // equal to the current one sends nothing.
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
  // If every rate fails, the loop ends quietly and the line keeps its current rate.
  for (int rate : rates) {
    log().debug("Trying baud rate {}.", rate);
    try {
      nb::SendOptions options;
      // A FAIL reply to the speed request is an expected refusal here, so it is logged at debug
      // level only.
      options.resp_loglvl = nb::ResponseToLogLevel{{CODE_FAIL, util::logging::DEBUG}};
      send.set_bus_speed(rate, options);
    } catch (const GotNOK&) {
      log().debug("Bus speed command not understood by device.");
      // NOK means the device does not know the command, so no further rate is tried.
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

// Queries one interface, or every interface of the main MCU, and records for each MCU address in
// each announced range its CRC type and, on bus 4, the packet size limits.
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
    // A count of 255 marks an interface that can't enumerate its MCUs; its range is skipped.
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
      // Indexing creates an empty volatile record for the address if it has none.
      v.mcu[addr];
      // An address first learnt here is marked as not having told its flags, which makes
      // set_operating_mode query it before choosing a password; an address already known keeps its
      // flags and interface.
      if (!p.mcu.contains(addr)) {
        auto& learnt = p.mcu[addr];
        learnt.flags_known = false;
        learnt.iface = iface;
      }
      auto& entry = p.mcu[addr];
      entry.crc_type = crc_type;
      if (rx) entry.max_rx_pkt_size = *rx;
      if (tx) entry.max_tx_pkt_size = *tx;
    }
  }
}

void Session::enumerate_ioboards(std::optional<double> timeout) {
  nb::SendOptions options;
  options.dst_addr = IOBOARD_CHAIN_HEAD;
  options.timeout = timeout.value_or(timing::IOBOARD_ENUMERATION_TIMEOUT);
  // DetectCpus starting at 1 goes to the chain head, and next_cpu is the first address no board
  // took; e.g. next_cpu 4 means boards 1, 2 and 3, while 1 or less means no board answered.
  const int next_cpu = static_cast<int>(send.detect_cpus(1, options)->next_cpu());
  if (next_cpu <= 1) throw GotNoReply("I/O board did not answer.");
  auto& v = vstate();
  auto& p = pstate();
  p.main_addr = 1;
  for (int addr = 1; addr < next_cpu; ++addr) {
    // Only addresses without a volatile record get CONTACT mode; existing records are left as they
    // are.
    if (!v.mcu.contains(addr)) v.mcu[addr].op_mode = OpMode::CONTACT;
    p.mcu[addr];
  }
}

bool Session::is_in_bootloader(bool force_query) {
  auto& v = vstate();
  // Without force, the cached flag is used whenever the target has a volatile record; query_mcu
  // fills one otherwise.
  if (force_query || !v.mcu.contains(v.dst_addr)) {
    log().debug("Querying device to see whether it is in bootloader.");
    query_mcu();
  } else {
    log().debug("Using cache to see whether device is in bootloader.");
  }
  return v.mcu[v.dst_addr].in_bootloader;
}

OpMode Session::read_mode_mapped(std::optional<double> timeout, std::optional<int>& reported) {
  nb::SendOptions options;
  options.timeout = timeout;
  // The raw mode ID is handed back through reported; an ID outside the known modes maps to the
  // nearest lower known mode, or to IDLE if none is lower.
  reported = static_cast<int>(send.get_nurvbus_op_mode(options)->current_mode());
  const OpMode mode(*reported);
  if (mode.is_member()) return mode;
  return mode.nearest_lower_member().value_or(OpMode::IDLE);
}

bool Session::set_operating_mode(OpMode target, std::optional<std::uint32_t> password,
                                 std::optional<double> timeout) {
  auto& v = vstate();
  auto& p = pstate();
  const int addr = v.dst_addr;
  const OpMode cached = v.mcu[addr].op_mode;
  std::string label;
  std::optional<int> reported;
  // A failed read falls back to the cached mode and leaves reported empty, which selects the "last
  // known" label and disables the already-there shortcut below.
  const OpMode current = [&] {
    try {
      return read_mode_mapped(timeout, reported);
    } catch (const RevozizException& e) {
      log().debug("Unable to read current operating mode: {}", e.what());
      log().debug("Using cached value for current operating mode.");
      reported.reset();
      return cached;
    }
  }();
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
  // Compares the raw reported ID, so a match of the cached or mapped mode alone never skips the
  // command.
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

  // With no password given, the MCU's safety flag decides which guard value is sent.
  if (!password) {
    // An MCU known only from an interface enumeration has not told its flags yet.
    const auto* facts = p.mcu.find(addr);
    if (!facts || !facts->flags_known) {
      log().debug("Checking whether MCU is dedicated to safety.");
      query_mcu(timeout);
    }
    password = nb::guard_value(p.mcu[addr].safety ? nb::GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD
                                                  : nb::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD);
  }
  // The rate goes back to the default before IDLE is requested.
  if (target == OpMode::IDLE) negotiate_baudrate(DEFAULT_BAUDRATE);

  const bool low_target = target == OpMode::IDLE || target == OpMode::CONTACT;
  const bool low_current = current == OpMode::IDLE || current == OpMode::CONTACT;
  // A reset is expected for RESET, or when going from a mode above CONTACT down to IDLE or
  // CONTACT; e.g. FORWARDING to CONTACT expects one, CONTACT to IDLE does not.
  const bool expect_reset = target == OpMode::RESET || (low_target && !low_current);
  bool rebooted = false;
  const int rate_before = driver().baudrate();
  try {
    nb::SendOptions options;
    options.timeout = timeout;
    send.set_nurvbus_op_mode(target.value(), *password, options);
  } catch (const DeviceReboot& reboot) {
    // The command loop has already reconnected and handshaken again, unless contact was lost:
    // then the MCU reset as asked, and what it runs now is unknown.
    if (reboot.cause()) v.mcu.erase(addr);
    pass_on_lost_contact(reboot);
    rebooted = true;
    if (p.version == 3) log().warning("Nurvbus3 device sent Hestbus4 packet.");
    if (expect_reset) {
      log().debug("Device signalled reboot as expected.");
    } else {
      log().warning("Device signalled reboot when it was not expected to reboot.");
    }
  }
  // On bus 4 an expected reset should have arrived as a reboot signal from the command.
  if (!rebooted && expect_reset && p.version == 4) {
    const auto* facts = p.mcu.find(addr);
    // The ESP32-C3 resets without announcing it.
    if (!facts || facts->mcu_type != ESP32_C3_FN4) {
      log().warning("Device did not signal reboot when it was expected to reboot.");
    }
  }
  // If the reset was not signalled, an external session regains contact itself; if that fails the
  // MCU's volatile record is dropped, as its state is then unknown.
  if (!rebooted && expect_reset && p.external && !contact_ends_at_reset_) {
    try {
      regain_contact_after_reset(rate_before);
    } catch (const RevozizException&) {
      v.mcu.erase(addr);
      throw;
    }
  }
  if (!rebooted && expect_reset && !p.external && !contact_ends_at_reset_) {
    log().debug("I/O board reset: enumerating the chain again.");
    enumerate_ioboards();
  }
  // The handshake that followed a reset has told what the MCU runs now; without one (the
  // session is closing, or an I/O board was only enumerated again) nothing is known of it.
  const bool handshaken = !contact_ends_at_reset_ && (rebooted || p.external);
  if (expect_reset) {
    if (!handshaken) v.mcu.erase(addr);
  } else {
    v.mcu[addr].op_mode = target;
  }
  // Putting the main MCU into FORWARDING or CONFIG marks every other known MCU as CONTACT in the
  // volatile records.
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
  // Requests CONFIG first; set_operating_mode sends nothing when the device already reports CONFIG
  // or the target does not rise above the current mode.
  set_operating_mode(OpMode::CONFIG);
  log().info("Entering bootloader.");
  const int rate_before = driver().baudrate();
  bool rebooted = false;
  // Once the command is taken the MCU runs its bootloader, also when contact is lost after it.
  auto in_bootloader = [&v] {
    auto& entry = v.mcu[v.dst_addr];
    entry.in_bootloader = true;
    entry.op_mode = OpMode::CONFIG;
  };
  try {
    send.enter_bootloader();
    // On bus 4 the device should have answered with a reboot signal, so a normal reply only logs a
    // warning.
    if (p.version == 4) log().warning("Device did not signal return to bootloader.");
  } catch (const DeviceReboot& reboot) {
    // If contact was lost after the reboot, the MCU is still recorded as in its bootloader before
    // the failure is rethrown.
    if (reboot.cause()) in_bootloader();
    pass_on_lost_contact(reboot);
    rebooted = true;
    if (p.version == 3) log().warning("Nurvbus3 device sent Hestbus4 packet.");
    log().debug("Device signalled imminent return to bootloader.");
  }
  // An MCU with a ROM bootloader of its own hands the line over to it: the bus is silent now.
  const auto* facts = p.mcu.find(v.dst_addr);
  const auto* type = facts ? specs::find_mcu_type(facts->mcu_type) : nullptr;
  // A native_id on the MCU's type marks a ROM bootloader; then no contact is sought after the
  // command.
  const bool rom_bootloader = type && type->native_id;
  if (!rebooted) in_bootloader();
  if (!rebooted && p.external && !rom_bootloader) regain_contact_after_reset(rate_before);
  if (!rebooted && !p.external) {
    log().debug("I/O board reset: enumerating the chain again.");
    enumerate_ioboards();
  }
  // Set again at the end, since regaining contact or enumerating may have rewritten the record
  // from a fresh handshake.
  in_bootloader();
}

void Session::_treat_spontaneous_reset(std::optional<bool> expected) {
  auto& v = vstate();
  // expected false does nothing; none reads the mode first, and a mode above IDLE ends the check;
  // true, a mode at IDLE, or no mode read leads to a new handshake.
  if (expected && !*expected) {
    log().debug("MCU is expected to perform no spontaneous reset.");
    return;
  }
  if (!expected) {
    std::optional<int> reported;
    std::optional<OpMode> mode;
    try {
      mode = read_mode_mapped(std::nullopt, reported);
    } catch (const GotNoReply& e) {
      log().debug("No operating mode read: {}", e.what());
    }
    if (mode) {
      const int addr = v.dst_addr;
      const OpMode old = v.mcu[addr].op_mode;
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
  if (pstate().external && v.dst_addr != pstate().main_addr) {
    // Only the main MCU's reset changes the line: the main still listens at the session's rate.
    regain_contact_after_reset(driver().baudrate());
    return;
  }
  // Forcing level 1 gives a first-contact query, which also drops the line to the default rate.
  query_mcu(std::nullopt, true);
}

bool Session::set_debug_mode(fw::DebugMode mode, std::optional<std::uint32_t> password) {
  auto& v = vstate();
  auto& entry = v.mcu[v.dst_addr];
  // Compared against the cached debug mode only; the device is not asked.
  if (entry.dmode == mode) {
    auto name = mode.name();
    log().debug("Not changing debug mode: Already {}.", name ? std::string(*name) : std::to_string(mode.value()));
    return false;
  }
  const std::uint32_t guard =
      password ? *password : nb::guard_value(nb::GuardConstant::SET_DEBUG_MODE_PASSWORD);
  send.set_debug_mode(mode.value(), 0, guard);
  // The cache changes only after the command returned without an error.
  v.mcu[v.dst_addr].dmode = mode;
  return true;
}

}  // namespace revoziz::comm::nurvbus
