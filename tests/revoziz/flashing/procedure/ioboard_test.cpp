// The I/O-board configuration move over the pty against the simulated board, whose firmware
// reads its hardware-configuration record where its own layout keeps it (X4 before 05pre5, X8
// from then on) and reads a record with a bad CRC as no configuration.
#include "revoziz/flashing/procedure/ioboard.hpp"

#include <gtest/gtest.h>

#include "hwconfigcommon/hwconfigspecs.hpp"
#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/procedure/gd32.hpp"
#include "revoziz/flashing/procedure/gd32_images.hpp"

namespace revoziz::flashing::procedure {
namespace {

namespace nb = gen::nurvbus3c;
using comm::nurvbus::Communicator;
using comm::nurvbus::ConnectOptions;
using comm::nurvbus::OnExit;
using devsim::FlashWrite;
using revoziz::testing::GdImage;
using Kind = devsim::FlashWrite::Kind;

constexpr std::uint32_t BASE = 0x08000000;

using revoziz::testing::pty_communicator;

using revoziz::testing::io_image;

id::KVID kvid(int minor, int pre) { return id::KVID(id::Project("SW", 745, minor), id::KVVersion(5, pre)); }

// One CPU of a board running `old` with the record of `config` at its layout's place.
class IoBoard : public revoziz::testing::SimulatedDeviceTest {
 protected:
  IoBoard(int minor, int flags, int pre, int config, std::vector<std::uint8_t> values, int packet_max_len = 4096)
      : SimulatedDeviceTest([flags, packet_max_len] {
          devsim::Profile p;
          p.bus_version = 3;
          p.main = 1;
          p.mcus = {revoziz::testing::mcu(1, flags, nb::CPU_QUERY_CPUID_GD32_F130X8)};
          p.mcus[0].packet_max_len = packet_max_len;
          return p;
        }()),
        minor_(minor) {
    hwconfigcommon::install();
    Bytes flash = io_image(minor, pre, 3).build();
    flash.resize(0x10000, 0xFF);
    const Bytes record = hw_config_record(config, values);
    std::copy(record.begin(), record.end(), flash.begin() + ((pre >= 5 ? IO_X8 : IO_X4) - BASE));
    sim_.edit(1, [&](devsim::McuData& d) {
      d.flash_model = true;
      d.flash = flash;
      d.reboot_style = devsim::RebootStyle::SILENT;
    });
    sim_.power_on(1);
  }
  ~IoBoard() override { datamodel::install_hw_config_tables(nullptr); }

  void write(const WriteProcedure& procedure, const Bytes& image, WriteOptions options = {},
             OnExit on_exit = OnExit::RESET) {
    ConnectOptions exit;
    exit.on_exit = on_exit;
    exit.negotiate_baudrate = false;
    comm_.communicate([&](comm::nurvbus::Session& s) { procedure(*progress_, s, image, options); }, exit);
  }

  struct Seen {
    id::KVID kvid;
    int config;
    Bytes production_data;
    bool operator==(const Seen&) const = default;
  };
  Seen seen() {
    std::optional<Seen> out;
    comm_.communicate([&](comm::nurvbus::Session& s) {
      out = Seen{s.get_fw_version().kvid(), static_cast<int>(s.send.get_hw_config_identifier()->hw_config_identifier()),
                 s.read_production_data(0)};
    });
    return *out;
  }
  Bytes flash(std::uint64_t at, std::size_t n) const {
    const auto f = sim_.data(1).flash;
    return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at - BASE), f.begin() + static_cast<std::ptrdiff_t>(at - BASE + n));
  }
  std::vector<FlashWrite> programs() const {
    std::vector<FlashWrite> out;
    for (const auto& w : sim_.data(1).write_log) {
      if (w.kind == Kind::PROGRAM) out.push_back(w);
    }
    return out;
  }

  int minor_;
  Communicator comm_ = pty_communicator(device_.path());
  std::unique_ptr<AreaProgress> progress_ = noop_areas();
};

struct Kv347Case {
  int config;
  std::vector<std::uint8_t> values;  // as the record holds them
};

class Kv347Main : public IoBoard, public ::testing::WithParamInterface<Kv347Case> {
 protected:
  Kv347Main() : IoBoard(6, 0, 4, GetParam().config, GetParam().values) {}
};

// 05pre4 to 05pre5 and back: the new record first, then the cleared one, then the firmware.
TEST_P(Kv347Main, MovesTheRecordToX8AndBack) {
  const auto& c = GetParam();
  const Bytes configured = hw_config_record(c.config, c.values);
  const Bytes cleared = hw_config_record(0, std::vector<std::uint8_t>(10, 0));
  ASSERT_EQ(configured.size(), 13u);
  const id::SoftwareInfo device(kvid(6, 4));
  const auto up = choose_procedure(device, kvid(6, 5), PayloadType::FIRMWARE, nb::CPU_QUERY_CPUID_GD32_F130X8, 3);
  ASSERT_EQ(up.name, "x4tox8");

  write(up.run, io_image(6, 5, 4).build());

  auto writes = programs();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0], (FlashWrite{Kind::PROGRAM, 0x0201, static_cast<std::uint32_t>(IO_X8), 13, 0}));
  EXPECT_EQ(writes[1], (FlashWrite{Kind::PROGRAM, 0x0201, static_cast<std::uint32_t>(IO_X4), 13, 0}));
  EXPECT_EQ(writes[2].address, BASE);
  EXPECT_EQ(flash(IO_X8, 13), configured);
  EXPECT_EQ((seen()), (Seen{kvid(6, 5), c.config, revoziz::testing::factory_record()}));

  const auto down = choose_procedure(id::SoftwareInfo(kvid(6, 5)), kvid(6, 4), PayloadType::FIRMWARE,
                                     nb::CPU_QUERY_CPUID_GD32_F130X8, 3);
  ASSERT_EQ(down.name, "x8tox4");
  sim_.edit(1, [](devsim::McuData& d) { d.write_log.clear(); });
  write(down.run, io_image(6, 4, 5).build());
  writes = programs();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, IO_X4);
  EXPECT_EQ(writes[1].address, IO_X8);
  EXPECT_EQ(flash(IO_X4, 13), configured);
  EXPECT_EQ(flash(IO_X8, 13), cleared);
  EXPECT_EQ((seen()), (Seen{kvid(6, 4), c.config, revoziz::testing::factory_record()}));
}

// A configured joystick, and a CPU2-inactive one whose record carries zeros for its values.
INSTANTIATE_TEST_SUITE_P(Configs, Kv347Main,
                         ::testing::Values(Kv347Case{2, {130, 0, 0, 130, 130, 0, 0, 0, 130, 0}},
                                           Kv347Case{128, std::vector<std::uint8_t>(10, 0)}));

class Kv347 : public IoBoard {
 protected:
  Kv347() : IoBoard(6, 0, 4, 2, {130, 0, 0, 130, 130, 0, 0, 0, 130, 0}) {}
  const Bytes configured_ = hw_config_record(2, {130, 0, 0, 130, 130, 0, 0, 0, 130, 0});
};

// A move that failed in the firmware write leaves the MCU in its bootloader; the next move
// finds the record at its new place and finishes.
TEST_F(Kv347, ASecondRunFinishesAMoveLeftHalfWay) {
  sim_.edit(1, [](devsim::McuData& d) {
    d.write_faults.reboot_after = 4;  // the first body packet, after the new bootloader
    d.reboot_style = devsim::RebootStyle::ANNOUNCE_THEN_REPLY;
  });
  EXPECT_THROW(write(x4tox8, io_image(6, 5, 4).build(), {}, OnExit::NONE), CommunicationError);
  EXPECT_EQ(flash(IO_X8, 13), configured_);
  sim_.edit(1, [](devsim::McuData& d) { d.write_faults = {}; });
  ASSERT_TRUE(sim_.data(1).in_bootloader);

  write(x4tox8, io_image(6, 5, 4).build());
  EXPECT_EQ((seen()), (Seen{kvid(6, 5), 2, revoziz::testing::factory_record()}));
}

TEST_F(Kv347, ImagesThatWouldLoseTheRecordAreRefusedBeforeAnyWrite) {
  // 32 kB firmware reaches over X4, where x8tox4 puts the record.
  EXPECT_THROW(write(x8tox4, io_image(6, 5, 4).build()), InvalidFormatError);
  // In its bootloader with no record at the new place, the record cannot be read.
  comm_.communicate([](comm::nurvbus::Session& s) { s.enter_bootloader(); },
                    [] {
                      ConnectOptions o;
                      o.on_exit = OnExit::NONE;
                      o.negotiate_baudrate = false;
                      return o;
                    }());
  try {
    write(x4tox8, io_image(6, 5, 4).build(), {}, OnExit::NONE);
    ADD_FAILURE() << "no error";
  } catch (const CommunicationError& e) {
    EXPECT_STREQ(e.what(), "MCU 1 in bootloader.");
  }
  EXPECT_TRUE(programs().empty());
}

// A firmware-only file keeps its own offset: the bootloader is not overwritten.
TEST_F(Kv347, AFirmwareOnlyImageIsWrittenAtItsOwnOffset) {
  const Bytes full = io_image(6, 5, 4).build();
  WriteOptions options;
  options.offset = BASE + 0x1000;
  write(x4tox8, Bytes(full.begin() + 0x1000, full.end()), options);
  for (const auto& w : sim_.data(1).write_log) {
    EXPECT_GE(w.address, BASE + 0x1000) << "bootloader touched";
    EXPECT_EQ(w.flags, 0);
  }
  EXPECT_EQ((seen()), (Seen{kvid(6, 5), 2, revoziz::testing::factory_record()}));
}

// A board whose firmware announces packets of 1 KiB. What decides is its bootloader's packet
// size, told only there: one too small for the 4 KiB bootloader refuses the move before a record
// is touched and resets the board back to its firmware; one large enough lets the move go on.
class Kv347SmallPackets : public IoBoard {
 protected:
  Kv347SmallPackets() : IoBoard(6, 0, 4, 2, {130, 0, 0, 130, 130, 0, 0, 0, 130, 0}, 1024) {}
};

TEST_F(Kv347SmallPackets, TheBootloadersPacketsDecideTheMoveBeforeARecordIsTouched) {
  const Bytes configured = hw_config_record(2, {130, 0, 0, 130, 130, 0, 0, 0, 130, 0});
  const Bytes before_x8 = flash(IO_X8, 13);
  for (const auto& [procedure, image] : {std::pair{WriteProcedure(x4tox8), io_image(6, 5, 4).build()},
                                         std::pair{WriteProcedure(x8tox4), io_image(6, 4, 5).build()}}) {
    device_.clear_requests();
    try {
      write(procedure, image);
      ADD_FAILURE() << "not refused";
    } catch (const InvalidFormatError& e) {
      EXPECT_STREQ(e.what(), "The bootloader is too big to send to the MCU in one datagram.");
    }
    EXPECT_TRUE(sim_.data(1).write_log.empty());
    EXPECT_FALSE(sim_.data(1).in_bootloader) << "reset back to its firmware";
    EXPECT_EQ(flash(IO_X4, 13), configured);
    EXPECT_EQ(flash(IO_X8, 13), before_x8);
  }
  EXPECT_EQ((seen()), (Seen{kvid(6, 4), 2, revoziz::testing::factory_record()}));

  sim_.edit(1, [](devsim::McuData& d) { d.bootloader_packet_max_len = 4096; });
  write(x4tox8, io_image(6, 5, 4).build());
  EXPECT_EQ(flash(IO_X8, 13), configured);
  EXPECT_EQ((seen()), (Seen{kvid(6, 5), 2, revoziz::testing::factory_record()}));
}

// A chain of two KV347 boards reached from inside, whose boards lose their addresses at every
// reset: each is found again by enumerating the chain after its EnterBootloader and its reset.
class IoBoardChainWrite : public revoziz::testing::SimulatedDeviceTest {
 protected:
  IoBoardChainWrite() : SimulatedDeviceTest([] {
    devsim::Profile p;
    p.bus_version = 3;
    p.main = 1;
    for (int addr : {1, 2}) {
      p.mcus.push_back(revoziz::testing::mcu(addr, 0, nb::CPU_QUERY_CPUID_GD32_F130X8));
      p.mcus.back().packet_max_len = 4096;
    }
    p.mcus.push_back(revoziz::testing::mcu(253, 0, nb::CPU_QUERY_CPUID_GD32_F130X8));
    return p;
  }()) {
    for (int addr : {1, 2}) {
      Bytes flash = io_image(6, 5, static_cast<std::uint8_t>(addr)).build();
      flash.resize(0x10000, 0xFF);
      const Bytes record = hw_config_record(2, {130, 0, 0, 130, 130, 0, 0, 0, 130, 0});
      std::copy(record.begin(), record.end(), flash.begin() + (IO_X8 - BASE));
      sim_.edit(addr, [&](devsim::McuData& d) {
        d.flash_model = true;
        d.flash = flash;
        d.reboot_style = devsim::RebootStyle::SILENT;
      });
      sim_.power_on(addr);
    }
    sim_.set_ioboard_chain(2);
    sim_.set_ioboard_addresses_lost_at_reset();
    comm_.pstate.external = false;
  }

  Communicator comm_ = pty_communicator(device_.path());
  std::unique_ptr<AreaProgress> progress_ = noop_areas();
};

TEST_F(IoBoardChainWrite, BoardsAreEnumeratedAgainAfterTheirResets) {
  ConnectOptions exit;
  exit.on_exit = OnExit::NONE;
  comm_.communicate(
      [&](comm::nurvbus::Session& s) {
        s.set_target_mcu(2);
        gd32f1_nurvbus(*progress_, s, io_image(6, 7, 9).build(), {});
        EXPECT_TRUE(s.set_operating_mode(fw::OpMode::RESET));
        EXPECT_EQ(s.get_fw_version().kvid(), kvid(6, 7));
        s.set_target_mcu(1);
        EXPECT_EQ(s.get_fw_version().kvid(), kvid(6, 5));
      },
      exit);
  EXPECT_FALSE(sim_.data(2).write_log.empty());
  EXPECT_TRUE(sim_.data(1).write_log.empty());
}

TEST(IoChoice, Kv388BetweenTwo32kBVersionsIsNoMove) {
  EXPECT_EQ(_gt_io(kvid(27, 5), kvid(27, 7)).name, "gd32f1_nurvbus");
  EXPECT_EQ(_gt_io(kvid(27, 5), id::KVID(id::Project("SW", 683, 3), id::KVVersion(5, 5))).name, "x8tox4");
  EXPECT_EQ(choose_procedure(id::SoftwareInfo(kvid(27, 5)), kvid(27, 6), PayloadType::FIRMWARE,
                             nb::CPU_QUERY_CPUID_GD32_F130X8, 3)
                .name,
            "gd32f1_nurvbus");
}

}  // namespace
}  // namespace revoziz::flashing::procedure
