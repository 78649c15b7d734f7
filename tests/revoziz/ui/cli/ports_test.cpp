// Resolving a port option and printing device tables, against simulated devices on ptys.
#include "revoziz/ui/cli/ports.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/comm/simulated_device.hpp"
#include "revoziz/comm/test_support.hpp"
#include "revoziz/ui/cli/printing.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/ui/console_capture.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"

namespace revoziz::ui::cli {
namespace {

using revoziz::testing::capture_console;
using revoziz::testing::ConsoleOutput;

// The same id is set as maker_vid in options(), so every listed port counts as the maker's.
constexpr std::uint16_t VID = 0x1234;

// Protocol time stands still while a simulated device may still answer: this many real seconds
// without progress, far more than a loaded machine needs, before waits time out.
constexpr double ANSWERING = 30.0;

// A device with firmware SW0650-50v04 of family ZV-TX at address 1, and its MCU side.
struct SimulatedPort {
  // MCU 1's version2 is edited before start(), so the device answers with SW0650-50v04 from its
  // first request, as OneDeviceIsTakenWithoutAPort checks.
  SimulatedPort() : device(profile()), mcus(device, revoziz::testing::GUARDS) {
    mcus.edit(1, [](devsim::McuData& d) { d.version2 = devsim::Version{650, 50, 4, 0, 'A'}; });
    device.start();
  }
  static devsim::Profile profile() {
    devsim::Profile p;
    p.mcus = {revoziz::testing::mcu(1, 0x20)};
    return p;
  }
  // device is declared before mcus, so it exists when the McuSide constructor receives it and
  // outlives mcus on destruction.
  devsim::Device device;
  devsim::McuSide mcus;
};

// What a call printed, and the status it ended the program with (none when it returned).
struct Outcome {
  ConsoleOutput console;
  std::optional<int> status;
  std::optional<comm::ConnInfo> conn;
};

class PortArgTest : public ::testing::Test {
 protected:
  // clock_ comes before scoped_, which installs it for the fixture's lifetime. ports_ is declared
  // last, so the simulated devices are destroyed before the clock and guard values are put back.
  PortArgTest()
      : clock_(std::make_shared<util::ManualClock>(ANSWERING)),
        scoped_(clock_),
        guards_(revoziz::testing::guard_values()) {}

  void add_devices(int n) {
    for (int i = 0; i < n; ++i) ports_.push_back(std::make_unique<SimulatedPort>());
  }

  // The listing: every simulated device, then `extra` paths (no terminal behind them).
  comm::ScanOptions options(const std::vector<std::string>& extra = {}) const {
    // The listing follows creation order; sorted_paths gives the order that the port indexes
    // follow.
    std::vector<comm::PortInfo> listed;
    for (const auto& p : ports_) listed.push_back({p->device.path(), VID, "Maker", "", std::nullopt});
    for (const auto& path : extra) listed.push_back({path, VID, "Maker", "", std::nullopt});
    comm::ScanOptions o;
    o.lister = std::make_shared<comm::FixedPortLister>(listed);
    // Setting maker_vid equal to VID makes the extra paths count as maker ports as well.
    o.maker_vid = VID;
    return o;
  }

  Outcome resolve(const std::optional<std::string>& port, bool allow_bad_status = false,
                  const std::vector<std::string>& extra = {}) {
    Outcome outcome;
    outcome.console = capture_console([&] {
      try {
        // Passes false as the third argument in every call.
        outcome.conn = parse_port_arg(port, allow_bad_status, false, options(extra));
      } catch (const ExitRequest& request) {
        outcome.status = request.status();
      }
    });
    return outcome;
  }

  // Port indexes follow sorted path order, as IndexesCountFromEitherEnd shows, so tests compare
  // against this rather than against creation order.
  std::vector<std::string> sorted_paths() const {
    std::vector<std::string> out;
    for (const auto& p : ports_) out.push_back(p->device.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<util::ManualClock> clock_;
  util::ScopedClock scoped_;
  gen::nurvbus3c::ScopedGuardValues guards_;
  std::vector<std::unique_ptr<SimulatedPort>> ports_;
};

TEST_F(PortArgTest, RefusesWhatDoesNotNameOneAnsweringConnection) {
  add_devices(2);
  struct Case {
    std::string name;
    std::optional<std::string> port;
    std::string error;
  };
  // With two devices, valid indexes run from -2 to 1, so "2" and "-3" are out of range and twenty
  // digits overflow. A sign, a blank, or letters make the text neither an index nor a path, and an
  // embedded NUL is shown escaped as \x00.
  const std::vector<Case> cases{
      {"index too large", "2", "[ERROR] Invalid port index.\n"},
      {"negative index too large", "-3", "[ERROR] Invalid port index.\n"},
      {"twenty digits", "12345678901234567890", "[ERROR] Invalid port index.\n"},
      {"not a number", "abc",
       "[ERROR] Port must be designated by index (number) or platform-native ID.\n"},
      {"plus sign", "+1",
       "[ERROR] Port must be designated by index (number) or platform-native ID.\n"},
      {"leading blank", " 1",
       "[ERROR] Port must be designated by index (number) or platform-native ID.\n"},
      {"embedded NUL", std::string("1\0", 2), "[ERROR] Not a valid port identifier: '1\\x00'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = resolve(c.port);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console.err, c.error);
  }
}

TEST_F(PortArgTest, NoDeviceEndsWithNoPortsAvailable) {
  // An empty listing with no port given ends with status 1.
  const auto outcome = resolve(std::nullopt);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console.err, "[ERROR] No ports available.\n");
}

// With exactly one answering device, no port is needed; it is probed, so the status and software
// id are filled in.
TEST_F(PortArgTest, OneDeviceIsTakenWithoutAPort) {
  add_devices(1);
  const auto outcome = resolve(std::nullopt);
  ASSERT_TRUE(outcome.conn) << outcome.console.err;
  EXPECT_EQ(outcome.conn->port, ports_[0]->device.path());
  EXPECT_EQ(outcome.conn->status, comm::ConnStatus::OK);
  EXPECT_EQ(outcome.conn->sw->str(), "SW0650-50v04");
}

// The error names the first sorted path as its example, and the numbered listing goes to standard
// output.
TEST_F(PortArgTest, SeveralDevicesWithoutAPortAreListedAndEndAsAFailure) {
  add_devices(2);
  const auto paths = sorted_paths();
  const auto outcome = resolve(std::nullopt);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console.err,
            "[ERROR] Found multiple connections. Please designate target by index (e.g. “0”)\n"
            "        or platform-native ID (e.g. “" +
                paths[0] + "”):\n");
  EXPECT_NE(outcome.console.out.find("0: " + paths[0]), std::string::npos) << outcome.console.out;
  EXPECT_NE(outcome.console.out.find("1: " + paths[1]), std::string::npos) << outcome.console.out;
}

// Negative indexes count from the end: with two devices, -1 is the last path and -2 the first.
TEST_F(PortArgTest, IndexesCountFromEitherEnd) {
  add_devices(2);
  const auto paths = sorted_paths();
  EXPECT_EQ(resolve("0").conn->port, paths[0]);
  EXPECT_EQ(resolve("-1").conn->port, paths[1]);
  EXPECT_EQ(resolve("-2").conn->port, paths[0]);
}

// A path named outright is returned with an unset status, and the device's request count stays the
// same, so no probe reached it.
TEST_F(PortArgTest, ListedPathIsTakenWithoutProbing) {
  add_devices(1);
  const auto requests_before = ports_[0]->device.requests().size();
  const auto outcome = resolve(ports_[0]->device.path());
  ASSERT_TRUE(outcome.conn);
  EXPECT_EQ(outcome.conn->port, ports_[0]->device.path());
  EXPECT_FALSE(outcome.conn->status.has_value());
  EXPECT_EQ(ports_[0]->device.requests().size(), requests_before);
}

// With no simulated devices, index 0 is /dev/null. It is refused with status 1 unless
// allow_bad_status is true, in which case the ERROR record is returned.
TEST_F(PortArgTest, BadStatusIsRefusedUnlessAllowed) {
  // /dev/null is no terminal: its record has status ERROR.
  const auto refused = resolve("0", false, {"/dev/null"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.console.err, "[ERROR] No answer. Port may be busy.\n");
  const auto allowed = resolve("0", true, {"/dev/null"});
  ASSERT_TRUE(allowed.conn);
  EXPECT_EQ(allowed.conn->status, comm::ConnStatus::ERROR);
}

// Accepts values up to the int64 maximum, 9223372036854775807; one more overflows and gives
// nullopt. Signs other than a leading "-", blanks, hex, and a non-ASCII digit are refused.
TEST(PortIndex, OnlyPlainDecimalNumbersThatFit) {
  EXPECT_EQ(parse_port_index("0"), 0);
  EXPECT_EQ(parse_port_index("-1"), -1);
  EXPECT_EQ(parse_port_index("9223372036854775807"), 9223372036854775807LL);
  for (const char* bad : {"", "-", "+1", " 1", "1 ", "0x1", "9223372036854775808", "١"})
    EXPECT_EQ(parse_port_index(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace revoziz::ui::cli
