// The lasting handle on one device on the bus: it keeps the device's persistent facts and opens
// a session for one scoped use at a time. Opening makes contact (from outside through the main
// MCU, or with an I/O-board chain); closing leaves the device in a safe state and never fails
// because the device went silent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "revoziz/comm/base_communicator.hpp"
#include "revoziz/comm/nurvbus/session.hpp"

namespace revoziz::comm::nurvbus {

// Per-call options of `communicate`; borrowed objects stay with the caller.
struct ConnectOptions {
  VolatileCommState* vstate = nullptr;
  std::optional<OnExit> on_exit;
  std::optional<int> baudrate;
  SerialDriver* driver = nullptr;
  Messenger* msngr = nullptr;
  std::optional<double> timeout;
  bool negotiate_baudrate = true;
  // none: only when exactly one MCU is known (the first connection).
  std::optional<bool> query_interfaces;
};

// Builds a session from the persistent state and the per-call objects.
using DefineSession = std::function<std::unique_ptr<Session>(
    PersistentCommState& pstate, VolatileCommState* vstate, std::optional<int> baudrate,
    SerialDriver* driver, Messenger* msngr)>;

using VstateFn = std::function<std::unique_ptr<VolatileCommState>()>;
using DriverFn = std::function<std::unique_ptr<SerialDriver>(const std::string& port, int baudrate)>;
using MsngrFn = std::function<std::unique_ptr<Messenger>(SerialDriver&, CombinedCommState)>;
using SessionFn = std::function<std::unique_ptr<Session>(Messenger&, std::unique_ptr<Messenger>,
                                                         SessionResources)>;

// The session factory; each constructor function can be replaced (empty: the default).
DefineSession dsession_fn(int baudrate = DEFAULT_BAUDRATE, VstateFn vstate_fn = {},
                          DriverFn driver_fn = {}, MsngrFn msngr_fn = {}, SessionFn session_fn = {});

class Communicator : public BaseCommunicator<Session, ConnectOptions> {
 public:
  explicit Communicator(PersistentCommState pstate, DefineSession dsession = dsession_fn());

  // A communicator for `port`, or without a name for the only valid port (PortError
  // "Found {n} valid ports, not 1." otherwise). Does not talk on the port.
  static Communicator for_port(std::optional<std::string> port = {},
                               PersistentCommState options = {});

  PersistentCommState pstate;
  DefineSession dsession;
  // When the last session ended by resetting the device (injectable clock); none after any
  // other end.
  std::optional<double> reset_at;

  // Waits on the injectable clock until a device that the last session reset has had the pause
  // the bus gives a restarting device before it reopens the port, so that the next contact
  // (another program's, a probe) meets it started; returns at once after any other end.
  void wait_for_restart() const;

  // The disconnection steps, shared with callers that leave a device themselves.
  void _defuse(Session& session);
  bool _transact_disconnection(Session& session, int op_mode, bool restore_baudrate);

 protected:
  std::unique_ptr<Session> _connect(const ConnectOptions& options) override;
  void _disconnect(Session& session) override;
  void _connect_to_external(Session& session, const ConnectOptions& options);
  void _connect_to_ioboard(Session& session, const ConnectOptions& options);
};

}  // namespace revoziz::comm::nurvbus
