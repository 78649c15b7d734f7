// Identifying I/O-board CPUs against the simulated device over a real pseudo-terminal.
#include "revoziz/datamodel/hwmodel.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "hwconfigcommon/hwconfigspecs.hpp"
#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"

namespace revoziz::datamodel {
namespace {

using comm::nurvbus::Communicator;
using comm::nurvbus::ConnectOptions;
using comm::nurvbus::Session;
using revoziz::testing::mcu;

// The request code counted in the simulated device's log to see whether a configuration id was
// asked for.
constexpr std::uint16_t GET_HW_CONFIG_IDENTIFIER = 0x0009;
// Status bits passed to mcu(): every MCU gets BUS4, and MCU 2 also gets IN_BOOTLOADER.
constexpr int IN_BOOTLOADER = 0x08, BUS4 = 0x20;

// A main MCU 1 with MCUs 2 and 3 behind its interface 0: the main CPU of a KV347 board in its
// firmware, its safety CPU waiting in the bootloader, and an MCU of another product. Each
// holds a configuration id, so that only the model decides whether it is read.
devsim::Profile mixed_device() {
  devsim::Profile p;
  p.bus_version = 4;
  p.main = 1;
  p.mcus = {mcu(1, BUS4, 0x0511, 1), mcu(2, BUS4 | IN_BOOTLOADER, 0x0511), mcu(3, BUS4, 0x1200)};
  return p;
}

// A firmware version with the given major and minor id and major version 3. The CPU kind in the
// model follows from the major and minor id.
devsim::Version firmware(int major, int minor) {
  devsim::Version v;
  v.major_id = major;
  v.minor_id = minor;
  v.major_version = 3;
  return v;
}

class IdentifyingCpus : public revoziz::testing::SimulatedDeviceTest {
 protected:
  // All three MCUs hold a configuration id, so the request counts alone show which ones the model
  // asked. The tables are installed for the test and set to null again in the destructor.
  IdentifyingCpus() : SimulatedDeviceTest(mixed_device()) {
    sim_.edit(1, [](devsim::McuData& d) {
      d.interfaces = {{2, 2, 0, 512, 512}};
      d.version2 = firmware(745, 6);
      d.hw_config_id = 131;
    });
    sim_.edit(2, [](devsim::McuData& d) {
      d.version2 = firmware(745, 26);
      d.hw_config_id = 131;
    });
    sim_.edit(3, [](devsim::McuData& d) {
      d.version2 = firmware(650, 50);
      d.hw_config_id = 1;
    });
    hwconfigcommon::install();
  }
  ~IdentifyingCpus() override { install_hw_config_tables(nullptr); }

  // The communicator reaches the pty as an external port. Its driver factory opens a SerialDriver
  // at the requested rate with no port listing.
  Communicator communicator() {
    comm::nurvbus::PersistentCommState state;
    state.port = device_.path();
    state.external = true;
    auto driver = [](const std::string& port, int rate) {
      auto options = revoziz::testing::no_listing();
      options.baudrate = rate;
      return std::make_unique<comm::SerialDriver>(port, options);
    };
    return Communicator(std::move(state),
                        comm::nurvbus::dsession_fn(comm::nurvbus::DEFAULT_BAUDRATE, {}, driver));
  }

  // No action on exit and no baud-rate negotiation, so only the identification requests reach the
  // device.
  static ConnectOptions leave_as_is() {
    ConnectOptions options;
    options.on_exit = comm::nurvbus::OnExit::NONE;
    options.negotiate_baudrate = false;
    return options;
  }

  // Counts the requests to addr that are not level 1 and carry GET_HW_CONFIG_IDENTIFIER.
  std::size_t hw_config_requests(int addr) const {
    const auto all = device_.requests();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& f) {
      return !f.level1 && f.code == GET_HW_CONFIG_IDENTIFIER && f.addr == addr;
    }));
  }
};

TEST_F(IdentifyingCpus, OnlyAnIoBoardCpuRunningItsFirmwareIsAskedForItsConfiguration) {
  std::vector<CPU> cpus;
  auto comm = communicator();
  comm.communicate(
      [&](Session& s) {
        // Each MCU is targeted in turn before CPU::from_com reads it.
        for (int addr : {1, 2, 3}) {
          s.set_target_mcu(addr);
          cpus.push_back(CPU::from_com(s));
        }
      },
      leave_as_is());
  ASSERT_EQ(cpus.size(), 3u);

  const CPU& main = cpus[0];
  EXPECT_EQ(main.cpu_addr, 1);
  ASSERT_TRUE(main.query);
  EXPECT_EQ(main.spec().type_id, 0x0511);
  ASSERT_TRUE(main.sw);
  EXPECT_EQ(main.sw->family(), id::ProductFamily::ZV_IO);
  EXPECT_EQ(main.hw_cfg_id, 131);
  EXPECT_TRUE(main.is_io_main_cpu());
  // The id 131 read from MCU 1 resolves to the same row object as model 197-053, and it was asked
  // for exactly once.
  EXPECT_EQ(&main.curr_config(), hwconfigcommon::KV347_MODEL_CONFIGS.at("197-053"));
  EXPECT_EQ(hw_config_requests(1), 1u);

  const CPU& in_bootloader = cpus[1];
  EXPECT_EQ(in_bootloader.cpu_addr, 2);
  // MCU 2 runs the safety CPU's project but sits in the bootloader, so its stored 131 is never
  // asked for and curr_config throws.
  EXPECT_TRUE(in_bootloader.is_io_safe_cpu());
  EXPECT_FALSE(in_bootloader.hw_cfg_id.has_value());
  EXPECT_THROW(in_bootloader.curr_config(), builtin::KeyError);
  EXPECT_EQ(hw_config_requests(2), 0u);

  const CPU& other = cpus[2];
  EXPECT_EQ(other.cpu_addr, 3);
  // MCU 3's project is not of the ZV_IO family, so it is not asked either.
  EXPECT_NE(other.sw->family(), id::ProductFamily::ZV_IO);
  EXPECT_FALSE(other.hw_cfg_id.has_value());
  EXPECT_EQ(hw_config_requests(3), 0u);
}

TEST_F(IdentifyingCpus, ARefusedConfigurationQueryReachesTheCaller) {
  // With no id held, MCU 1 refuses the query. GotNOK leaves communicate, and the single request
  // counted shows that the query was sent once.
  sim_.edit(1, [](devsim::McuData& d) { d.hw_config_id.reset(); });
  auto comm = communicator();
  EXPECT_THROW(comm.communicate([&](Session& s) { CPU::from_com(s); }, leave_as_is()), GotNOK);
  EXPECT_EQ(hw_config_requests(1), 1u);
}

}  // namespace
}  // namespace revoziz::datamodel
