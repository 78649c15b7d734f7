// Fuzz target: the bus session's typed operations above frame decoding (versions, digests,
// blob and plug-in queries, memory, settings, production data, memory maps, interface states
// and the handshake), over a pseudo-terminal to a simulated device whose every reply comes from
// the input. Whatever the device answers, an operation returns or fails with one of the
// library's error kinds.
//
// The input is a list of replies, one for each request in turn: a kind byte (0-3 a reply of
// the request's code whose payload is the next byte's count of bytes, 5 NOK, 6 FAIL, 7 silence;
// 4 a pre-result whose mode and extra time are the next two bytes, after which the next kind
// byte answers the same request).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "fuzz/input_cursor.hpp"
#include "fuzz/stepping_clock.hpp"
#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/device.hpp"

namespace {

namespace nb = revoziz::comm::nurvbus;
using revoziz::Bytes;

// Every code the operations below send.
constexpr std::uint16_t CODES[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x000A, 0x000D, 0x0100, 0x0101,
                                   0x0230, 0x0301, 0x0311, 0x0314, 0x0318, 0x031A, 0x031F, 0x0320,
                                   0x0604, 0x2000, 0x2001, 0x2004, 0x2006, 0x2013, 0x2014, 0x662F};

// The next reply, from the input; none means silence. Pre-results go out before it.
std::optional<devsim::Reply> next_reply(revoziz::fuzz::InputCursor& input, devsim::Device& device,
                                        const devsim::McuProfile& mcu, std::uint16_t code) {
  for (;;) {
    const auto kind = input.byte();
    if (!kind || *kind % 8 == 7) return std::nullopt;
    if (*kind % 8 == 5) return devsim::Reply::nok();
    if (*kind % 8 == 6) return devsim::Reply::fail();
    if (*kind % 8 != 4) return devsim::Reply::ok(code, input.take(input.byte().value_or(0)));
    const std::uint8_t mode = input.byte().value_or(0);
    const std::uint8_t extra_time100ms = input.byte().value_or(0);
    device.send_frame(0, devsim::CODE_PRE_RESULT, Bytes{mode, extra_time100ms, 0, 0}, mcu.crc_type);
  }
}

struct Line {
  Line() : device(devsim::Profile::single()) {
    for (std::uint16_t code : CODES) {
      device.on(code, [this, code](devsim::Device& d, const devsim::McuProfile& mcu, const devsim::Frame&) {
        return next_reply(replies, d, mcu, code);
      });
    }
    device.start();
    revoziz::comm::SerialDriver::Options options;
    options.lister = std::make_shared<revoziz::comm::FixedPortLister>(std::vector<revoziz::comm::PortInfo>{});
    driver = std::make_unique<revoziz::comm::SerialDriver>(device.path(), options);
  }
  revoziz::fuzz::InputCursor replies;
  devsim::Device device;
  std::unique_ptr<revoziz::comm::SerialDriver> driver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Silence costs little real time; a reply late under load is only another input. Every wait
  // moves time on by about one exchange, so loops bounded by time end at their deadline.
  static revoziz::util::ScopedClock clock(std::make_shared<revoziz::fuzz::SteppingClock>(0.01, 0.02));
  static revoziz::gen::nurvbus3c::ScopedGuardValues guards([] {
    revoziz::gen::nurvbus3c::GuardValues values;
    values.set(revoziz::gen::nurvbus3c::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, 1);
    values.set(revoziz::gen::nurvbus3c::GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD, 2);
    return values;
  }());
  static Line line;
  if (size > 4096) return 0;
  line.device.clear_requests();
  line.driver->reset_input_buffer();
  line.replies.reset(data, size);

  nb::VolatileCommState vstate;
  nb::PersistentCommState pstate;
  pstate.port = line.device.path();
  pstate.main_addr = 1;
  pstate.n_attempts = 1;
  pstate.mcu[1].mcu_type = 0x1200;
  pstate.mcu[1].n_iface = 1;
  pstate.mcu[1].max_rx_pkt_size = 512;
  pstate.mcu[1].max_tx_pkt_size = 512;
  vstate.dst_addr = 1;
  nb::Messenger msngr(*line.driver, nb::CombinedCommState(vstate, pstate));
  nb::Session s(msngr);
  using revoziz::pd::meta::InterfaceID;
  const std::function<void()> operations[] = {
      [&] { (void)s.get_fw_version(); },
      [&] { (void)s.get_blob_kvid(); },
      [&] { (void)s.get_plugin_mcus(); },
      [&] { (void)s.get_plugin_kvid(); },
      [&] { (void)s.get_sha1(0x0314); },
      [&] { (void)s.get_sha1(0x2013); },
      [&] { (void)s.read_settings(InterfaceID::fwparam, 0); },
      [&] { (void)s.read_settings(InterfaceID::pluginparam, 1); },
      [&] { (void)s.read_production_data(0); },
      [&] { (void)s.read_memmap(InterfaceID::fwmm_ro, 30, 260); },
      [&] { (void)s.read_memmap(InterfaceID::fwmm_rw, 0, 16); },
      [&] { s.update_interface_states(); },
      [&] { (void)s.query_mcu(); },
      [&] { (void)s.set_operating_mode(revoziz::fw::OpMode::CONFIG); },
  };
  for (const auto& operation : operations) {
    if (line.replies.exhausted()) break;
    try {
      operation();
    } catch (const revoziz::Error&) {
    }
  }
  return 0;
}
