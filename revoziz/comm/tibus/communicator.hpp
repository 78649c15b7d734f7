// The lasting handle on a CC2538 in its ROM bootloader: each `communicate` opens a TI session
// on the port, lends it for one use, then resets the chip (when asked) and closes the port.
#pragma once

#include <memory>
#include <string>

#include "revoziz/comm/base_communicator.hpp"
#include "revoziz/comm/tibus/session.hpp"

namespace revoziz::comm::tibus {

class Communicator : public BaseCommunicator<Session, Session::Options> {
 public:
  explicit Communicator(std::string port, bool reset_on_exit = true)
      : port_(std::move(port)), reset_on_exit_(reset_on_exit) {}

  const std::string& port() const { return port_; }
  bool reset_on_exit() const { return reset_on_exit_; }
  void set_reset_on_exit(bool value) { reset_on_exit_ = value; }

 protected:
  // A session for the port; the driver (also a borrowed one) is closed when opening fails.
  std::unique_ptr<Session> _connect(const Session::Options& options) override;
  // RESET when `reset_on_exit`, then always closes the driver, also when RESET fails.
  void _disconnect(Session& session) override;

 private:
  std::string port_;
  bool reset_on_exit_;
};

}  // namespace revoziz::comm::tibus
