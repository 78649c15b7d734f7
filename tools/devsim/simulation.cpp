/*
 * Turns a JSON simulation profile into a SimulationProfile and applies it to a simulated device.
 * from_json reads the bus part through read_bus_profile, then reads per-address firmware data,
 * guard values, the io board chain, accepted rates, the echo mode, a fault queue and the TI ROM
 * setup. It checks an object's keys with only, so an unknown key is reported. Errors go through
 * bad with the JSON path of the value. The Simulation constructor builds the device and its MCUs
 * from the bus profile and then pushes each setting into them.
 */
#include "tools/devsim/simulation.hpp"

#include <algorithm>
#include <stdexcept>

#include "tools/devsim/json_fields.hpp"

namespace devsim {

namespace {

using json_fields::bad;
using json_fields::Keys;
using json_fields::Object;
using nlohmann::json;

// These are upper bounds for unsigned 8-, 16- and 32-bit fields. MAX_TIMES caps repeat counts and
// fault counters, and MAX_COMBINED caps how deeply "combine" faults may nest, which bounds
// read_fault's recursion.
constexpr std::int64_t U8 = 0xFF, U16 = 0xFFFF, U32 = 0xFFFFFFFF;
// FLAG_BOOTLOADER is the bit of the bus profile's MCU flags that picks in_bootloader's default;
// MODE_CONFIG is then op_mode's default.
constexpr int FLAG_BOOTLOADER = 0x08;
constexpr int MODE_CONFIG = 10;
constexpr std::int64_t MAX_TIMES = 100000;
constexpr int MAX_COMBINED = 8;

// a is taken by value, so the copy is extended and returned and neither input changes.
Keys joined(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A text key's value among named choices.
template <class T>
T choice(const Object& object, const char* key, T fallback,
         std::initializer_list<std::pair<const char*, T>> choices) {
  // A missing key yields the fallback; any other text must equal one of the names exactly.
  const auto name = object.text(key);
  if (!name) return fallback;
  std::string known;
  for (const auto& [text, value] : choices) {
    if (*name == text) return value;
    // Collects every name for the error, e.g. "is none of normal, lag_one, lag_one_wrong,
    // garbled".
    known += known.empty() ? text : std::string(", ") + text;
  }
  bad(object.where(key), "is none of " + known);
}

// An absent key does nothing; each element is passed with its path, e.g. "mcus[2]".
template <class Each>
void for_each_in(const Object& object, const char* key, Each&& each) {
  if (const auto* items = object.array(key)) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      each((*items)[i], object.where(key) + "[" + std::to_string(i) + "]");
    }
  }
}

// An object whose keys are numbers ("0", "0x0604") and whose values are bytes.
std::map<std::int64_t, Bytes> byte_table(const Object& object, const char* key, std::int64_t max) {
  // An absent key gives an empty table.
  std::map<std::int64_t, Bytes> out;
  const auto* value = object.find(key);
  if (!value) return out;
  const Object table(*value, object.where(key));
  for (const auto& [index, bytes] : value->items()) {
    const std::string where = table.where(index);
    // The key string is wrapped in a json value so that it goes through the same integer parsing
    // as values; keys outside 0 to max are rejected. Two keys naming one number overwrite each
    // other, the later in iteration order winning.
    out[json_fields::integer(json(index), where, 0, max)] = json_fields::bytes(bytes, where);
  }
  return out;
}

std::map<int, Bytes> small_table(const Object& object, const char* key) {
  std::map<int, Bytes> out;
  // Keys are limited to U8, so the narrowing to int loses nothing.
  for (auto& [index, bytes] : byte_table(object, key, U8)) out[static_cast<int>(index)] = bytes;
  return out;
}

Version read_version(const Object& v, bool with_family) {
  // product_family is allowed only when with_family is set; otherwise that key is rejected.
  v.only(with_family ? Keys{"major_id", "minor_id", "major_version", "pre_version", "product_family"}
                     : Keys{"major_id", "minor_id", "major_version", "pre_version"});
  Version out;
  out.major_id = static_cast<int>(v.integer("major_id", 0, 0, U16));
  out.minor_id = static_cast<int>(v.integer("minor_id", 0, 0, U8));
  out.major_version = static_cast<int>(v.integer("major_version", 0, 0, U8));
  out.pre_version = static_cast<int>(v.integer("pre_version", 0, 0, U8));
  if (with_family) {
    // A family letter ("A", "G") or its number.
    const auto* family = v.find("product_family");
    // A one-character string is taken as its character code, e.g. "A" becomes 65; any other form,
    // including a longer string, goes through integer.
    if (family && family->is_string() && family->get<std::string>().size() == 1) {
      out.product_family = static_cast<unsigned char>(family->get<std::string>()[0]);
    } else {
      out.product_family = static_cast<int>(v.integer("product_family", 0, 0, U8));
    }
  }
  return out;
}

// The same MCU entry is read by both read_bus_profile and read_firmware, so these keys,
// BUS_MCU_KEYS and "esp32_ota" together form what an entry may hold.
const Keys FIRMWARE_KEYS{"op_mode",         "in_bootloader",   "dmode",         "reported_mode",
                         "reboot_style",    "interfaces",      "version1",      "version2",
                         "flash_base",      "flash",           "settings",      "plugin_settings",
                         "production_data", "digests",         "blob_info",     "plugin_mcus",
                         "plugin_header",   "input_map",       "debug_map",     "debug_reads_nok",
                         "refused_blocks",  "boot_noise",      "boot_ms",       "hw_config_id",  "plugin_support",
                         "refuses_forwarding", "flash_model",    "write_faults",  "flash_family",
                         "digests_after_write", "block_status",  "settings_defaults",
                         "plugin_settings_defaults", "ext_flash", "bootloader_packet_max_len",
                         "refused_resets"};
// The only codes that the digest tables accept.
constexpr std::uint16_t DIGEST_CODES[] = {0x0604, 0x0314, 0x2000, 0x031A, 0x2013};

// mcu supplies the flags behind the bootloader default and the cpu_type that flash_model needs.
McuData read_firmware(const Object& m, const McuProfile& mcu) {
  m.only(joined(joined(json_fields::BUS_MCU_KEYS, FIRMWARE_KEYS), {"esp32_ota"}));
  McuData d;
  // As the MCU side starts: the bootloader flag means the MCU waits in CONFIG.
  d.in_bootloader = m.boolean("in_bootloader", (mcu.flags & FLAG_BOOTLOADER) != 0);
  // The default depends on in_bootloader, so this must be read after it.
  d.op_mode = static_cast<int>(m.integer("op_mode", d.in_bootloader ? MODE_CONFIG : 0, 0, U8));
  d.dmode = static_cast<int>(m.integer("dmode", 0, 0, U8));
  // Unlike the fields with fallbacks, reported_mode stays unset when the key is absent.
  if (auto mode = m.optional_integer("reported_mode", 0, U8)) d.reported_mode = static_cast<int>(*mode);
  d.reboot_style = choice(m, "reboot_style", RebootStyle::ANNOUNCE_THEN_REPLY,
                          {{"announce_then_reply", RebootStyle::ANNOUNCE_THEN_REPLY},
                           {"announce_only", RebootStyle::ANNOUNCE_ONLY},
                           {"silent", RebootStyle::SILENT}});
  d.boot_noise = static_cast<int>(m.integer("boot_noise", 0, 0, U8));
  d.boot_ms = static_cast<int>(m.integer("boot_ms", 0, 0, 60000));
  for_each_in(m, "interfaces", [&](const json& value, const std::string& where) {
    const Object i(value, where);
    i.only({"num_cpus", "min_cpu_addr", "crc_type", "rx_packet_max_len", "tx_packet_max_len"});
    InterfaceInfo info;
    info.num_cpus = static_cast<int>(i.integer("num_cpus", 0, 0, U8));
    info.min_cpu_addr = static_cast<int>(i.integer("min_cpu_addr", 0, 0, U8));
    info.crc_type = static_cast<int>(i.integer("crc_type", 0, 0, U8));
    info.rx_packet_max_len = static_cast<int>(i.integer("rx_packet_max_len", 512, 0, U16));
    info.tx_packet_max_len = static_cast<int>(i.integer("tx_packet_max_len", 512, 0, U16));
    d.interfaces.push_back(info);
  });
  if (auto v = m.object("version1")) d.version1 = read_version(*v, false);
  if (auto v = m.object("version2")) d.version2 = read_version(*v, true);
  d.flash_base = static_cast<std::uint32_t>(m.integer("flash_base", 0, 0, U32));
  d.flash = m.bytes("flash").value_or(Bytes{});
  d.settings = small_table(m, "settings");
  d.plugin_settings = small_table(m, "plugin_settings");
  d.settings_defaults = small_table(m, "settings_defaults");
  d.plugin_settings_defaults = small_table(m, "plugin_settings_defaults");
  d.production_data = small_table(m, "production_data");
  // Shared by both digest tables. A code outside DIGEST_CODES rejects the profile: "0x0604" is
  // accepted, "0x0605" is not.
  auto digests = [&](const char* key, std::map<std::uint16_t, Bytes>& into) {
    for (auto& [code, bytes] : byte_table(m, key, U16)) {
      if (std::find(std::begin(DIGEST_CODES), std::end(DIGEST_CODES), code) == std::end(DIGEST_CODES)) {
        bad(m.where(key), "names a code that answers no digest: " + std::to_string(code));
      }
      into[static_cast<std::uint16_t>(code)] = bytes;
    }
  };
  digests("digests", d.digests);
  digests("digests_after_write", d.digests_after_write);
  d.blob_info = m.bytes("blob_info");
  if (auto e = m.object("ext_flash")) d.ext_flash = read_ext_flash(*e);
  // Checked after both fields are read: an MCU may have blob_info or ext_flash, not both.
  if (d.blob_info && d.ext_flash) bad(m.where("blob_info"), "is read from the external flash of this MCU");
  if (auto len = m.optional_integer("bootloader_packet_max_len", 0, U16)) {
    d.bootloader_packet_max_len = static_cast<int>(*len);
  }
  d.flash_model = m.boolean("flash_model", false);
  // The bus profile's cpu_type must have a flash layout in geometry_for, or flash_model is
  // rejected.
  if (d.flash_model && !geometry_for(mcu.cpu_type)) {
    bad(m.where("flash_model"), "needs an MCU type whose flash the catalogue describes");
  }
  // Counters range from 0 to MAX_TIMES; status starts at 1, so 0 is rejected; bad_replies falls
  // back to 5 and must be at least 1.
  if (auto w = m.object("write_faults")) {
    w->only({"reboot_after", "reboot_announced", "status_at", "status", "silent_after", "bad_reply_at",
             "bad_replies", "silent_after_reset", "silent_after_restart", "silent_after_reboot",
             "reboot_unannounced", "reboot_packet_lost"});
    d.write_faults.reboot_after = static_cast<int>(w->integer("reboot_after", 0, 0, MAX_TIMES));
    d.write_faults.reboot_announced = w->boolean("reboot_announced", true);
    d.write_faults.status_at = static_cast<int>(w->integer("status_at", 0, 0, MAX_TIMES));
    d.write_faults.status = static_cast<std::uint32_t>(w->integer("status", 1, 1, U32));
    d.write_faults.silent_after = static_cast<int>(w->integer("silent_after", 0, 0, MAX_TIMES));
    d.write_faults.bad_reply_at = static_cast<int>(w->integer("bad_reply_at", 0, 0, MAX_TIMES));
    d.write_faults.bad_replies = static_cast<int>(w->integer("bad_replies", 5, 1, MAX_TIMES));
    d.write_faults.silent_after_reset = w->boolean("silent_after_reset", false);
    d.write_faults.silent_after_restart = w->boolean("silent_after_restart", false);
    d.write_faults.silent_after_reboot = w->boolean("silent_after_reboot", false);
    d.write_faults.reboot_unannounced = w->boolean("reboot_unannounced", false);
    d.write_faults.reboot_packet_lost = w->boolean("reboot_packet_lost", false);
  }
  // flash_family is accepted only together with flash_model and uses the same letter-or-number
  // rule as product_family.
  if (const auto* family = m.find("flash_family")) {
    if (!d.flash_model) bad(m.where("flash_family"), "needs 'flash_model'");
    if (family->is_string() && family->get<std::string>().size() == 1) {
      d.flash_family = static_cast<unsigned char>(family->get<std::string>()[0]);
    } else {
      d.flash_family = static_cast<int>(m.integer("flash_family", 0, 0, U8));
    }
  }
  if (auto o = m.object("esp32_ota")) {
    // The version reader passed in makes the OTA versions use the form that includes
    // product_family.
    d.esp32_ota = read_esp32_ota(*o, [](const Object& v) { return read_version(v, true); });
  }
  // An empty array still creates an empty list, which is distinct from an absent key that leaves
  // plugin_mcus unset.
  if (m.array("plugin_mcus")) {
    d.plugin_mcus.emplace();
    for_each_in(m, "plugin_mcus", [&](const json& value, const std::string& where) {
      d.plugin_mcus->push_back(static_cast<int>(json_fields::integer(value, where, 0, U8)));
    });
  }
  if (auto header = m.object("plugin_header")) {
    header->only({"flags", "bytes"});
    d.plugin_header.emplace(static_cast<int>(header->integer("flags", 0, 0, U8)),
                            header->bytes("bytes").value_or(Bytes{}));
  }
  d.plugin_support = small_table(m, "plugin_support");
  d.refuses_forwarding = m.boolean("refuses_forwarding", false);
  d.refused_resets = static_cast<int>(m.integer("refused_resets", 0, 0, MAX_TIMES));
  d.input_map = m.bytes("input_map").value_or(Bytes{});
  d.debug_map = m.bytes("debug_map").value_or(Bytes{});
  d.debug_reads_nok = m.boolean("debug_reads_nok", false);
  if (auto id = m.optional_integer("hw_config_id", 0, U8)) d.hw_config_id = static_cast<int>(*id);
  // Held in a set, so a block listed twice counts once.
  for_each_in(m, "refused_blocks", [&](const json& value, const std::string& where) {
    d.refused_blocks.insert(static_cast<int>(json_fields::integer(value, where, 0, U8)));
  });
  if (const auto* table = m.find("block_status")) {
    const Object statuses(*table, m.where("block_status"));
    for (const auto& [index, status] : table->items()) {
      const std::string where = statuses.where(index);
      // Block keys range from 0 to 255 and statuses from 1 to 255, so a status of 0 is rejected.
      d.block_status[static_cast<int>(json_fields::integer(json(index), where, 0, U8))] =
          static_cast<int>(json_fields::integer(status, where, 1, U8));
    }
  }
  return d;
}

// Recursive for "combine"; depth counts the combinations above this object. "fault" and "times"
// are always allowed, since the caller reads times.
Fault read_fault(const Object& f, int depth = 0) {
  const auto kind = f.text("fault");
  if (!kind) bad(f.where("fault"), "is missing");
  auto with = [&](Keys keys) {
    keys.insert(keys.end(), {"fault", "times"});
    f.only(keys);
  };
  if (*kind == "combine") {
    with({"first", "second"});
    const auto first = f.object("first");
    const auto second = f.object("second");
    if (!first || !second) bad(f.where(), "combines a 'first' and a 'second' fault");
    // A combine at depth 8 is rejected, so depths 0 to 7 can nest; the check comes before the
    // recursion.
    if (depth >= MAX_COMBINED) bad(f.where(), "nests more than " + std::to_string(MAX_COMBINED) + " combinations");
    return faults::combine(read_fault(*first, depth + 1), read_fault(*second, depth + 1));
  }
  if (*kind == "wrong_address") {
    with({"address"});
    return faults::wrong_address(static_cast<int>(f.integer("address", 0, 0, U8)));
  }
  if (*kind == "length_byte") {
    with({"length"});
    return faults::length_byte(static_cast<std::uint8_t>(f.integer("length", 0, 0, U8)));
  }
  // Both kinds take the same key and differ only in the factory they call.
  if (*kind == "stray_bytes" || *kind == "raw") {
    with({"bytes"});
    const Bytes bytes = f.bytes("bytes").value_or(Bytes{});
    return *kind == "raw" ? faults::raw(bytes) : faults::stray_bytes(bytes);
  }
  if (*kind == "ff_stream") {
    with({"count"});
    return faults::ff_stream(static_cast<std::size_t>(f.integer("count", 300, 0, 100000)));
  }
  if (*kind == "pre_result") {
    with({"mode", "extra_time100ms", "then_reply"});
    return faults::pre_result(static_cast<int>(f.integer("mode", 0, 0, U8)),
                              static_cast<int>(f.integer("extra_time100ms", 0, 0, U8)),
                              f.boolean("then_reply", true));
  }
  if (*kind == "replace_reply") {
    with({"code", "payload"});
    const auto code = f.optional_integer("code", 0, U16);
    // code is required, while payload falls back to no bytes.
    if (!code) bad(f.where("code"), "is missing");
    return faults::replace_reply({static_cast<std::uint16_t>(*code), f.bytes("payload").value_or(Bytes{})});
  }
  // The remaining kinds take no keys of their own. The key check runs before the name match, so a
  // known kind with extra keys is rejected, and an unknown kind with extra keys reports the key
  // first.
  with({});
  if (*kind == "no_reply") return faults::no_reply();
  if (*kind == "corrupt_crc") return faults::corrupt_crc();
  if (*kind == "wrong_code") return faults::wrong_code();
  if (*kind == "late_reply") return faults::late_reply();
  if (*kind == "unplug") return faults::unplug();
  bad(f.where("fault"), "names no known fault: " + *kind);
}

// The fault is queued this many times, 1 by default.
std::size_t times(const Object& f) { return static_cast<std::size_t>(f.integer("times", 1, 1, MAX_TIMES)); }

TiRomSetup read_ti_rom(const Object& t) {
  t.only({"silent", "zero_prefix", "flash", "faults", "ieee_address"});
  TiRomSetup out;
  out.silent = t.boolean("silent", false);
  out.zero_prefix = static_cast<std::size_t>(t.integer("zero_prefix", 0, 0, 4096));
  if (auto ieee = t.text("ieee_address")) {
    // Exactly 16 hex digits are required, so the value fits in 64 bits and stoull gets only valid
    // digits.
    if (ieee->size() != 16 || ieee->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      bad(t.where("ieee_address"), "is not 16 hexadecimal digits");
    }
    out.ieee_address = std::stoull(*ieee, nullptr, 16);
  }
  // A default TiRomConfig supplies the flash start and size used as the default address and as the
  // bounds.
  const TiRomConfig rom;
  for_each_in(t, "flash", [&](const json& value, const std::string& where) {
    const Object piece(value, where);
    piece.only({"address", "bytes"});
    const auto address = piece.integer("address", rom.flash_start, 0, U32);
    Bytes bytes = piece.bytes("bytes").value_or(Bytes{});
    // The lower bound is checked first, so the subtraction cannot wrap, and the 64-bit sum cannot
    // overflow. Example: flash_size - 2 past the start with 3 bytes ends one byte past the flash
    // and is rejected.
    if (address < rom.flash_start ||
        static_cast<std::uint64_t>(address - rom.flash_start) + bytes.size() > rom.flash_size) {
      bad(where, "lies outside the ROM's flash");
    }
    out.flash.emplace_back(static_cast<std::uint32_t>(address), std::move(bytes));
  });
  for_each_in(t, "faults", [&](const json& value, const std::string& where) {
    const Object f(value, where);
    f.only({"fault", "times"});
    // The empty optional fallback lets a missing name be caught at the next check instead of being
    // given a value.
    const auto fault = choice(f, "fault", std::optional<TiRomFault>{},
                              {{"nack", TiRomFault::NACK},
                               {"silent", TiRomFault::SILENT},
                               {"bad_checksum", TiRomFault::BAD_CHECKSUM},
                               {"garbled_ack", TiRomFault::GARBLED_ACK},
                               {"flash_fail", TiRomFault::FLASH_FAIL},
                               {"wrong_crc", TiRomFault::WRONG_CRC}});
    if (!fault) bad(f.where("fault"), "is missing");
    // Inserts times copies of the fault, in the order listed.
    out.faults.insert(out.faults.end(), times(f), *fault);
  });
  return out;
}

}  // namespace

SimulationProfile SimulationProfile::from_json(const std::string& text) {
  const json doc = json_fields::parse(text);
  const Object top(doc, "");
  // The top object may hold the bus keys and these keys only.
  top.only(joined(json_fields::BUS_KEYS,
                  {"guards", "ioboard_chain", "ioboard_addresses_lost_at_reset", "accepted_rates", "echo_mode", "faults", "ti_rom", "paced"}));
  SimulationProfile out;
  // This validates the MCU list first, rejecting a duplicate address and a missing main MCU.
  out.bus = json_fields::read_bus_profile(top);
  for_each_in(top, "mcus", [&](const json& value, const std::string& where) {
    const Object m(value, where);
    const int address = static_cast<int>(m.integer("address", 1, 0, U8));
    // read_bus_profile read the same entries with the same fallback and range, so find returns
    // each address's McuProfile; read_firmware then checks the entry's keys, which
    // read_bus_profile does not.
    out.mcus[address] = read_firmware(m, *out.bus.find(address));
  });
  if (auto g = top.object("guards")) {
    g->only({"op_mode", "op_mode_safe", "debug_mode", "erase_flash_log"});
    // A missing guard reads as 0.
    auto guard = [&](const char* key) { return static_cast<std::uint32_t>(g->integer(key, 0, 0, U32)); };
    out.guards = Guards{guard("op_mode"), guard("op_mode_safe"), guard("debug_mode"), guard("erase_flash_log")};
  }
  out.ioboard_chain = static_cast<int>(top.integer("ioboard_chain", 0, 0, 252));
  out.ioboard_addresses_lost_at_reset = top.boolean("ioboard_addresses_lost_at_reset", false);
  // As with plugin_mcus, an empty array is kept apart from an absent key; rates range from 1 to
  // 100000000.
  if (top.array("accepted_rates")) {
    out.accepted_rates.emplace();
    for_each_in(top, "accepted_rates", [&](const json& value, const std::string& where) {
      out.accepted_rates->insert(static_cast<int>(json_fields::integer(value, where, 1, 100000000)));
    });
  }
  out.echo_mode = choice(top, "echo_mode", EchoMode::NORMAL,
                         {{"normal", EchoMode::NORMAL},
                          {"lag_one", EchoMode::LAG_ONE},
                          {"lag_one_wrong", EchoMode::LAG_ONE_WRONG},
                          {"garbled", EchoMode::GARBLED}});
  for_each_in(top, "faults", [&](const json& value, const std::string& where) {
    const Object f(value, where);
    // One parsed fault is queued times copies, keeping the profile's order.
    out.faults.insert(out.faults.end(), times(f), read_fault(f));
  });
  // Without "ti_rom" the default TiRomSetup is kept.
  if (auto t = top.object("ti_rom")) out.ti_rom = read_ti_rom(*t);
  out.paced = top.boolean("paced", false);
  return out;
}

SimulationProfile SimulationProfile::from_file(const std::string& path) {
  return from_json(json_fields::read_file(path));
}

Simulation::Simulation(const SimulationProfile& profile)
    : device_(profile.bus), mcus_(device_, profile.guards) {
  for (const auto& entry : profile.mcus) {
    // Each MCU's data is replaced whole, and power_on runs only after it, so a flash-modelled MCU
    // powers on with the profile's data.
    mcus_.edit(entry.first, [&](McuData& d) { d = entry.second; });
    if (entry.second.flash_model) mcus_.power_on(entry.first);
  }
  device_.set_paced(profile.paced);
  mcus_.set_ioboard_chain(profile.ioboard_chain);
  mcus_.set_ioboard_addresses_lost_at_reset(profile.ioboard_addresses_lost_at_reset);
  // Without a list in the profile, mcus_ keeps its own accepted rates.
  if (profile.accepted_rates) mcus_.set_accepted_rates(*profile.accepted_rates);
  device_.set_echo_mode(profile.echo_mode);
  // Faults are injected in the profile's order.
  for (const auto& fault : profile.faults) device_.inject(fault);
  auto& rom = device_.ti_rom();
  rom.set_silent(profile.ti_rom.silent);
  rom.set_zero_prefix(profile.ti_rom.zero_prefix);
  for (const auto& [address, bytes] : profile.ti_rom.flash) rom.set_flash(address, bytes);
  for (auto fault : profile.ti_rom.faults) rom.inject(fault);
  // The IEEE address is set only when the profile gives one.
  if (profile.ti_rom.ieee_address) rom.set_ieee_address(*profile.ti_rom.ieee_address);
}

}  // namespace devsim
