// The terminal tables, printed from a simulated transmitter on a pty and compared with their
// text as written down here.
#include "revoziz/ui/cli/printing.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/ui/console_capture.hpp"
#include "tools/devsim/simulation.hpp"

namespace revoziz::ui::cli {
namespace {

using comm::ConnInfo;
using comm::ConnStatus;
using revoziz::testing::capture_console;

// Protocol time stands still while a simulated device may still answer: this many real seconds
// without progress, far more than a loaded machine needs, before waits time out.
constexpr double ANSWERING = 30.0;

// Returns only what print_connections writes to standard output; anything it writes to standard
// error is dropped, so these expectations never check it.
std::string printed_connections(const std::vector<ConnInfo>& conns) {
  return capture_console([&] { print_connections(conns); }).out;
}

TEST(PrintConnections, AlignsFamiliesAndNamesOtherStatuses) {
  // The five entries cover each way a row is chosen: OK with software info for two families, BUSY
  // named by itself, no status at all shown as "?", and OK without info shown with both Unknown
  // placeholders. The family column is padded so every version starts in the same column.
  const std::vector<ConnInfo> conns{
      {"/dev/ttyUSB0", "", ConnStatus::OK,
       id::SoftwareInfo(id::KVID::from_str("SW0650-50v04"), id::ProductFamily::ZV_TX)},
      {"/dev/ttyUSB1", "", ConnStatus::OK,
       id::SoftwareInfo(id::KVID::from_str("SW0716-01v02"), id::ProductFamily::REPEATER)},
      {"/dev/ttyUSB2", "", ConnStatus::BUSY, std::nullopt},
      {"/dev/ttyUSB3", "", std::nullopt, std::nullopt},
      {"/dev/ttyUSB4", "", ConnStatus::OK, std::nullopt},
  };
  EXPECT_EQ(printed_connections(conns),
            "0: /dev/ttyUSB0   ZV-TX           SW0650-50v04\n"
            "1: /dev/ttyUSB1   Repeater        SW0716-01v02\n"
            "2: /dev/ttyUSB2   BUSY\n"
            "3: /dev/ttyUSB3   ?\n"
            "4: /dev/ttyUSB4   Unknown family  Unknown version\n");
  // An empty list prints a single notice line instead of a table.
  EXPECT_EQ(printed_connections({}), "No connections available\n");
}


// Each session gets a SerialDriver built from no_listing options with the baud rate the session
// asks for, so the communicator opens the simulator's pty as an ordinary serial port.
comm::nurvbus::DriverFn pty_driver() {
  return [](const std::string& port, int baudrate) {
    comm::SerialDriver::Options options = revoziz::testing::no_listing();
    options.baudrate = baudrate;
    return std::make_unique<comm::SerialDriver>(port, options);
  };
}

// The example transmitter of the simulator's profiles, on protocol time of a manual clock.
class TransmitterTables : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the manual clock is made and installed
  // through scoped_ before the guard values and the simulation exist. The simulation is started in
  // the body so every test finds the transmitter already answering on its pty.
  TransmitterTables()
      : clock_(std::make_shared<util::ManualClock>(ANSWERING)),
        scoped_(clock_),
        guards_(revoziz::testing::guard_values()),
        sim_(devsim::SimulationProfile::from_file(REVOZIZ_SOURCE_DIR
                                                  "/tools/devsim/profiles/transmitter.json")) {
    sim_.start();
  }

  // What `print` writes from inside one session with the device.
  std::string printed(const std::function<void(comm::nurvbus::Session&)>& print) {
    comm::nurvbus::PersistentCommState state;
    state.port = sim_.path();
    // The session runs at 115200 baud with empty options over the pty driver above, against the
    // simulator's pty path set in state.port.
    comm::nurvbus::Communicator comm(std::move(state),
                                     comm::nurvbus::dsession_fn(115200, {}, pty_driver()));
    std::string out;
    comm.communicate([&](comm::nurvbus::Session& s) {
      // Only the print call is captured, so nothing written while the session opens or closes
      // becomes part of the returned text.
      out = capture_console([&] { print(s); }).out;
    });
    return out;
  }

  std::shared_ptr<util::ManualClock> clock_;
  util::ScopedClock scoped_;
  gen::nurvbus3c::ScopedGuardValues guards_;
  devsim::Simulation sim_;
};

TEST_F(TransmitterTables, PrintCpus) {
  // Each software ID in print_cpus is padded with trailing blanks, and the expected text keeps
  // them.
  EXPECT_EQ(printed(print_cpus),
            "Family: ZV-TX\n"
            "MCU 1   SW0650-50v04       \n"
            "MCU 2   SW0651-10v02       \n"
            "MCU 3   SW0652-03v01       \n");
}

TEST_F(TransmitterTables, TabulateMcus) {
  // The first MCU carries "(main)" after its number, the same form format_mcu_ordinal gives when
  // the ordinal equals the main one.
  EXPECT_EQ(printed(tabulate_mcus),
            "Product family: ZV-TX\n"
            "MCU       Hardware      Software                               Status\n"
            "1 (main)  GD32_F425     SW0650-50v04                           Booted\n"
            "2         STM32_G030_K6 SW0651-10v02                           Booted\n"
            "3         ESP32_C3_FN4  SW0652-03v01                           Booted\n");
}

// Sets only the address, the software ID and the optional hardware configuration; a CPU left
// without configuration prints "?" in that column.
datamodel::CPU io_cpu(int addr, const char* kvid, std::optional<int> config) {
  datamodel::CPU cpu;
  cpu.cpu_addr = addr;
  cpu.sw = id::SoftwareInfo(id::KVID::from_str(kvid));
  cpu.hw_cfg_id = config;
  return cpu;
}

TEST(PrintBoards, TypeThenBothCpus) {
  // Headings count boards from 0 while board_addr starts at 1. The second board has no safe CPU,
  // so it prints a single MCU line.
  std::vector<datamodel::IOBoard> boards(2);
  boards[0].board_addr = 1;
  boards[0].main_cpu = io_cpu(4, "SW0745-06v12", 3);
  boards[0].safe_cpu = io_cpu(5, "SW0745-26v12", 131);
  boards[1].board_addr = 2;
  boards[1].main_cpu = io_cpu(12, "SW0745-07v02", std::nullopt);
  EXPECT_EQ(capture_console([&] { print_boards(boards); }).out,
            "[Configurable Board 0] KV347\n"
            "MCU 4  SW0745-06v12        3\n"
            "MCU 5  SW0745-26v12        131\n"
            "[Configurable Board 1] KV388\n"
            "MCU 12 SW0745-07v02        ?\n");
}

TEST(LineWidth, WithoutTerminalIsTheDefault) {
  std::size_t width = 0;
  // Inside capture_console standard output is a temporary file rather than a terminal, so
  // conservative_line_width has no terminal size to read and falls back to WIDTH_DEFAULT.
  capture_console([&] { width = conservative_line_width(); });
  EXPECT_EQ(width, WIDTH_DEFAULT);
}

}  // namespace
}  // namespace revoziz::ui::cli
