// How close a firmware write comes to the line's physical limit: full images written by the GD32
// procedures to a simulated MCU that paces every byte at its rate (10 bits a byte), over
// Hestbus4 at the negotiated 230400 (a 0x1200 MCU: bootloader, firmware, plug-in, 256 KiB) and
// over Nurvbus3 at 115200 (a GD32F105xC, 248 KiB). For the BODY area alone and for the whole
// procedure (its three reboots included) it prints the payload bytes per second over the line
// rate (baud / 10), beside the framing limit that the frame sizes allow; the BODY figure leaves
// out the Hestbus4 body's last packet, whose reply waits for the reboot it asks for. The rows of
// the other chips follow (flash_write_ti.cpp: the CC2538 through its TI ROM, the CC2541;
// flash_write_esp32.cpp: the ESP32-C3's over-the-air update). The last
// line is "ratio: X": the lower GD32 BODY fraction of the two buses, the median of the runs.
//
//   flash_write [--quick] [--runs N]     (--quick: small images, for a smoke run)
#include <cstdio>
#include <vector>

#include "bench/flash_write_assets.hpp"
#include "bench/flash_write_esp32.hpp"
#include "bench/flash_write_rows.hpp"
#include "bench/flash_write_ti.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/gd32.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "tests/revoziz/flashing/procedure/gd32_images.hpp"
#include "tests/revoziz/flashing/procedure/pty_communicator.hpp"
#include "tools/devsim/mcu.hpp"

namespace {

namespace fp = revoziz::flashing::procedure;
namespace nb = revoziz::gen::nurvbus3c;
using revoziz::Bytes;
using Clock = bench::FlashClock;

constexpr std::uint32_t BASE = 0x08000000;
constexpr int PACKET_MAX_LEN = 4200;  // 4 KiB packets on both MCUs

struct Bus {
  const char* name;
  int bus_version;
  int cpu_type;
  int rate;
  revoziz::testing::GdImage image;
  std::size_t packet_overhead;  // frame bytes of one packet's command and reply beyond its data
};

struct Result {
  double body = 0, whole = 0;
  std::uint64_t sent = 0, received = 0;
};

Result run(const Bus& bus) {
  devsim::Profile profile;
  profile.bus_version = bus.bus_version;
  profile.main = 1;
  devsim::McuProfile mcu;
  mcu.flags = bus.bus_version == 4 ? 0x20 : 0;
  mcu.cpu_type = bus.cpu_type;
  mcu.packet_max_len = PACKET_MAX_LEN;
  profile.mcus = {mcu};
  devsim::Device device(profile);
  devsim::McuSide side(device, bench::GUARDS);
  side.set_accepted_rates({115200, bus.rate});
  auto old = bus.image;
  old.version_major = 1;
  old.seed = 42;
  old.production_data = revoziz::testing::factory_record();
  side.edit(1, [&](devsim::McuData& d) {
    d.flash_model = true;
    d.flash = old.build();
    d.reboot_style = bus.bus_version == 3 ? devsim::RebootStyle::SILENT : devsim::RebootStyle::ANNOUNCE_THEN_REPLY;
  });
  side.power_on(1);
  device.set_paced(true);
  device.start();

  const Bytes image = bus.image.build();
  auto comm = revoziz::testing::pty_communicator(device.path());
  bench::BodyTimer timer;
  Clock::time_point start, end;
  comm.communicate([&](revoziz::comm::nurvbus::Session& s) {
    fp::WriteOptions options;
    options.offset = BASE;
    start = Clock::now();
    try {
      if (bus.bus_version == 3) {
        fp::gd32f1_nurvbus(timer, s, image, options);
      } else {
        fp::gd32f1_hestbus(timer, s, image, options);
      }
    } catch (const revoziz::DeviceReboot&) {
      // The reboot the last packet asked for.
    }
    end = Clock::now();
  });
  device.stop();
  const double line = bus.rate / 10.0;
  Result r;
  r.body = timer.rate(bus.bus_version == 4) / line;
  r.whole = static_cast<double>(image.size()) / bench::seconds_between(start, end) / line;
  r.sent = device.bytes_sent();
  r.received = device.bytes_received();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = bench::parse_run_options(argc, argv, "flash_write", 1);
  if (!args) return 2;
  const bool quick = args->quick;
  const int runs = args->runs;
  nb::ScopedGuardValues scoped(bench::guard_values());

  revoziz::testing::GdImage hestbus;
  hestbus.magic = 64;
  hestbus.fw_size = quick ? 0x6000 : 0x37000;
  hestbus.plugin_offset = quick ? 0x8000 : 0x38000;
  hestbus.plugin_size = quick ? 0x2000 : 0x8000;
  revoziz::testing::GdImage nurvbus;
  nurvbus.magic = 64;
  nurvbus.crc_magic_erased = true;
  nurvbus.fw_size = quick ? 0x5000 : 0x3D000;
  const Bus buses[] = {
      {"Hestbus4", 4, nb::CPU_QUERY_CPUID_GD32_F425, 230400, hestbus, bench::frame_overhead(0x0231, 12, 4)},
      {"Nurvbus3", 3, nb::CPU_QUERY_CPUID_GD32_F105X_C, 115200, nurvbus, bench::frame_overhead(0x0201, 10, 0)},
  };
  double ratio = 1.0;
  for (const auto& bus : buses) {
    bench::RowRuns row;
    for (int i = 0; i < runs; ++i) {
      const Result r = run(bus);
      row.bodies.push_back(r.body);
      row.wholes.push_back(r.whole);
      row.received = r.received;
      row.sent = r.sent;
    }
    bench::print_row(bus.name, bus.rate, bus.image.build().size(), row,
                     bench::framing_limit(4096, bus.packet_overhead));
    ratio = std::min(ratio, bench::median(row.bodies));
  }
  bench::ti_rows(quick, runs);
  bench::flash_write_esp32(quick, runs);
  bench::flash_write_assets(bench::GUARDS, quick, runs);
  std::printf("ratio: %.3f\n", ratio);
  return 0;
}
