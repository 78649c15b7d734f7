/*
 * Tests the bus state records against CPU query responses built by the answer helper.
 * VolatileMCUState derives its operating mode and bootloader flag from the response flags, the
 * bootloader level and whether the MCU rebooted. PersistentMCUState copies hardware facts from
 * each response, except that safety stays on once it has been seen. CombinedCommState joins
 * references to one volatile and one persistent record, so writes through it reach the caller's
 * objects. The bus version is lowered only by a response that names the known main MCU.
 */
#include "revoziz/comm/nurvbus/state.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "revoziz/comm/test_support.hpp"

namespace revoziz::comm::nurvbus {
namespace {

namespace nb = gen::nurvbus3c;

// Argument order differs from the constructor's: interfaces is passed second, after flags. The
// last two constructor values are fixed at 0 and 512.
nb::CPUQueryResponse answer(int flags, int crc_type = 0, int main = 1, int cpu_type = 0x1200,
                            int interfaces = 1) {
  return nb::CPUQueryResponse(flags, interfaces, crc_type, main, cpu_type, 0, 512);
}

TEST(VolatileMCUState, ModeFollowsBootloaderLevelAndReboot) {
  constexpr int IDLE = nb::SET_NURVBUS_OP_MODE_OP_IDLE0_WAITING;
  constexpr int CONTACT = nb::SET_NURVBUS_OP_MODE_OP_IDLE1_GOT_CONTACT;
  constexpr int FORWARDING = nb::SET_NURVBUS_OP_MODE_OP_PACKET_FORWARDING_ACCEPTED;
  constexpr int CONFIG = nb::SET_NURVBUS_OP_MODE_OP_CONFIG;
  struct Case {
    int cached;
    int flags;
    int level;
    bool rebooted;
    int mode;
    bool in_bootloader;
  };
  // Each row reads cached mode, flags, level, rebooted, then the expected mode and bootloader
  // flag. A 0x08 flag gives CONFIG with the bootloader set, even over a cached FORWARDING. With
  // 0x20, FORWARDING is kept only at level 2 without a reboot; otherwise the mode drops to
  // CONTACT.
  const Case cases[] = {
      {IDLE, 0x20, 2, false, CONTACT, false},
      {FORWARDING, 0x20, 2, false, FORWARDING, false},
      {FORWARDING, 0x20, 1, false, CONTACT, false},
      {FORWARDING, 0x20, 2, true, CONTACT, false},
      {FORWARDING, 0x28, 2, false, CONFIG, true},
      {IDLE, 0x08, 1, true, CONFIG, true},
      {CONFIG, 0x00, 2, false, CONFIG, false},
  };
  for (const auto& c : cases) {
    VolatileMCUState state;
    state.op_mode = c.cached;
    // Starting from the opposite value proves the update writes in_bootloader rather than leaving
    // it as it was.
    state.in_bootloader = !c.in_bootloader;
    // The update returns the same object, so calls can be chained.
    EXPECT_EQ(&state.update_from_response(answer(c.flags), c.level, c.rebooted), &state);
    EXPECT_EQ(state.op_mode, c.mode) << c.cached << " " << c.flags << " " << c.level;
    EXPECT_EQ(state.in_bootloader, c.in_bootloader);
  }
}

TEST(PersistentMCUState, TakesFactsAndKeepsSafetyOnceSet) {
  PersistentMCUState state;
  // Flags 0x30 turn safety on. The next response, with 0x20, leaves it on, while crc_type follows
  // the new value.
  state.update_from_response(answer(0x30, 1, 1, 0x0600, 2));
  EXPECT_EQ(state.crc_type, 1);
  EXPECT_EQ(state.mcu_type, 0x0600);
  EXPECT_EQ(state.n_iface, 2);
  EXPECT_TRUE(state.safety);
  state.update_from_response(answer(0x20, 0, 1, 0x1200, 0));
  EXPECT_TRUE(state.safety);
  EXPECT_EQ(state.crc_type, 0);
}

TEST(CommState, DefaultsAndMcuOrder) {
  PersistentCommState p;
  EXPECT_EQ(p.timeout_unconnected, 5.0);
  EXPECT_EQ(p.timeout_connected, 0.3);
  EXPECT_EQ(p.n_attempts, 3);
  EXPECT_EQ(p.main_addr, PLACEHOLDER_MCU);
  EXPECT_EQ(p.version, 4);
  EXPECT_TRUE(p.external);
  VolatileCommState v;
  EXPECT_EQ(v.dst_addr, PLACEHOLDER_MCU);
  EXPECT_EQ(v.on_exit, OnExit::DEFUSE);
  // operator[] default-inserts entries. get_mcu_addrs then lists them in insertion order (1, 5,
  // 3), not numeric order, and an erase drops the address from the list.
  p.mcu[1];
  p.mcu[5];
  p.mcu[3];
  p.mcu[5].crc_type = 1;
  CombinedCommState combined(v, p);
  EXPECT_EQ(combined.get_mcu_addrs(), (std::vector<int>{1, 5, 3}));
  auto [vs, ps] = combined.to_tuple();
  EXPECT_EQ(&vs, &v);
  EXPECT_EQ(&ps, &p);
  // Facts a session learns land in the communicator's own object.
  combined.persistent().echoing = true;
  EXPECT_TRUE(p.echoing);
  EXPECT_TRUE(p.mcu.erase(5));
  EXPECT_EQ(combined.get_mcu_addrs(), (std::vector<int>{1, 3}));
}

TEST(CommState, TargetingMainNeedsTheMainAddress) {
  PersistentCommState p;
  VolatileCommState v;
  CombinedCommState combined(v, p);
  try {
    // While main_addr is still the placeholder, asking about the main MCU throws instead of
    // guessing.
    combined.targeting_main();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Main MCU address unknown.");
  }
  p.main_addr = 1;
  revoziz::testing::LogCapture log("revoziz.comm.nurvbus.state", util::logging::DEBUG);
  // The destination is still the placeholder, so the answer is false and a warning is logged.
  EXPECT_FALSE(combined.targeting_main());
  EXPECT_TRUE(log.has(util::logging::WARNING, "Checking whether unknown target MCU is main."));
  v.dst_addr = 1;
  EXPECT_TRUE(combined.targeting_main());
  v.dst_addr = 2;
  EXPECT_FALSE(combined.targeting_main());
}

TEST(CommState, BusVersionIsLoweredOnceAndNeverRaised) {
  PersistentCommState p;
  // The default version is 4. In this test it drops to 3 only after main_addr is set, the response
  // names that same MCU as main, and flags 0x00 are sent. A later 0x20 response does not raise it
  // back.
  p.note_bus_version(answer(0x00));  // main not known yet
  EXPECT_EQ(p.version, 4);
  p.main_addr = 1;
  p.note_bus_version(answer(0x00, 0, 2));  // names another MCU as main
  EXPECT_EQ(p.version, 4);
  p.note_bus_version(answer(0x00));
  EXPECT_EQ(p.version, 3);
  p.note_bus_version(answer(0x20));
  EXPECT_EQ(p.version, 3);
}

}  // namespace
}  // namespace revoziz::comm::nurvbus
