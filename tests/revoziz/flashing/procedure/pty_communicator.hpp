// A bus communicator on a simulator's pty, with an empty port listing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "revoziz/comm/nurvbus/communicator.hpp"

namespace revoziz::testing {

inline comm::nurvbus::Communicator pty_communicator(const std::string& path) {
  comm::nurvbus::PersistentCommState state;
  state.port = path;
  return comm::nurvbus::Communicator(
      std::move(state), comm::nurvbus::dsession_fn(115200, {}, [](const std::string& port, int rate) {
        comm::SerialDriver::Options options;
        options.baudrate = rate;
        options.lister = std::make_shared<comm::FixedPortLister>(std::vector<comm::PortInfo>{});
        return std::make_unique<comm::SerialDriver>(port, options);
      }));
}

}  // namespace revoziz::testing
