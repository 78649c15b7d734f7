// How close a firmware write comes to the line's physical limit: full images written by the GD32
// procedures to a simulated MCU that paces every byte at its rate (10 bits a byte), over
// Hestbus4 at the negotiated 230400 (a 0x1200 MCU: bootloader, firmware, plug-in, 256 KiB) and
// over Nurvbus3 at 115200 (a GD32F105xC, 248 KiB). For the BODY area alone and for the whole
// procedure (its three reboots included) it prints the payload bytes per second over the line
// rate (baud / 10), beside the framing limit that the frame sizes allow; the BODY figure leaves
// out the Hestbus4 body's last packet, whose reply waits for the reboot it asks for. The last line is
// "ratio: X": the lower BODY fraction of the two buses, the median of the runs.
//
//   flash_write [--quick] [--runs N]     (--quick: small images, for a smoke run)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/flash_write_assets.hpp"
#include "bench/measure.hpp"
#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/gd32.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "tests/revoziz/flashing/procedure/gd32_images.hpp"
#include "tools/devsim/frame.hpp"
#include "tools/devsim/mcu.hpp"

namespace {

namespace fp = revoziz::flashing::procedure;
namespace nb = revoziz::gen::nurvbus3c;
using revoziz::Bytes;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t BASE = 0x08000000;
constexpr int PACKET_MAX_LEN = 4200;  // 4 KiB packets on both MCUs
const devsim::Guards GUARDS{0x1111AAAA, 0x2222BBBB, 0x3333CCCC, 0x4444DDDD};

// When the BODY area opened and when each of its increments came.
class BodyTimer final : public revoziz::flashing::AreaProgress {
 public:
  Clock::time_point start{};
  std::vector<std::pair<Clock::time_point, std::int64_t>> increments;

  // Payload bytes per second in the BODY area. A Hestbus4 body ends with the packet that asks
  // for the reboot, whose increment comes once contact is regained: that packet is left out.
  double rate(bool last_reboots) const {
    const std::size_t counted = increments.size() - (last_reboots ? 1 : 0);
    if (counted == 0) return 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < counted; ++i) bytes += increments[i].second;
    return static_cast<double>(bytes) / std::chrono::duration<double>(increments[counted - 1].first - start).count();
  }

 protected:
  std::unique_ptr<revoziz::flashing::Incrementer> enter(revoziz::flashing::StepType type, std::int64_t,
                                                        std::optional<std::int64_t>) override {
    const bool body = type == revoziz::flashing::StepType::BODY;
    if (body) start = Clock::now();
    return std::make_unique<Area>(body ? &increments : nullptr);
  }

 private:
  class Area final : public revoziz::flashing::Incrementer {
   public:
    explicit Area(std::vector<std::pair<Clock::time_point, std::int64_t>>* log) : log_(log) {}
    void operator()(std::int64_t size, std::optional<std::int64_t>) override {
      if (log_) log_->emplace_back(Clock::now(), size);
    }

   private:
    std::vector<std::pair<Clock::time_point, std::int64_t>>* log_;
  };
};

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

std::size_t frame_overhead(std::uint16_t code, std::size_t command_fields, std::size_t reply_fields) {
  const Bytes data(4096, 0);
  Bytes command(command_fields, 0);
  command.insert(command.end(), data.begin(), data.end());
  return devsim::encode_frame(1, code, command, 0).size() - data.size() +
         devsim::encode_frame(1, code, Bytes(reply_fields, 0), 0).size();
}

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
  devsim::McuSide side(device, GUARDS);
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
  revoziz::comm::nurvbus::PersistentCommState state;
  state.port = device.path();
  revoziz::comm::nurvbus::Communicator comm(
      std::move(state), revoziz::comm::nurvbus::dsession_fn(115200, {}, [](const std::string& port, int rate) {
        revoziz::comm::SerialDriver::Options options;
        options.baudrate = rate;
        options.lister = std::make_shared<revoziz::comm::FixedPortLister>(std::vector<revoziz::comm::PortInfo>{});
        return std::make_unique<revoziz::comm::SerialDriver>(port, options);
      }));
  BodyTimer timer;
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
  auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  Result r;
  r.body = timer.rate(bus.bus_version == 4) / line;
  r.whole = static_cast<double>(image.size()) / seconds(start, end) / line;
  r.sent = device.bytes_sent();
  r.received = device.bytes_received();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = bench::parse_run_options(argc, argv, "flash_write", 1);
  if (!args) return 2;
  const bool quick = args->quick;
  int runs = args->runs;
  nb::GuardValues guards;
  guards.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, GUARDS.op_mode);
  guards.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD, GUARDS.op_mode_safe);
  nb::ScopedGuardValues scoped(guards);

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
      {"Hestbus4", 4, nb::CPU_QUERY_CPUID_GD32_F425, 230400, hestbus, frame_overhead(0x0231, 12, 4)},
      {"Nurvbus3", 3, nb::CPU_QUERY_CPUID_GD32_F105X_C, 115200, nurvbus, frame_overhead(0x0201, 10, 0)},
  };
  double ratio = 1.0;
  for (const auto& bus : buses) {
    std::vector<double> bodies, wholes;
    Result last;
    for (int i = 0; i < runs; ++i) {
      last = run(bus);
      bodies.push_back(last.body);
      wholes.push_back(last.whole);
    }
    const double limit = 4096.0 / (4096.0 + static_cast<double>(bus.packet_overhead));
    std::printf("%s at %d: %zu B image; BODY %.3f of the line rate (framing limit %.3f), whole procedure %.3f; "
                "device received %llu B, sent %llu B\n",
                bus.name, bus.rate, bus.image.build().size(), bench::median(bodies), limit, bench::median(wholes),
                static_cast<unsigned long long>(last.received), static_cast<unsigned long long>(last.sent));
    ratio = std::min(ratio, bench::median(bodies));
  }
  bench::flash_write_assets(GUARDS, quick, runs);
  std::printf("ratio: %.3f\n", ratio);
  return 0;
}
