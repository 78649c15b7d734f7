// A whole simulated device described by one JSON profile: the bus (`Profile`), the MCU side
// with each MCU's data, the guard values its firmware checks, the I/O-board chain, the rates it
// accepts, the echo, faults for the first exchanges and the CC2538 ROM bootloader. The
// `devsim` command serves one; tools/devsim/README.md lists the keys.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/devsim/device.hpp"
#include "tools/devsim/mcu.hpp"
#include "tools/devsim/ti_rom.hpp"

namespace devsim {

struct TiRomSetup {
  bool silent = false;
  std::size_t zero_prefix = 0;
  std::vector<std::pair<std::uint32_t, Bytes>> flash;  // (address, bytes) written at the start
  std::vector<TiRomFault> faults;
  std::optional<std::uint64_t> ieee_address;
};

struct SimulationProfile {
  Profile bus;
  Guards guards;
  std::map<int, McuData> mcus;  // by address; MCUs without data keep what McuSide gives them
  int ioboard_chain = 0;
  bool ioboard_addresses_lost_at_reset = false;
  std::optional<std::set<int>> accepted_rates;
  EchoMode echo_mode = EchoMode::NORMAL;
  std::vector<Fault> faults;  // one per exchange, from the first on
  TiRomSetup ti_rom;
  bool paced = false;  // the line carries bytes at the main MCU's rate

  // Throws std::invalid_argument, naming the field, on a bad or unknown key.
  static SimulationProfile from_json(const std::string& text);
  static SimulationProfile from_file(const std::string& path);
};

// The device and its MCU side, set up from a profile.
class Simulation {
 public:
  explicit Simulation(const SimulationProfile& profile);
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  const std::string& path() const { return device_.path(); }
  Device& device() { return device_; }
  McuSide& mcus() { return mcus_; }
  void start() { device_.start(); }
  void stop() { device_.stop(); }

 private:
  Device device_;
  McuSide mcus_;
};

}  // namespace devsim
