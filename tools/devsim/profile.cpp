#include "tools/devsim/profile.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace devsim {

namespace {

int number(const nlohmann::json& value, const char* name) {
  if (value.is_number_integer()) return value.get<int>();
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    try {
      std::size_t used = 0;
      const int parsed = std::stoi(text, &used, 0);
      if (used == text.size()) return parsed;
    } catch (const std::exception&) {
    }
  }
  throw std::invalid_argument(std::string("profile field '") + name + "' is not a number");
}

int field(const nlohmann::json& object, const char* name, int fallback) {
  auto it = object.find(name);
  return it == object.end() ? fallback : number(*it, name);
}

}  // namespace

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
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("profile is not JSON: ") + e.what());
  }
  if (!doc.is_object()) throw std::invalid_argument("profile is not a JSON object");
  Profile profile;
  profile.bus_version = field(doc, "bus_version", 4);
  if (profile.bus_version != 3 && profile.bus_version != 4) {
    throw std::invalid_argument("bus_version must be 3 or 4");
  }
  if (auto it = doc.find("echo"); it != doc.end()) {
    if (!it->is_boolean()) throw std::invalid_argument("profile field 'echo' is not a boolean");
    profile.echo = it->get<bool>();
  }
  profile.main = field(doc, "main", 1);
  auto mcus = doc.find("mcus");
  if (mcus == doc.end() || !mcus->is_array() || mcus->empty()) {
    throw std::invalid_argument("profile needs a non-empty 'mcus' array");
  }
  for (const auto& entry : *mcus) {
    if (!entry.is_object()) throw std::invalid_argument("each MCU is a JSON object");
    McuProfile mcu;
    mcu.address = field(entry, "address", 1);
    mcu.crc_type = field(entry, "crc_type", 0);
    mcu.cpu_type = field(entry, "cpu_type", 0x1200);
    mcu.flags = field(entry, "flags", profile.bus_version == 4 ? 0x20 : 0);
    mcu.num_interfaces = field(entry, "num_interfaces", 0);
    mcu.default_lvl2_format = field(entry, "default_lvl2_format", 0);
    mcu.packet_max_len = field(entry, "packet_max_len", 512);
    profile.mcus.push_back(mcu);
  }
  profile.main_mcu();
  return profile;
}

Profile Profile::from_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("cannot read profile " + path);
  std::stringstream text;
  text << in.rdbuf();
  return from_json(text.str());
}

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
