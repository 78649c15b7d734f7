// Fuzz target: every write procedure against a simulated device over a pseudo-terminal, whose
// every reply the input may change as reply_edits.hpp describes: the GD32 family over Nurvbus3
// and Hestbus4 (a plug-in too, or a target behind the main MCU), the CC2538 through its ROM
// bootloader (whose answers the input changes as well), the CC2541, the ESP32-C3's update, a
// display board's assets, and the I/O boards' record moves. The first byte chooses the
// procedure, the second its options; the changes follow. Whatever the device answers, a write
// ends or fails with one of the library's errors.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/input_cursor.hpp"
#include "fuzz/quiet_logs.hpp"
#include "fuzz/reply_edits.hpp"
#include "fuzz/stepping_clock.hpp"
#include "hwconfigcommon/hwconfigspecs.hpp"
#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/blob.hpp"
#include "revoziz/flashing/procedure/cc2538.hpp"
#include "revoziz/flashing/procedure/cc2541.hpp"
#include "revoziz/flashing/procedure/esp32.hpp"
#include "revoziz/flashing/procedure/gd32.hpp"
#include "revoziz/flashing/procedure/ioboard.hpp"
#include "revoziz/gen/nurvbus3c/constants.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "tests/revoziz/comm/dummy_guards.hpp"
#include "tests/revoziz/flashing/procedure/area_recorder.hpp"
#include "tests/revoziz/flashing/procedure/gd32_images.hpp"
#include "tests/revoziz/flashing/procedure/pty_communicator.hpp"
#include "tests/revoziz/temp_folder.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"
#include "tools/devsim/simulation.hpp"

namespace {

namespace nb = revoziz::comm::nurvbus;
namespace gen = revoziz::gen::nurvbus3c;
namespace proc = revoziz::flashing::procedure;
using revoziz::Bytes;
using revoziz::testing::GdImage;
using revoziz::testing::GUARDS;

constexpr std::uint32_t GD_BASE = 0x08000000;

revoziz::fuzz::InputCursor& input() {
  static revoziz::fuzz::InputCursor cursor;
  return cursor;
}

// The second input byte.
struct Options {
  std::uint8_t bits;
  bool without_bootloader() const { return bits & 1; }
  bool without_production_data() const { return bits & 2; }
  bool firmware_alone() const { return bits & 4; }  // from its own place, the bootloader left out
  bool variant() const { return bits & 8; }          // a plug-in, a forwarded target, a half-done move
  proc::WriteOptions write() const {
    proc::WriteOptions o;
    o.flash_bl = !without_bootloader();
    o.copy_pd = !without_production_data();
    return o;
  }
};

devsim::McuProfile mcu(int address, int flags, int cpu_type, int packet_max_len = 512, int interfaces = 0) {
  devsim::McuProfile m;
  m.address = address;
  m.flags = flags;
  m.cpu_type = cpu_type;
  m.packet_max_len = packet_max_len;
  m.num_interfaces = interfaces;
  return m;
}

devsim::Profile profile(int bus, std::vector<devsim::McuProfile> mcus) {
  devsim::Profile p;
  p.bus_version = bus;
  p.main = 1;
  p.mcus = std::move(mcus);
  return p;
}

// A simulated device whose every reply the input edits.
struct Line {
  explicit Line(devsim::Profile p) : device(std::move(p)), sim(device, GUARDS) {
    device.start();
    revoziz::fuzz::edit_every_reply(device, input());
  }
  // No handler runs once the MCU side is gone.
  ~Line() { device.stop(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  devsim::Device device;
  devsim::McuSide sim;
};

// One session on the device at `path` around `write`, ending as `on_exit` says.
void session(const std::string& path, const std::function<void(nb::Session&)>& write,
             nb::OnExit on_exit = nb::OnExit::RESET) {
  nb::ConnectOptions exit;
  exit.on_exit = on_exit;
  exit.negotiate_baudrate = false;
  revoziz::testing::pty_communicator(path).communicate(write, exit);
}

// The image's firmware alone from its place, or the whole of it from the flash start.
Bytes placed(const Bytes& full, const Options& options, proc::WriteOptions& write) {
  write = options.write();
  if (!options.firmware_alone()) return full;
  write.offset = GD_BASE + 0x1000;
  return Bytes(full.begin() + 0x1000, full.end());
}

void gd32(int bus, const Options& options) {
  GdImage built;
  if (bus == 4) {
    built.fw_size = 0x5000;
    built.magic = 64;
  } else {
    built.crc_magic_erased = true;
  }
  const bool forwarded = bus == 4 && options.variant() && !options.firmware_alone();
  const int cpu = bus == 4 ? gen::CPU_QUERY_CPUID_GD32_F425 : gen::CPU_QUERY_CPUID_GD32_F130X8;
  const int flags = bus == 4 ? 0x20 : 0;
  const int packets = bus == 4 ? 4200 : 4096;
  const int target = forwarded ? 2 : 1;
  Line line(forwarded ? profile(bus, {mcu(1, flags, 0x1200, 512, 1), mcu(2, flags, cpu, 9000)})
                      : profile(bus, {mcu(1, flags, cpu, packets)}));
  // The MCU as the factory left it, running an older image.
  GdImage old = built;
  old.version_major = 3;
  old.version_pre = 1;
  old.seed = 99;
  if (forwarded) line.sim.edit(1, [](devsim::McuData& d) { d.interfaces = {{1, 2, 0, 9000, 9000}}; });
  line.sim.edit(target, [&](devsim::McuData& d) {
    d.flash_model = true;
    d.flash = old.build();
    d.reboot_style = bus == 3 ? devsim::RebootStyle::SILENT : devsim::RebootStyle::ANNOUNCE_THEN_REPLY;
  });
  line.sim.power_on(target);

  built.project_minor = 4;
  if (bus == 4 && options.variant() && options.firmware_alone()) built.plugin_offset = 0x10000;
  proc::WriteOptions write;
  const Bytes image = placed(built.build(), options, write);
  // Hestbus4 takes an image only with its place.
  if (bus == 4 && !write.offset) write.offset = GD_BASE;
  revoziz::testing::AreaRecorder progress;
  session(line.device.path(), [&](nb::Session& s) {
    s.set_target_mcu(target);
    if (bus == 3) {
      proc::gd32f1_nurvbus(progress, s, image, write);
    } else {
      proc::gd32f1_hestbus(progress, s, image, write);
    }
  });
}

// 128 KiB, blank but for a few packets and a valid customer configuration area, so that a write
// takes few packets.
Bytes cc2538_image() {
  Bytes image(128 * 1024, 0xFF);
  for (std::size_t i = 0; i < 4 * proc::CC2538_PACKET; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Bytes cca{0xF3, 0xFF, 0xFF, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
  std::copy(cca.begin(), cca.end(), image.begin() + proc::CC2538_CCA_OFFSET);
  return image;
}

// Where the CC2538's production data wait while it is written: emptied for every input, so that
// no input finds what another kept.
const std::filesystem::path& production_data_folder() {
  static const revoziz::testing::TempFolder folder;
  static const bool configured = [] {
    proc::configure_production_data_folder(folder.path());
    return true;
  }();
  (void)configured;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) std::filesystem::remove_all(entry);
  return folder.path();
}

void cc2538(const Options& options) {
  production_data_folder();
  static const Bytes image = cc2538_image();
  Line line(profile(4, {mcu(1, 0x20, gen::CPU_QUERY_CPUID_CC2538_NF11)}));
  revoziz::fuzz::edit_every_rom_answer(line.device.ti_rom(), input());
  line.sim.edit(1, [&](devsim::McuData& d) {
    d.reboot_style = options.variant() ? devsim::RebootStyle::SILENT : devsim::RebootStyle::ANNOUNCE_THEN_REPLY;
    d.version1 = devsim::Version{716, 1, 2, 0, 0};
    d.production_data[0] = Bytes{0x09, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    d.image_versions[devsim::ti_rom_crc32(image)] = devsim::Version{716, 1, 3, 0, 0};
  });
  proc::WriteOptions write = options.write();
  if (options.firmware_alone()) write.offset = proc::CC2538_FLASH_START;
  revoziz::testing::AreaRecorder progress;
  session(line.device.path(), [&](nb::Session& s) { proc::cc2538_nonnative(progress, s, image, write); },
          nb::OnExit::NONE);
}

void cc2541(const Options& options) {
  Line line(profile(4, {mcu(1, 0x20, gen::CPU_QUERY_CPUID_CC2541)}));
  // Old firmware everywhere: a block written without its erase shows.
  line.sim.edit(1, [](devsim::McuData& d) { d.flash.assign(256 * 1024, 0x5A); });
  // The bootloader part, then a blank block and a short last one.
  Bytes image(4096 + 3 * 128 + 100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::fill(image.begin() + 4096 + 128, image.begin() + 4096 + 256, 0xFF);
  revoziz::testing::AreaRecorder progress;
  session(line.device.path(), [&](nb::Session& s) { proc::cc2541(progress, s, image, options.write()); });
}

// A transmitter: the ESP32-C3 at 3 behind the main MCU's interface.
constexpr const char* TRANSMITTER = R"({
  "bus_version": 4, "main": 1,
  "mcus": [
    {"address": 1, "cpu_type": "0x1200", "flags": "0x20", "num_interfaces": 1,
     "interfaces": [{"num_cpus": 2, "min_cpu_addr": 2, "crc_type": 0,
                     "rx_packet_max_len": 512, "tx_packet_max_len": 512}],
     "version2": {"major_id": 650, "minor_id": 50, "major_version": 4, "pre_version": 0,
                  "product_family": "A"}},
    {"address": 2, "cpu_type": "0x1100", "flags": "0x30",
     "version2": {"major_id": 651, "minor_id": 10, "major_version": 2, "pre_version": 0,
                  "product_family": "A"}},
    {"address": 3, "cpu_type": "0x1600", "flags": "0x20", "reboot_style": "silent",
     "version2": {"major_id": 652, "minor_id": 3, "major_version": 1, "pre_version": 0,
                  "product_family": "A"}}
  ]
})";

void esp32(const Options& options) {
  static const devsim::SimulationProfile transmitter = [] {
    auto p = devsim::SimulationProfile::from_json(TRANSMITTER);
    p.guards = GUARDS;
    return p;
  }();
  devsim::Simulation sim(transmitter);
  sim.start();
  revoziz::fuzz::edit_every_reply(sim.device(), input());
  // An application image's magic first; a blank packet, and a short last one.
  Bytes image(3 * 1024 + 300);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 3);
  image[0] = 0xE9;
  std::fill(image.begin() + 1024, image.begin() + 2048, 0xFF);
  sim.mcus().edit(3, [&](devsim::McuData& d) {
    d.esp32_ota.images[devsim::sha256_hex(image)] = devsim::Version{652, 4, 2, 0, 'A'};
  });
  revoziz::testing::AreaRecorder progress;
  session(sim.path(), [&](nb::Session& s) {
    s.set_target_mcu(3);
    try {
      proc::esp32(progress, s, image, options.write());
    } catch (const revoziz::DeviceReboot&) {
      // The normal end: the caller resets the MCU.
    }
  });
}

// An asset collection: the marker, the identity the board reports, content with a blank page.
Bytes asset_image(std::size_t size, int major) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const Bytes head{'D', 'i', 's', 'p', 'D', 'e', 'f', 1, static_cast<std::uint8_t>(major),
                   static_cast<std::uint8_t>(major >> 8), 4, 5, 0};
  std::copy(head.begin(), head.end(), image.begin());
  std::fill(image.begin() + 0x0A00, image.begin() + 0x0B00, 0xFF);
  return image;
}

void blob(const Options& options) {
  Line line(profile(4, {mcu(1, 0x20, gen::CPU_QUERY_CPUID_GD32_F425)}));
  line.sim.edit(1, [&](devsim::McuData& d) {
    d.ext_flash.emplace();
    d.ext_flash->content = asset_image(6000, 42);
  });
  revoziz::testing::AreaRecorder progress;
  session(line.device.path(), [&](nb::Session& s) { proc::blob(progress, s, asset_image(5000, 291), options.write()); });
}

// A KV347 CPU moving its record from X4 to X8 (`up`) or back; the variant finds the move left
// half-way, in the bootloader with the record at its new place.
void ioboard(bool up, const Options& options) {
  static const bool installed = [] {
    hwconfigcommon::install();
    return true;
  }();
  (void)installed;
  Line line(profile(3, {mcu(1, 0, gen::CPU_QUERY_CPUID_GD32_F130X8, 4096)}));
  Bytes flash = revoziz::testing::io_image(6, up ? 4 : 5, 3).build();
  flash.resize(0x10000, 0xFF);
  const Bytes record = proc::hw_config_record(2, {130, 0, 0, 130, 130, 0, 0, 0, 130, 0});
  const std::uint64_t old_at = up ? proc::IO_X4 : proc::IO_X8;
  const std::uint64_t new_at = up ? proc::IO_X8 : proc::IO_X4;
  std::copy(record.begin(), record.end(), flash.begin() + static_cast<std::ptrdiff_t>(old_at - GD_BASE));
  if (options.variant()) {
    std::copy(record.begin(), record.end(), flash.begin() + static_cast<std::ptrdiff_t>(new_at - GD_BASE));
  }
  line.sim.edit(1, [&](devsim::McuData& d) {
    d.flash_model = true;
    d.flash = flash;
    d.reboot_style = devsim::RebootStyle::SILENT;
  });
  line.sim.power_on(1);
  proc::WriteOptions write;
  const Bytes image = placed(revoziz::testing::io_image(6, up ? 5 : 4, 4).build(), options, write);
  revoziz::testing::AreaRecorder progress;
  session(line.device.path(), [&](nb::Session& s) {
    if (options.variant()) s.enter_bootloader();
    (up ? proc::x4tox8 : proc::x8tox4)(progress, s, image, write);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  revoziz::fuzz::quiet_logs();
  // Silence costs little real time; every wait moves time on by about one exchange.
  static revoziz::util::ScopedClock clock(std::make_shared<revoziz::fuzz::SteppingClock>(0.01, 0.02));
  static gen::ScopedGuardValues guards(revoziz::testing::guard_values());
  if (size < 2 || size > 4096) return 0;
  const std::function<void(const Options&)> procedures[] = {
      [](const Options& o) { gd32(3, o); },
      [](const Options& o) { gd32(4, o); },
      cc2538,
      cc2541,
      esp32,
      blob,
      [](const Options& o) { ioboard(true, o); },
      [](const Options& o) { ioboard(false, o); },
  };
  const auto& procedure = procedures[data[0] % std::size(procedures)];
  input().reset(data + 2, size - 2);
  try {
    procedure(Options{data[1]});
  } catch (const revoziz::Error&) {
  }
  return 0;
}
