/*
 * Tests serial port discovery: the vendor, name and platform filter, natural name ordering and the
 * log line listing valid ports. It also covers the process-wide default lister with its deployed
 * vendor id, and extra ports taken from an environment variable. Serial number lookup and
 * recognising a device path through hard links are tested too. Listers are either fixed lists or
 * the platform library; a test that swaps the default lister resets it to nullptr afterwards.
 */
#include "revoziz/comm/port_listing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "revoziz/comm/test_support.hpp"
#include "revoziz/specs.hpp"

namespace revoziz::comm {
namespace {

constexpr std::uint16_t MAKER_VID = 0x1D50;  // a dummy deployment value
constexpr std::uint16_t FTDI_VID = 0x0403;

TEST(PortListing, ValidPortsFollowVendorManufacturerAndPlatform) {
  struct Case {
    PortInfo port;
    Platform platform;
    bool valid;
  };
  // The maker vendor id is valid on both platforms whatever the names say. FTDI is valid on Linux
  // only under a ttyUSB name, and on Windows only for the "USB Serial Port" description. Other
  // vendors and ports without a vendor id are rejected.
  const Case cases[] = {
      {{"/dev/ttyACM3", MAKER_VID, "Someone", "CDC", {}}, Platform::LINUX, true},
      {{"COM7", MAKER_VID, "", "", {}}, Platform::WINDOWS, true},
      {{"/dev/ttyUSB0", FTDI_VID, "FTDI", "FT232R USB UART", {}}, Platform::LINUX, true},
      {{"/dev/ttyACM0", FTDI_VID, "FTDI", "FT232R USB UART", {}}, Platform::LINUX, false},
      {{"/dev/ttyUSB1", 0x10C4, "Silicon Labs", "CP2102", {}}, Platform::LINUX, false},
      {{"COM3", FTDI_VID, "FTDI", "USB Serial Port (COM3)", {}}, Platform::WINDOWS, true},
      {{"COM4", FTDI_VID, "FTDI", "USB-SERIAL CH340", {}}, Platform::WINDOWS, false},
      {{"/dev/ttyS0", std::nullopt, "", "ttyS0", {}}, Platform::LINUX, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_port(c.port, MAKER_VID, c.platform), c.valid) << c.port.device;
  }
  // Without a deployed vendor id only FTDI adapters qualify.
  EXPECT_FALSE(is_valid_port(cases[0].port, std::nullopt, Platform::LINUX));
  EXPECT_TRUE(is_valid_port(cases[2].port, std::nullopt, Platform::LINUX));
}

TEST(PortListing, ValidPortsAreListedInNameOrderAndLogged) {
  // The input is unsorted. Output order puts ttyACM0 first and ttyUSB10 last because embedded
  // numbers compare by value.
  FixedPortLister lister({
      {"/dev/ttyUSB10", FTDI_VID, "FTDI", "", {}},
      {"/dev/ttyACM0", FTDI_VID, "FTDI", "", {}},
      {"/dev/ttyUSB2", FTDI_VID, "FTDI", "", {}},
      {"/dev/ttyACM1", MAKER_VID, "Korvant", "", {}},
  });
  revoziz::testing::LogCapture log("revoziz.comm.serialdriver", util::logging::DEBUG);
  const auto all = get_all_ports(lister);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].device, "/dev/ttyACM0");
  EXPECT_EQ(all[3].device, "/dev/ttyUSB10");
  EXPECT_EQ(get_valid_ports(lister, MAKER_VID, Platform::LINUX),
            (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
  // Names are joined with commas, and "and" comes before the last one.
  EXPECT_TRUE(log.has(util::logging::INFO,
                      "Available port(s): /dev/ttyACM1, /dev/ttyUSB2 and /dev/ttyUSB10."));
  log.clear();
  FixedPortLister none({{"/dev/ttyS0", std::nullopt, "", "", {}}});
  EXPECT_TRUE(get_valid_ports(none, MAKER_VID, Platform::LINUX).empty());
  // With no valid port, no INFO line is logged at all.
  EXPECT_TRUE(log.messages(util::logging::INFO).empty());
}

TEST(PortListing, DefaultListingUsesTheDeployedVendorId) {
  set_default_port_lister(std::make_shared<FixedPortLister>(std::vector<PortInfo>{
      {"/dev/ttyACM0", MAKER_VID, "Korvant", "", {}}, {"/dev/ttyUSB0", 0x10C4, "CP210x", "", {}}}));
  {
    // The scoped override sets the deployed vendor id only inside this block. With none set, the
    // maker port is rejected and the CP210x port never qualifies.
    specs::ScopedUsbVidHestrel vid(std::nullopt);
    EXPECT_TRUE(get_valid_ports().empty());
  }
  {
    specs::ScopedUsbVidHestrel vid(MAKER_VID);
    EXPECT_EQ(get_valid_ports(), std::vector<std::string>{"/dev/ttyACM0"});
  }
  // The default lister is global, so it is reset here to keep later tests on the platform listing.
  set_default_port_lister(nullptr);
}

// A simulator's pseudo-terminal is attached to the scan through the environment variable.
TEST(PortListing, ExtraPortsAreCharacterDevicesNamedOnceAndAlwaysValid) {
  // The process id in the name keeps concurrent test runs from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() / ("extraports-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto plain = dir / "ttyUSB9";
  // An ordinary file that is not a character device must be rejected even though its name looks
  // like a port.
  std::fclose(std::fopen(plain.c_str(), "w"));
  // /dev/tty is already in the listing, so the extra scan skips it.
  const std::vector<PortInfo> listed{{"/dev/tty", FTDI_VID, "FTDI", "", {}}};

  struct Case {
    std::string value;
    std::vector<std::string> devices;
  };
  const Case cases[] = {
      {"", {}},
      {"/dev/null", {"/dev/null"}},
      // Empty entries, repeats, a listed port, a plain file and a missing path are left out.
      {":/dev/null::/dev/zero:/dev/null:/dev/tty:" + plain.string() + ":" + (dir / "gone").string() + ":",
       {"/dev/null", "/dev/zero"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> devices;
    // Extra ports carry the extra mark and no vendor id, yet pass the filter on either platform
    // with or without a deployed id.
    for (const auto& port : extra_ports(c.value.c_str(), listed)) {
      devices.push_back(port.device);
      EXPECT_TRUE(port.extra);
      EXPECT_FALSE(port.vid);
      EXPECT_TRUE(is_valid_port(port, std::nullopt, Platform::LINUX)) << port.device;
      EXPECT_TRUE(is_valid_port(port, MAKER_VID, Platform::WINDOWS)) << port.device;
    }
    EXPECT_EQ(devices, c.devices) << c.value;
  }
  // An unset variable (null) yields no extra ports.
  EXPECT_TRUE(extra_ports(nullptr, listed).empty());
  std::filesystem::remove_all(dir);
}

TEST(PortListing, PlatformListingAddsThePortsOfTheVariable) {
  // The platform lister reads the variable at each listing, as the second call after unsetenv no
  // longer includes /dev/null.
  ASSERT_EQ(::setenv(EXTRA_PORTS_VARIABLE, "/dev/null", 1), 0);
  LibSerialPortLister lister;
  const auto valid = get_valid_ports(lister, std::nullopt, Platform::LINUX);
  EXPECT_NE(std::find(valid.begin(), valid.end(), "/dev/null"), valid.end());
  ASSERT_EQ(::unsetenv(EXTRA_PORTS_VARIABLE), 0);
  const auto without = get_valid_ports(lister, std::nullopt, Platform::LINUX);
  EXPECT_EQ(std::find(without.begin(), without.end(), "/dev/null"), without.end());
}

TEST(PortListing, NaturalOrderComparesNumbersByValue) {
  EXPECT_TRUE(natural_less("/dev/ttyUSB2", "/dev/ttyUSB10"));
  EXPECT_FALSE(natural_less("/dev/ttyUSB10", "/dev/ttyUSB2"));
  EXPECT_TRUE(natural_less("COM9", "COM10"));
  // Text before the digits compares first, so ACM sorts before USB regardless of the numbers.
  EXPECT_TRUE(natural_less("/dev/ttyACM9", "/dev/ttyUSB0"));
  EXPECT_FALSE(natural_less("COM1", "COM1"));
  EXPECT_TRUE(natural_less("COM1", "COM01"));  // equal values: fewer digits first
  EXPECT_TRUE(natural_less("tty", "tty0"));
}

TEST(PortListing, SerialNumberLookupDropsWindowsChannelLetter) {
  const std::vector<PortInfo> ports{
      {"COM3", FTDI_VID, "FTDI", "", "A12345B"},
      {"/dev/ttyUSB0", FTDI_VID, "FTDI", "", "A12345B"},
      {"/dev/ttyUSB1", FTDI_VID, "FTDI", "", std::nullopt},
  };
  // On Windows the last character of the serial is dropped ("A12345B" becomes "A12345"). On Linux
  // it is returned unchanged, and a missing port or a port with no serial gives nullopt.
  EXPECT_EQ(lookup_serial_number(ports, "COM3", Platform::WINDOWS), "A12345");
  EXPECT_EQ(lookup_serial_number(ports, "/dev/ttyUSB0", Platform::LINUX), "A12345B");
  EXPECT_EQ(lookup_serial_number(ports, "/dev/ttyUSB1", Platform::LINUX), std::nullopt);
  EXPECT_EQ(lookup_serial_number(ports, "/dev/ttyUSB7", Platform::LINUX), std::nullopt);
}

class PathIsSerialPort : public ::testing::Test {
 protected:
  PathIsSerialPort() {
    // The test name in the path keeps each fixture's directory apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("portlisting-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    device_ = dir_ / "ttyUSB0";
    std::FILE* f = std::fopen(device_.c_str(), "w");
    std::fclose(f);
  }
  ~PathIsSerialPort() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::filesystem::path device_;
};

TEST_F(PathIsSerialPort, RecognisesTheDeviceAndItsHardLinks) {
  const auto link = dir_ / "rig-port";
  // A hard link shares the device's file identity, so it matches. A separate file at a different
  // path does not.
  std::filesystem::create_hard_link(device_, link);
  const auto other = dir_ / "other";
  std::fclose(std::fopen(other.c_str(), "w"));
  FixedPortLister lister({{device_.string(), FTDI_VID, "FTDI", "", {}}});
  EXPECT_TRUE(path_is_serial_port(device_.string(), lister));
  EXPECT_TRUE(path_is_serial_port(link.string(), lister));
  EXPECT_FALSE(path_is_serial_port(other.string(), lister));
  EXPECT_FALSE(path_is_serial_port((dir_ / "missing").string(), lister));
}

TEST_F(PathIsSerialPort, ListedDeviceThatIsNoFileEndsTheSearch) {
  revoziz::testing::LogCapture log("revoziz.comm.serialdriver", util::logging::DEBUG);
  // The unreadable entry comes first. The search stops there with a debug message, so even the
  // real device listed after it is not recognised.
  FixedPortLister lister({
      {(dir_ / "gone").string(), FTDI_VID, "FTDI", "", {}},
      {device_.string(), FTDI_VID, "FTDI", "", {}},
  });
  EXPECT_FALSE(path_is_serial_port(device_.string(), lister));
  EXPECT_TRUE(log.has_prefix(util::logging::DEBUG, "Unable to compare path to serial port: "));
}

}  // namespace
}  // namespace revoziz::comm
