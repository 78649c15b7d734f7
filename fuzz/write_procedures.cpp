// Fuzz target: the GD32 write procedures (Nurvbus3 and Hestbus4) against a simulated MCU with
// flash over a pseudo-terminal, whose every reply the input may change as reply_edits.hpp
// describes. The first byte chooses the bus and the options. Whatever the device answers, a write ends or fails with one of the
// library's errors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/input_cursor.hpp"
#include "fuzz/quiet_logs.hpp"
#include "fuzz/reply_edits.hpp"
#include "fuzz/stepping_clock.hpp"
#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/gd32.hpp"
#include "revoziz/gen/nurvbus3c/constants.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "tests/revoziz/comm/dummy_guards.hpp"
#include "tests/revoziz/flashing/procedure/area_recorder.hpp"
#include "tests/revoziz/flashing/procedure/gd32_images.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace {

namespace nb = revoziz::comm::nurvbus;
namespace gen = revoziz::gen::nurvbus3c;
using revoziz::Bytes;

using revoziz::testing::GUARDS;

revoziz::fuzz::InputCursor& input() {
  static revoziz::fuzz::InputCursor cursor;
  return cursor;
}

devsim::Profile profile(int bus) {
  devsim::Profile p;
  p.bus_version = bus;
  p.main = 1;
  devsim::McuProfile m;
  m.address = 1;
  m.flags = bus == 4 ? 0x20 : 0;
  m.cpu_type = bus == 4 ? gen::CPU_QUERY_CPUID_GD32_F425 : gen::CPU_QUERY_CPUID_GD32_F130X8;
  m.packet_max_len = bus == 4 ? 4200 : 4096;
  p.mcus = {m};
  return p;
}

revoziz::testing::GdImage image(int bus) {
  revoziz::testing::GdImage i;
  if (bus == 4) {
    i.fw_size = 0x5000;
    i.magic = 64;
  } else {
    i.crc_magic_erased = true;
  }
  return i;
}

struct Line {
  explicit Line(int bus) : bus(bus), device(profile(bus)), sim(device, GUARDS) {
    device.start();
    revoziz::fuzz::edit_every_reply(device, input());
  }

  // The MCU as the factory left it, running an older image.
  void restore() {
    revoziz::testing::GdImage old = image(bus);
    old.version_major = 3;
    old.version_pre = 1;
    old.seed = 99;
    sim.edit(1, [&](devsim::McuData& d) {
      d.flash_model = true;
      d.flash = old.build();
      d.reboot_style = bus == 3 ? devsim::RebootStyle::SILENT : devsim::RebootStyle::ANNOUNCE_THEN_REPLY;
    });
    sim.power_on(1);
  }

  nb::Communicator communicator() {
    nb::PersistentCommState state;
    state.port = device.path();
    return nb::Communicator(std::move(state), nb::dsession_fn(115200, {}, [](const std::string& port, int rate) {
                              revoziz::comm::SerialDriver::Options options;
                              options.baudrate = rate;
                              options.lister = std::make_shared<revoziz::comm::FixedPortLister>(
                                  std::vector<revoziz::comm::PortInfo>{});
                              return std::make_unique<revoziz::comm::SerialDriver>(port, options);
                            }));
  }

  int bus;
  devsim::Device device;
  devsim::McuSide sim;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  revoziz::fuzz::quiet_logs();
  // Silence costs little real time; every wait moves time on by about one exchange.
  static revoziz::util::ScopedClock clock(std::make_shared<revoziz::fuzz::SteppingClock>(0.01, 0.02));
  static gen::ScopedGuardValues guards(revoziz::testing::guard_values());
  static Line nurvbus3(3), hestbus4(4);
  if (size == 0 || size > 4096) return 0;
  const std::uint8_t choice = data[0];
  Line& line = choice % 2 == 0 ? nurvbus3 : hestbus4;
  line.restore();
  line.device.clear_requests();
  input().reset(data + 1, size - 1);

  revoziz::testing::GdImage built = image(line.bus);
  built.project_minor = 4;
  const Bytes full = built.build();
  revoziz::flashing::procedure::WriteOptions options;
  options.flash_bl = (choice & 2) == 0;
  options.copy_pd = (choice & 4) == 0;
  // The whole image from the flash start, or the firmware alone from its place.
  const bool body_only = (choice & 8) != 0;
  const Bytes written = body_only ? Bytes(full.begin() + 0x1000, full.end()) : full;
  options.offset = body_only ? 0x08001000 : 0;

  nb::ConnectOptions exit;
  exit.on_exit = nb::OnExit::RESET;
  exit.negotiate_baudrate = false;
  revoziz::testing::AreaRecorder progress;
  try {
    line.communicator().communicate(
        [&](nb::Session& s) {
          if (line.bus == 3) {
            revoziz::flashing::procedure::gd32f1_nurvbus(progress, s, written, options);
          } else {
            revoziz::flashing::procedure::gd32f1_hestbus(progress, s, written, options);
          }
        },
        exit);
  } catch (const revoziz::Error&) {
  }
  return 0;
}
