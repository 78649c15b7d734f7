/*
 * Reads a bus profile from JSON text or a file into a Profile, and builds a one-MCU profile
 * directly. read_bus_profile reads the bus-wide fields first and then each MCU entry. It rejects
 * an empty MCU list, two MCUs at one address, and a main address that no MCU has. find is a linear
 * search that serves both the duplicate check and main_mcu.
 */
#include "tools/devsim/profile.hpp"

#include <stdexcept>

#include "tools/devsim/json_fields.hpp"

namespace devsim {

namespace json_fields {

// These keys are read by the bus part of a profile; simulation.cpp joins them with its own keys
// when it checks which keys an object may have.
const Keys BUS_KEYS{"bus_version", "echo", "main", "mcus"};
const Keys BUS_MCU_KEYS{"address",        "crc_type",           "cpu_type",      "flags",
                        "num_interfaces", "default_lvl2_format", "packet_max_len"};

Profile read_bus_profile(const Object& doc) {
  Profile profile;
  profile.bus_version = static_cast<int>(doc.integer("bus_version", 4, 3, 4));
  profile.echo = doc.boolean("echo", false);
  profile.main = static_cast<int>(doc.integer("main", 1, 0, 255));
  const auto* mcus = doc.array("mcus");
  if (!mcus || mcus->empty()) throw std::invalid_argument("profile needs a non-empty 'mcus' array");
  for (std::size_t i = 0; i < mcus->size(); ++i) {
    const Object entry((*mcus)[i], "mcus[" + std::to_string(i) + "]");
    McuProfile mcu;
    mcu.address = static_cast<int>(entry.integer("address", 1, 0, 255));
    mcu.crc_type = static_cast<int>(entry.integer("crc_type", 0, 0, 2));
    mcu.cpu_type = static_cast<int>(entry.integer("cpu_type", 0x1200, 0, 0xFFFF));
    // The fallback depends on bus_version, so bus_version must be read before any MCU entry.
    mcu.flags = static_cast<int>(entry.integer("flags", profile.bus_version == 4 ? 0x20 : 0, 0, 0xFF));
    mcu.num_interfaces = static_cast<int>(entry.integer("num_interfaces", 0, 0, 0xFF));
    mcu.default_lvl2_format = static_cast<int>(entry.integer("default_lvl2_format", 0, 0, 0xFF));
    mcu.packet_max_len = static_cast<int>(entry.integer("packet_max_len", 512, 0, 0xFFFF));
    // find only sees the MCUs already pushed, so the check must come before push_back to catch a
    // repeated address.
    if (profile.find(mcu.address)) {
      throw std::invalid_argument("profile has two MCUs at address " + std::to_string(mcu.address));
    }
    profile.mcus.push_back(mcu);
  }
  // Called only for its throw: with main 5 and MCUs at 1 and 2, the profile is rejected here,
  // after all MCUs are known.
  profile.main_mcu();
  return profile;
}

}  // namespace json_fields

// Returns the first match as a pointer into mcus, which becomes invalid once mcus grows.
const McuProfile* Profile::find(int address) const {
  for (const auto& mcu : mcus) {
    if (mcu.address == address) return &mcu;
  }
  return nullptr;
}

const McuProfile& Profile::main_mcu() const {
  if (const auto* mcu = find(main)) return *mcu;
  throw std::invalid_argument("profile has no MCU at the main address");
}

Profile Profile::from_json(const std::string& text) {
  const auto doc = json_fields::parse(text);
  // The top-level object gets an empty path, so error paths start at its keys.
  return json_fields::read_bus_profile(json_fields::Object(doc, ""));
}

Profile Profile::from_file(const std::string& path) { return from_json(json_fields::read_file(path)); }

// main keeps its default of 1 and the MCU's address defaults to 1, so main_mcu finds it;
// bus_version and crc_type are stored without the range checks that from_json applies.
Profile Profile::single(int bus_version, int crc_type) {
  Profile profile;
  profile.bus_version = bus_version;
  McuProfile mcu;
  mcu.crc_type = crc_type;
  mcu.flags = bus_version == 4 ? 0x20 : 0;
  mcu.num_interfaces = 1;
  profile.mcus.push_back(mcu);
  return profile;
}

}  // namespace devsim
