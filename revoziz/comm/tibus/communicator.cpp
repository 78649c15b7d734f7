#include "revoziz/comm/tibus/communicator.hpp"

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::comm::tibus {

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.tibus");
  return logger;
}

}  // namespace

std::unique_ptr<Session> Communicator::_connect(const Session::Options& options) {
  try {
    return std::make_unique<Session>(port_, options);
  } catch (...) {
    // A driver made by the session closed with it; a borrowed one is closed here.
    if (options.driver) options.driver->close();
    throw;
  }
}

void Communicator::_disconnect(Session& session) {
  std::exception_ptr reset_error;
  if (reset_on_exit_) {
    log().debug("Resetting CC2538 out of its bootloader.");
    try {
      session.reset();
    } catch (...) {
      reset_error = std::current_exception();  // raised after the port is closed
    }
  }
  session.driver().close();
  if (reset_error) std::rethrow_exception(reset_error);
}

}  // namespace revoziz::comm::tibus
