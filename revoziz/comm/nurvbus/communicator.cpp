/*
 * Builds, opens and closes the bus sessions of Communicator. A DefineSession from dsession_fn
 * assembles driver, volatile state and messenger, creating only what the caller did not lend.
 * _connect then makes contact through the main MCU (query, baud-rate negotiation, interface query)
 * or by enumerating I/O boards, and disconnects the messenger if any step throws. _disconnect acts
 * on the session's on_exit choice, defusing or resetting the device, and closes the messenger
 * last; a reset records reset_at, which wait_for_restart uses to hold off the next contact.
 */
#include "revoziz/comm/nurvbus/communicator.hpp"

#include <exception>

#include <fmt/format.h>

#include "revoziz/comm/nurvbus/timing.hpp"
#include "revoziz/comm/port_listing.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/fw/modes.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::comm::nurvbus {

namespace nb = gen::nurvbus3c;
using fw::OpMode;

namespace {

// The logger is fetched on first use through a function-local static.
util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.nurvbus.communicator");
  return logger;
}

// Shared by both failure paths of _transact_disconnection.
constexpr const char* LOST_CONTACT =
    "Lost contact with device while trying to leave it disconnected in a safe state.";

}  // namespace

DefineSession dsession_fn(int default_baudrate, VstateFn vstate_fn, DriverFn driver_fn,
                          MsngrFn msngr_fn, SessionFn session_fn) {
  // Each missing constructor function is replaced by its default; the returned lambda captures all
  // four by value, so it stays valid after this call returns.
  if (!vstate_fn) vstate_fn = [] { return std::make_unique<VolatileCommState>(); };
  if (!driver_fn) {
    driver_fn = [](const std::string& port, int baudrate) {
      SerialDriver::Options options;
      options.baudrate = baudrate;
      return std::make_unique<SerialDriver>(port, options);
    };
  }
  if (!msngr_fn) {
    msngr_fn = [](SerialDriver& driver, CombinedCommState state) {
      return std::make_unique<Messenger>(driver, state);
    };
  }
  if (!session_fn) {
    session_fn = [](Messenger& msngr, std::unique_ptr<Messenger> owned, SessionResources resources) {
      return std::make_unique<Session>(msngr, std::move(owned), std::move(resources));
    };
  }
  return [=](PersistentCommState& pstate, VolatileCommState* vstate, std::optional<int> baudrate,
             SerialDriver* driver, Messenger* msngr) -> std::unique_ptr<Session> {
    // A lent messenger already has its driver and state, so driver, volatile state and baud rate
    // are all ignored and the session owns nothing (null owned, empty resources).
    if (msngr) {
      if (driver) log().debug("Ignoring driver for custom messenger.");
      if (vstate) log().debug("Ignoring volatile state for custom messenger.");
      return session_fn(*msngr, nullptr, {});
    }
    SessionResources resources;
    if (!driver) {
      // Creating a driver opens the port.
      resources.driver = driver_fn(pstate.port, baudrate.value_or(default_baudrate));
      driver = resources.driver.get();
    } else {
      // A lent driver keeps its own port; a mismatch with pstate.port is only logged, and a given
      // baud rate is applied to that driver.
      if (driver->port() != pstate.port) {
        log().info("Ignoring Communicator port ({}) in favour of custom driver (which has port {}).",
                   pstate.port, driver->port());
      }
      if (baudrate) driver->set_baudrate(*baudrate);
    }
    // Objects created here go into resources, which the session takes over; lent ones stay the
    // caller's.
    if (!vstate) {
      resources.vstate = vstate_fn();
      vstate = resources.vstate.get();
    }
    auto owned = msngr_fn(*driver, CombinedCommState(*vstate, pstate));
    // The reference is taken before owned is moved, since the evaluation order of the next call's
    // arguments is unspecified and *owned could otherwise read an emptied pointer.
    Messenger& ref = *owned;
    return session_fn(ref, std::move(owned), std::move(resources));
  };
}

Communicator::Communicator(PersistentCommState state, DefineSession factory)
    : pstate(std::move(state)), dsession(std::move(factory)) {}

// With no name and two valid ports this throws PortError "Found 2 valid ports, not 1."; a given
// name is used as is and replaces options.port.
Communicator Communicator::for_port(std::optional<std::string> port, PersistentCommState options) {
  if (!port) {
    const auto ports = get_valid_ports();
    if (ports.size() != 1) throw PortError(fmt::format("Found {} valid ports, not 1.", ports.size()));
    port = ports.front();
  }
  options.port = *port;
  return Communicator(std::move(options));
}

std::unique_ptr<Session> Communicator::_connect(const ConnectOptions& options) {
  auto session = dsession(pstate, options.vstate, options.baudrate, options.driver, options.msngr);
  auto& v = session->vstate();
  // A destination still holding the placeholder is pointed at the main MCU; a given on_exit
  // overrides the session's own.
  if (v.dst_addr == PLACEHOLDER_MCU) v.dst_addr = session->pstate().main_addr;
  if (options.on_exit) v.on_exit = *options.on_exit;
  // Any std::exception while making contact disconnects the messenger, a lent one too, before it
  // is rethrown.
  try {
    session->msngr().connect();
    if (session->pstate().external) {
      _connect_to_external(*session, options);
    } else {
      _connect_to_ioboard(*session, options);
    }
  } catch (const std::exception&) {
    // Nothing stays open when opening fails.
    session->msngr().disconnect();
    throw;
  }
  return session;
}

void Communicator::_connect_to_external(Session& session, const ConnectOptions& options) {
  auto clock = util::clock();
  const double start = clock->now();
  try {
    // The timeout option wins over pstate.timeout_unconnected; a CommunicationError becomes
    // GotNoReply with the elapsed time, e.g. "Device not responsive after 2.50 s.", keeping the
    // cause.
    session.query_mcu(options.timeout.value_or(session.pstate().timeout_unconnected));
  } catch (const CommunicationError&) {
    throw GotNoReply(fmt::format("Device not responsive after {:.2f} s.", clock->now() - start),
                     std::current_exception());
  }
  log().debug("Device responsive after {:.2f} s.", clock->now() - start);
  if (options.negotiate_baudrate) session.negotiate_baudrate();
  // By default interfaces are queried only when exactly one MCU is known; an MCU in its bootloader
  // is not queried at all.
  const bool query = options.query_interfaces.value_or(session.pstate().mcu.size() == 1);
  if (query) {
    if (session.is_in_bootloader(false)) {
      log().debug("Unable to query interfaces: MCU in bootloader.");
    } else {
      log().debug("MCU not in bootloader. Querying for interfaces.");
      session.update_interface_states();
    }
  }
}

void Communicator::_connect_to_ioboard(Session& session, const ConnectOptions& options) {
  // The I/O-board chain is enumerated with the caller's timeout, none passing through as none,
  // then messages go to address 1.
  session.enumerate_ioboards(options.timeout);
  session.vstate().dst_addr = 1;
}

void Communicator::_disconnect(Session& session) {
  // Cleared before anything else, so a non-reset end, or a reset whose steps throw, leaves
  // reset_at empty.
  reset_at.reset();
  try {
    switch (session.vstate().on_exit) {
      case OnExit::DEFUSE:
        _defuse(session);
        break;
      case OnExit::RESET:
        // The device restarts at its default rate; nothing more is sent after the reset.
        session.end_contact_at_reset();
        _transact_disconnection(session, OpMode::RESET, false);
        // Set whatever _transact_disconnection returned, since lost contact comes back as false
        // rather than as an exception.
        reset_at = util::clock()->now();
        break;
      case OnExit::NONE:
        break;
    }
  } catch (const std::exception&) {
    // The messenger is closed on both paths and last; an exception from the closing steps is
    // rethrown after it.
    session.msngr().disconnect();
    throw;
  }
  session.msngr().disconnect();
}

void Communicator::wait_for_restart() const {
  if (!reset_at) return;
  auto clock = util::clock();
  // With a reset at t = 50 s and a call at 50 s plus the pause minus 0.3 s, left is 0.3 s and the
  // clock sleeps that long; a call after the pause returns at once.
  const double left = *reset_at + timing::RECONNECT_OPEN_PAUSE - clock->now();
  if (left > 0) clock->sleep(left);
}

void Communicator::_defuse(Session& session) {
  auto& v = session.vstate();
  auto& p = session.pstate();
  // Without a known main address nothing is sent; only the warning is logged, and _disconnect
  // still closes the messenger.
  if (p.main_addr == PLACEHOLDER_MCU) {
    log().warning("Main MCU address not known upon disconnection.");
    return;
  }
  bool booted = true;
  // An MCU with no recorded boot state is assumed booted, so no baud-rate restore is tried.
  if (const auto* entry = v.mcu.find(p.main_addr)) {
    booted = !entry->in_bootloader;
  } else {
    log().warning("Main MCU boot state not known upon disconnection.");
  }
  // One in the bootloader also gets its baud rate reset first; value() throws
  // std::bad_optional_access when there is no default mode, which _disconnect rethrows after
  // closing the messenger.
  _transact_disconnection(session, fw::default_op_mode(p.external, booted).value(), !booted);
}

bool Communicator::_transact_disconnection(Session& session, int op_mode, bool restore_baudrate) {
  log().debug("Communicating with device to disconnect from it in operating mode {}.",
              op_mode_name(op_mode));
  try {
    // The main MCU is targeted first, since the session may have been addressing another.
    session.set_target_mcu(session.pstate().main_addr);
    if (restore_baudrate) {
      log().debug("Assuming device will not regain default baud rate.");
      try {
        // A failed restore returns false before the operating mode is sent.
        session.negotiate_baudrate(DEFAULT_BAUDRATE);
      } catch (const CommunicationError& e) {
        log().debug("{}", e.what());
        log().error("Failed to restore baud rate while disconnecting: {}",
                    util::quoted_literal(e.what()));
        return false;
      }
    }
    session.set_operating_mode(op_mode);
  } catch (const CommunicationError& e) {
    // Leaving a scoped use: a caller could not easily handle an error here.
    log().debug("{}", e.what());
    log().error(LOST_CONTACT);
    return false;
  } catch (const std::exception&) {
    // Other errors are logged with the same message but still raised, unlike communication
    // failures.
    log().error(LOST_CONTACT);
    throw;
  }
  // True only when target, optional baud rate and mode were all set; _disconnect ignores the
  // result.
  return true;
}

}  // namespace revoziz::comm::nurvbus
