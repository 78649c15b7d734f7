// The `devsim` command as a person runs it: a process serving an example profile of the
// repository on its own pty, driven by the library's communicators.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/comm/tibus/session.hpp"
#include "revoziz/id/product_family.hpp"
#include "revoziz/util/clock.hpp"
#include "support/subprocess.hpp"
#include "tools/devsim/simulation.hpp"

namespace revoziz::comm::nurvbus {
namespace {

using revoziz::testing::BackgroundProcess;

constexpr int CONFIG = 10;
const std::string PROFILES = std::string(REVOZIZ_SOURCE_DIR) + "/tools/devsim/profiles/";

DriverFn pty_driver() {
  return [](const std::string& port, int baudrate) {
    auto options = revoziz::testing::no_listing();
    options.baudrate = baudrate;
    return std::make_unique<SerialDriver>(port, options);
  };
}

ConnectOptions leave_as_is() {
  ConnectOptions options;
  options.on_exit = OnExit::NONE;
  options.negotiate_baudrate = false;
  return options;
}

// The command serving one example profile; the example profiles carry the tests' dummy guard
// values. Protocol time-outs run on the test clock.
class DevsimCommand : public ::testing::Test {
 protected:
  DevsimCommand()
      : clock_(std::make_shared<util::ManualClock>(10.0)),
        guards_(revoziz::testing::guard_values()) {}

  // Starts the command on an example profile; false when it printed no pty path.
  bool serve(const std::string& profile, std::vector<std::string> options = {}) {
    options.insert(options.begin(), DEVSIM_COMMAND);
    options.push_back(PROFILES + profile);
    devsim_.emplace(options);
    return !port().empty();
  }
  const std::string& port() const { return devsim_->first_line(); }

  Communicator communicator(bool external = true) {
    PersistentCommState state;
    state.port = port();
    state.external = external;
    return Communicator(std::move(state), dsession_fn(DEFAULT_BAUDRATE, {}, pty_driver()));
  }

  util::ScopedClock clock_;
  gen::nurvbus3c::ScopedGuardValues guards_;
  std::optional<BackgroundProcess> devsim_;
};

TEST_F(DevsimCommand, TransmitterMainMcuAnnouncesItsSafetyMcuAndEsp32WhichAnswerThroughIt) {
  ASSERT_TRUE(serve("transmitter.json"));
  auto comm = communicator();
  comm.communicate([](Session& s) {
    EXPECT_EQ(s.state().get_mcu_addrs(), (std::vector<int>{1, 2, 3}));
    s.set_target_mcu(2);
    ASSERT_TRUE(s.query_mcu());
    EXPECT_TRUE(s.pstate().mcu.find(2)->safety);
    // Only the safety guard value opens the safety MCU's configuration mode.
    EXPECT_TRUE(s.set_operating_mode(CONFIG));
    s.set_target_mcu(3);
    ASSERT_TRUE(s.query_mcu());
    EXPECT_EQ(s.pstate().mcu.find(3)->mcu_type, 0x1600);
    EXPECT_EQ(s.get_fw_version().kvid().str(), "SW0652-03v01");
  }, leave_as_is());
  EXPECT_EQ(devsim_->stop(), 0);
}

TEST_F(DevsimCommand, RepeaterCc2538HandsTheLineToItsRomBootloaderUntilTheRomResets) {
  ASSERT_TRUE(serve("repeater_cc2538.json"));
  auto comm = communicator();
  comm.communicate([](Session& s) {
    EXPECT_EQ(s.state().get_mcu_addrs(), (std::vector<int>{1, 2}));
    EXPECT_EQ(s.get_fw_version().family(), id::ProductFamily::REPEATER);
    s.enter_bootloader();
  }, leave_as_is());
  {
    tibus::Session::Options options;
    options.lister = revoziz::testing::no_listing().lister;
    tibus::Session rom(port(), options);
    EXPECT_EQ(rom.get_chip_id(), 0x0000B964u);
    rom.reset();
  }
  comm.communicate([](Session& s) { EXPECT_FALSE(s.is_in_bootloader(true)); }, leave_as_is());
  EXPECT_EQ(devsim_->stop(), 0);
}

TEST_F(DevsimCommand, IoBoardChainCountsItsTwoBoardsFromInside) {
  ASSERT_TRUE(serve("ioboard_chain.json"));
  auto comm = communicator(false);
  comm.communicate([](Session& s) {
    EXPECT_EQ(s.state().get_mcu_addrs(), (std::vector<int>{1, 2}));
    EXPECT_EQ(s.get_fw_version().family(), id::ProductFamily::ZV_IO);
  }, leave_as_is());
}

TEST_F(DevsimCommand, LogOptionWritesEveryRequestWithGuardValuesMasked) {
  const auto log = std::filesystem::path(::testing::TempDir()) / "devsim_requests.log";
  std::filesystem::remove(log);
  ASSERT_TRUE(serve("hestbus4_gd32.json", {"--log", log.string()}));
  auto comm = communicator();
  comm.communicate([](Session&) {});
  EXPECT_EQ(devsim_->stop(), 0);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "level-1 query");
  EXPECT_EQ(lines[1], "addr=1 code=0x0001 payload=");
  // The exit action leaves the main MCU in IDLE; its guard value stays out of the log.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "addr=1 code=0x0101 payload=00 ** ** ** **"),
            lines.end());
  EXPECT_EQ(revoziz::testing::run_process({DEVSIM_COMMAND, "--log"}).exit_status, 2);
}

TEST(DevsimProfiles, EveryExampleProfileLoadsAndServes) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PROFILES)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  }
  for (const char* expected : {"hestbus4_gd32.json", "transmitter.json", "repeater_cc2538.json",
                               "ioboard_chain.json"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  util::ScopedClock clock(std::make_shared<util::ManualClock>(10.0));
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto profile = devsim::SimulationProfile::from_file(PROFILES + name);
    devsim::Simulation simulation(profile);
    simulation.start();
    // The main MCU answers a level-2 CPUQuery with its profile's facts.
    SerialDriver driver(simulation.path(), revoziz::testing::no_listing());
    const auto& main = profile.bus.main_mcu();
    const auto query = devsim::encode_frame(main.address, devsim::CODE_CPU_QUERY, {}, 0);
    driver.write(query);
    const auto reply = driver.read(16, true, 1.0);
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply[5], main.flags);
    EXPECT_EQ(reply[9] | reply[10] << 8, main.cpu_type);
  }
}

// What a user gets from each example: a default session (handshake, rate negotiation, the
// enumeration of a first session, the exit action) opens and closes without an error.
TEST(DevsimProfiles, EveryExampleProfileOpensADefaultSession) {
  util::ScopedClock clock(std::make_shared<util::ManualClock>(10.0));
  gen::nurvbus3c::ScopedGuardValues guards(revoziz::testing::guard_values());
  for (const auto& entry : std::filesystem::directory_iterator(PROFILES)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const auto profile = devsim::SimulationProfile::from_file(entry.path().string());
    devsim::Simulation simulation(profile);
    simulation.start();
    revoziz::testing::LogCapture errors("revoziz.comm.nurvbus.communicator", util::logging::ERROR);
    // An I/O-board chain is reached from inside.
    const bool external = profile.ioboard_chain == 0;
    PersistentCommState state;
    state.port = simulation.path();
    state.external = external;
    Communicator comm(std::move(state), dsession_fn(DEFAULT_BAUDRATE, {}, pty_driver()));
    EXPECT_NO_THROW(comm.communicate([](Session&) {}));
    EXPECT_EQ(comm.pstate.main_addr, external ? profile.bus.main : 1);
    EXPECT_TRUE(errors.messages(util::logging::ERROR).empty());
  }
}

// A bad profile ends the command with a message naming the field, never with a crash.
TEST(DevsimProfiles, BadProfileEndsTheCommandWithItsError) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "devsim_bad_profile";
  std::filesystem::create_directories(dir);
  const auto path = (dir / "bad.json").string();
  std::ofstream(path) << R"({"mcus": [{"address": 1, "version2": {"major_id": 70000}}]})";
  EXPECT_EQ(revoziz::testing::run_process({DEVSIM_COMMAND, path}).exit_status, 1);
  EXPECT_EQ(revoziz::testing::run_process({DEVSIM_COMMAND, (dir / "missing.json").string()})
                .exit_status,
            1);
  EXPECT_EQ(revoziz::testing::run_process({DEVSIM_COMMAND}).exit_status, 2);
}

}  // namespace
}  // namespace revoziz::comm::nurvbus
