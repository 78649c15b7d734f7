// The simulator's flash: NOR rules and refusals of the write commands, the boot rule after a
// reset, and the paced line, seen through a bus session over the pty.
#include <chrono>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/gd32_images.hpp"
#include "tools/devsim/flash.hpp"

namespace devsim {
namespace {

namespace nb = revoziz::gen::nurvbus3c;
using revoziz::comm::nurvbus::Communicator;
using revoziz::comm::nurvbus::ConnectOptions;
using revoziz::comm::nurvbus::Session;
using revoziz::testing::GdImage;
using Kind = FlashWrite::Kind;

// Bus address where the simulated flash starts; writes, reads and log entries all use addresses
// counted from it.
constexpr std::uint32_t BASE = 0x08000000;

// Builds a profile with one MCU at address 1, whose flags are 0x20 on bus 4 and 0 otherwise.
Profile one(int bus, int cpu_type) {
  Profile p;
  p.bus_version = bus;
  p.main = 1;
  auto m = revoziz::testing::mcu(1, bus == 4 ? 0x20 : 0, cpu_type);
  m.packet_max_len = 4200;
  p.mcus = {m};
  return p;
}

// Defaults to a bus-4 GD32 F425; the subclass below changes both bus and CPU through the same
// constructor.
class SimulatedFlash : public revoziz::testing::SimulatedDeviceTest {
 protected:
  explicit SimulatedFlash(int bus = 4, int cpu_type = nb::CPU_QUERY_CPUID_GD32_F425)
      : SimulatedDeviceTest(one(bus, cpu_type)) {}

  // Turns on the flash model, installs the image, sets a silent reboot, then powers the MCU on so
  // the boot rule runs on that image.
  void load(const Bytes& flash) {
    sim_.edit(1, [&](McuData& d) {
      d.flash_model = true;
      d.flash = flash;
      d.reboot_style = RebootStyle::SILENT;
    });
    sim_.power_on(1);
  }

  // Each call makes its own Communicator at 115200 baud with an empty port lister, so the driver
  // opens only the device's path.
  template <class Use>
  void session(Use&& use) {
    revoziz::comm::nurvbus::PersistentCommState state;
    state.port = device_.path();
    Communicator comm(std::move(state), revoziz::comm::nurvbus::dsession_fn(115200, {}, [](const std::string& port, int rate) {
      revoziz::comm::SerialDriver::Options options;
      options.baudrate = rate;
      options.lister = std::make_shared<revoziz::comm::FixedPortLister>(std::vector<revoziz::comm::PortInfo>{});
      return std::make_unique<revoziz::comm::SerialDriver>(port, options);
    }));
    ConnectOptions options;
    options.on_exit = revoziz::comm::nurvbus::OnExit::NONE;
    options.negotiate_baudrate = false;
    comm.communicate(use, options);
  }

  // A zero sector count only programs; the status that the MCU returns is handed back for the
  // cases to compare.
  static std::int64_t status(Session& s, std::uint32_t addr, std::uint32_t sector, int sectors, const Bytes& data) {
    return s.send
        .memory_write_and_or_erase(addr, sector, sectors, 0, static_cast<std::int64_t>(data.size()), data)
        ->status();
  }
};

TEST_F(SimulatedFlash, WriteCommandsKeepNorRulesAndRefuseWhatDoesNotFit) {
  GdImage image;
  image.magic = 64;
  load(image.build());
  session([&](Session& s) {
    // Before the bootloader is entered, the running firmware refuses even this write.
    EXPECT_THROW(status(s, BASE + 0x8000, 4096, 1, {}), revoziz::GotNOK) << "the firmware takes no writes";
    s.enter_bootloader();
    struct Case {
      const char* name;
      std::uint32_t addr, sector;
      int sectors;
      Bytes data;
      std::int64_t status;
    };
    // The table expects 0 for writes that go through, 2 for programming over a byte already
    // written, and 1 for bad sector sizes, alignment or range.
    const Case cases[] = {
        {"erase and program", BASE + 0x8000, 4096, 1, Bytes{0x0F, 0xF0}, 0},
        {"program clears bits only over erased bytes", BASE + 0x8000, 4096, 0, Bytes{0x00}, 2},
        {"program over erased bytes", BASE + 0x8002, 4096, 0, Bytes{0x55}, 0},
        {"sector size other than the block", BASE + 0x8000, 2048, 1, {}, 1},
        {"unaligned erase", BASE + 0x8800, 4096, 1, {}, 1},
        {"beyond the flash", BASE + 0x80000, 4096, 1, {}, 1},
        {"program past the end", BASE + 0x7FFFF, 4096, 0, Bytes{1, 2}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(status(s, c.addr, c.sector, c.sectors, c.data), c.status) << c.name;
    // The refused program of 0x00 left the first byte at 0x0F, and the byte after the one at BASE
    // + 0x8002 is still erased.
    EXPECT_EQ(s.send.memory_read(BASE + 0x8000, 4)->data(), (Bytes{0x0F, 0xF0, 0x55, 0xFF}));
  });
  // Only the three writes with status 0 appear in the log; refused ones are not recorded.
  EXPECT_EQ(sim_.data(1).write_log,
            (std::vector<FlashWrite>{{Kind::ERASE, 0x0231, BASE + 0x8000, 4096, 0},
                                     {Kind::PROGRAM, 0x0231, BASE + 0x8000, 2, 0},
                                     {Kind::PROGRAM, 0x0231, BASE + 0x8002, 1, 0}}));
}

// Each case damages a fresh image before loading it, and the power-on decides whether the MCU
// answers and whether it stays in the bootloader.
TEST_F(SimulatedFlash, BootRuleDecidesWhatTheMcuRunsAfterAReset) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool answers;
    bool in_bootloader;
  };
  const Case cases[] = {
      {"intact", [](Bytes&) {}, true, false},
      {"firmware CRC broken", [](Bytes& f) { f[0x1100] ^= 1; }, true, true},
      {"firmware start erased", [](Bytes& f) { std::fill_n(f.begin() + 0x1000, 8, 0xFF); }, true, true},
      {"bootloader CRC broken", [](Bytes& f) { f[0x200] ^= 1; }, false, false},
      {"no bootloader header", [](Bytes& f) { f[0x100] = 0; }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes flash = GdImage{}.build();
    c.damage(flash);
    load(flash);
    // The MCU data is copied right after power-on, before any session can change it.
    const auto data = sim_.data(1);
    if (!c.answers) {
      // With the bootloader itself unusable nothing answers, so starting a session fails.
      expect_silence();
      EXPECT_THROW(session([](Session&) {}), revoziz::SessionStartError);
      continue;
    }
    EXPECT_EQ(data.in_bootloader, c.in_bootloader);
    session([&](Session& s) {
      // Bit 0x08 of the queried MCU flags follows whether the MCU stays in its bootloader.
      EXPECT_EQ((s.query_mcu()->flags() & 0x08) != 0, c.in_bootloader);
      if (!c.in_bootloader) {
        EXPECT_EQ(s.get_fw_version().kvid(),
                  revoziz::id::KVID(revoziz::id::Project("SW", 683, 3), revoziz::id::KVVersion(5, 2)));
      }
      EXPECT_EQ(s.read_production_data(0), (revoziz::Bytes{0, 0, 0, 0}));
    });
  }
}

// The same checks on bus 3 with a GD32 F130X8.
class SimulatedNurvbus3Flash : public SimulatedFlash {
 protected:
  SimulatedNurvbus3Flash() : SimulatedFlash(3, nb::CPU_QUERY_CPUID_GD32_F130X8) {}
};

TEST_F(SimulatedNurvbus3Flash, BootloaderAreaOpensWithItsFlagAndTheMagicWordDecidesTheBoot) {
  GdImage image;
  image.crc_magic_erased = true;
  image.production_data = revoziz::testing::factory_record();
  Bytes flash = image.build();
  // Bytes 8 to 11 are the magic word; with them blank the MCU stays in its bootloader after
  // power-on.
  std::fill_n(flash.begin() + 8, 4, 0xFF);  // a blank magic word: the firmware does not start
  load(flash);
  EXPECT_TRUE(sim_.data(1).in_bootloader);
  GdImage next = image;
  next.production_data = {0, 0, 0, 0};
  next.project_minor = 9;
  const Bytes next_image = next.build();
  // The first 4096 bytes of the next image are its bootloader area.
  const Bytes bootloader(next_image.begin(), next_image.begin() + 4096);
  session([&](Session& s) {
    // First argument 0 is refused and 3 is accepted, as the message expects from flag 2.
    EXPECT_THROW(s.send.erase_and_write_flash(0, 4, 1024, BASE, 4096, bootloader), revoziz::GotFail)
        << "closed without flag 2";
    s.send.erase_and_write_flash(3, 4, 1024, BASE, 4096, bootloader);
    // Writing the magic word and then resetting makes the new firmware run, which reports minor id
    // 9.
    s.send.erase_and_write_flash(0, 0, 0, BASE + 8, 4, Bytes{0xA5, 0xA5, 0xC3, 0xC3});
    s.set_operating_mode(revoziz::fw::OpMode::RESET);
    EXPECT_EQ(s.get_fw_version().kvid().project(), revoziz::id::Project("SW", 683, 9));
    // The production data read back is the factory record, though the new image held zeros.
    EXPECT_EQ(s.read_production_data(0), revoziz::testing::factory_record()) << "carried over, CRC renewed";
  });
}

// Driver options with an empty port lister, as in the fixture's session.
revoziz::comm::SerialDriver::Options unlisted() {
  revoziz::comm::SerialDriver::Options options;
  options.lister = std::make_shared<revoziz::comm::FixedPortLister>(std::vector<revoziz::comm::PortInfo>{});
  return options;
}

// Wall-clock seconds, as the paced line runs in real time and not on a manual clock.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The MCU side is made directly here, without a Simulation, and edited to hold 4000 bytes of 0x5A
// from BASE.
TEST(SimulatedLine, PacedDeviceTakesAndSendsNoFasterThanItsRate) {
  Device device(one(4, nb::CPU_QUERY_CPUID_GD32_F425));
  McuSide side(device, Guards{});
  side.edit(1, [](McuData& d) {
    d.flash_base = BASE;
    d.flash = Bytes(4000, 0x5A);
  });
  device.set_paced();
  device.start();
  revoziz::comm::SerialDriver driver(device.path(), unlisted());
  // MemoryRead of 3000 bytes from the flash start.
  const Bytes request = encode_frame(1, 0x0230, Bytes{0x00, 0x00, 0x00, 0x08, 0xB8, 0x0B}, 0);
  const auto start = std::chrono::steady_clock::now();
  driver.write(request);
  const std::size_t expected = encode_frame(1, 0x0230, Bytes(3000, 0x5A), 0).size();
  // The 20-second timeout leaves room for the paced transfer, which the rate checks below measure.
  const Bytes reply = driver.read(expected, true, 20.0);
  const double seconds = seconds_since(start);
  ASSERT_EQ(reply.size(), expected);
  // The 13-byte request and the 3011-byte reply make 3024 bytes at 10 bits each, so at 115200 baud
  // the exchange must take at least about 0.26 seconds.
  EXPECT_GE(seconds, (request.size() + reply.size()) * 10.0 / 115200);
  // The device's byte counters match exactly what crossed the line, with nothing extra either way.
  EXPECT_EQ(device.bytes_received(), request.size());
  EXPECT_EQ(device.bytes_sent(), reply.size());
}

// The CC2538's ROM on a paced line acknowledges a packet only once all of it has arrived.
TEST(SimulatedLine, PacedTiRomAnswersAPacketOnceItHasArrived) {
  Device device(one(4, nb::CPU_QUERY_CPUID_CC2538_NF11));
  // From here the device answers as the TI ROM and not as the MCUs.
  device.hand_over_to_ti_rom({});
  device.set_paced();
  device.start();
  revoziz::comm::SerialDriver driver(device.path(), unlisted());
  driver.write(Bytes{0x55, 0x55});
  ASSERT_EQ(driver.read(2, true, 20.0), (Bytes{0x00, 0xCC}));
  // SEND_DATA with 252 bytes: 255 bytes on the line, then the two of the ACK.
  Bytes packet{0xFF, 0x00, 0x24};
  // Every byte from index 3 on is 0x11, up to 255 bytes.
  packet.resize(255, 0x11);
  unsigned sum = 0;
  // The checksum at index 1 is the low byte of the sum of every byte from index 2 onward.
  for (std::size_t i = 2; i < packet.size(); ++i) sum += packet[i];
  packet[1] = static_cast<std::uint8_t>(sum);
  const auto start = std::chrono::steady_clock::now();
  driver.write(packet);
  EXPECT_EQ(driver.read(2, true, 20.0), (Bytes{0x00, 0xCC}));
  // The 255-byte packet and the two-byte ACK make 257 bytes, so the ACK cannot come back sooner
  // than about 0.022 seconds.
  EXPECT_GE(seconds_since(start), (packet.size() + 2) * 10.0 / 115200);
}

}  // namespace
}  // namespace devsim
