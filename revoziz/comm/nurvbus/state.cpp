/*
 * Fills the per-MCU records from CPUQuery answers and tells whether the session targets the main
 * MCU. The volatile record takes the answer's mode hints, while the persistent record and the bus
 * version keep facts that outlast the session.
 */
#include "revoziz/comm/nurvbus/state.hpp"

#include <stdexcept>

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::comm::nurvbus {

namespace nb = gen::nurvbus3c;

namespace {

// The function-local static looks the logger up once, on first use.
util::logging::Logger& log() {
  static auto& logger = util::logging::module_logger("revoziz.comm.nurvbus.state");
  return logger;
}

}  // namespace

VolatileMCUState& VolatileMCUState::update_from_response(const nb::CPUQueryResponse& reply,
                                                         int level, bool rebooted) {
  in_bootloader = (reply.flags() & specs::MCUFLAG_BOOTLOADER) != 0;
  // The bootloader flag wins and forces CONFIG; otherwise a level-1 answer, a reboot or a
  // still-IDLE mode drops to CONTACT, and any other mode is kept.
  if (in_bootloader) {
    op_mode = fw::OpMode::CONFIG;
  } else if (level == 1 || op_mode == fw::OpMode::IDLE || rebooted) {
    op_mode = fw::OpMode::CONTACT;
  }
  return *this;
}

PersistentMCUState& PersistentMCUState::update_from_response(const nb::CPUQueryResponse& reply) {
  crc_type = static_cast<int>(reply.crc_type());
  mcu_type = static_cast<int>(reply.cpu_type());
  n_iface = static_cast<int>(reply.num_interfaces());
  if (reply.flags() & specs::MCUFLAG_SAFETYMCU) safety = true;
  flags_known = true;
  return *this;
}

void PersistentCommState::note_bus_version(const nb::CPUQueryResponse& reply) {
  // While the main address is still the placeholder, the version is left as it is.
  if (main_addr != PLACEHOLDER_MCU && reply.main_cpu_addr() == main_addr &&
      !(reply.flags() & nb::CPU_QUERY_FLAGS_HESTBUS4)) {
    version = 3;
  }
}

bool CombinedCommState::targeting_main() const {
  const auto& p = persistent();
  const auto& v = volatile_state();
  if (p.main_addr == PLACEHOLDER_MCU) throw std::logic_error("Main MCU address unknown.");
  // An unknown target gives false rather than an error, unlike an unknown main address.
  if (v.dst_addr == PLACEHOLDER_MCU) {
    log().warning("Checking whether unknown target MCU is main.");
    return false;
  }
  return v.dst_addr == p.main_addr;
}

}  // namespace revoziz::comm::nurvbus
