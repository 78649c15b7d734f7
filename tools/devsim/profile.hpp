// The description of a simulated device: its MCUs, their addresses and CRC types, the bus
// generation it speaks and whether its line echoes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct McuProfile {
  int address = 1;
  int crc_type = 0;
  int cpu_type = 0x1200;
  int flags = 0;
  int num_interfaces = 0;
  int default_lvl2_format = 0;
  int packet_max_len = 512;
};

struct Profile {
  int bus_version = 4;
  bool echo = false;
  int main = 1;
  std::vector<McuProfile> mcus;

  const McuProfile* find(int address) const;
  const McuProfile& main_mcu() const;

  // Reads a JSON profile, e.g.
  //   {"bus_version": 4, "echo": false, "main": 1,
  //    "mcus": [{"address": 1, "crc_type": 0, "cpu_type": "0x1200", "num_interfaces": 1}]}
  // Numbers may be written as integers or as "0x.." texts. Missing flags default to the
  // bus-4 flag (0x20) on a bus-4 device. Throws std::invalid_argument on a bad profile.
  static Profile from_json(const std::string& text);
  static Profile from_file(const std::string& path);
  // One GD32 main MCU at address 1.
  static Profile single(int bus_version = 4, int crc_type = 0);
};

}  // namespace devsim
