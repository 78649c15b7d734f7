// A CC2538 behind the bus: EnterBootloader hands the same line to the chip's ROM bootloader,
// and the ROM's RESET gives it back to the bus.
#include <memory>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/tibus/session.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/util/clock.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace revoziz::comm::nurvbus {
namespace {

namespace nb = gen::nurvbus3c;

// The same value goes into the library's guard set and the simulated MCU, so the op-mode password
// sent on the bus matches.
constexpr std::uint32_t OP_MODE_GUARD = 0x1111AAAA;

// One MCU at address 1, which is also the main MCU, with the TI ROM type so the device can enter
// the ROM bootloader.
devsim::Profile cc2538() {
  devsim::McuProfile m;
  m.address = 1;
  m.flags = 0x20;
  m.cpu_type = devsim::TI_ROM_MCU_TYPE;
  devsim::Profile p;
  p.main = 1;
  p.mcus = {m};
  return p;
}

// A lister that reports no ports; both the bus driver and the ROM session get it.
std::shared_ptr<PortLister> no_listing() {
  return std::make_shared<FixedPortLister>(std::vector<PortInfo>{});
}

class Cc2538Device : public ::testing::Test {
 protected:
  // clock_ is declared before scoped_ and device_ before sim_, and members start in declaration
  // order, so each exists before the member that takes it.
  Cc2538Device()
      : clock_(std::make_shared<util::ManualClock>(5.0)),
        scoped_(clock_),
        guards_([] {
          nb::GuardValues values;
          values.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, OP_MODE_GUARD);
          return values;
        }()),
        device_(cc2538()),
        sim_(device_, devsim::Guards{OP_MODE_GUARD, 0, 0, 0}) {
    // The firmware jumps into the ROM without announcing the restart.
    sim_.edit(1, [](devsim::McuData& d) { d.reboot_style = devsim::RebootStyle::SILENT; });
    // Started only after the edit, so the device runs with the silent reboot from its first
    // message.
    device_.start();
  }

  // A session on a device whose main MCU is known, ending without any exit action.
  template <class Use>
  void on_bus(Use&& use) {
    PersistentCommState state;
    state.port = device_.path();
    state.main_addr = 1;
    // operator[] creates an empty entry, which makes MCU 1 known to the session.
    state.mcu[1];
    Communicator comm(std::move(state),
                      dsession_fn(DEFAULT_BAUDRATE, {}, [](const std::string& port, int baudrate) {
                        SerialDriver::Options options;
                        options.baudrate = baudrate;
                        options.lister = no_listing();
                        return std::make_unique<SerialDriver>(port, options);
                      }));
    ConnectOptions options;
    // Without an exit action the session leaves the device as the use left it, here in the ROM.
    options.on_exit = OnExit::NONE;
    options.negotiate_baudrate = false;
    comm.communicate(use, options);
  }

  std::shared_ptr<util::ManualClock> clock_;
  util::ScopedClock scoped_;
  nb::ScopedGuardValues guards_;
  devsim::Device device_;
  devsim::McuSide sim_;
};

TEST_F(Cc2538Device, EnterBootloaderHandsTheLineToTheRomUntilItsReset) {
  on_bus([](Session& s) { s.enter_bootloader(); });
  EXPECT_TRUE(device_.in_ti_rom());

  {
    tibus::Session::Options options;
    options.lister = no_listing();
    tibus::Session rom(device_.path(), options);
    EXPECT_TRUE(device_.ti_rom().synced());
    EXPECT_EQ(rom.get_chip_id(), 0x0000B964u);
    // Leaving the block closes the ROM session after its reset.
    rom.reset();
  }

  on_bus([](Session& s) { EXPECT_FALSE(s.is_in_bootloader(true)); });
  EXPECT_FALSE(device_.in_ti_rom());
  EXPECT_FALSE(sim_.data(1).in_bootloader);
  // One sync in all: the second bus session reached the bus firmware without syncing the ROM
  // again.
  EXPECT_EQ(device_.ti_rom().syncs(), 1u);
}

}  // namespace
}  // namespace revoziz::comm::nurvbus
