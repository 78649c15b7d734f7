/*
 * Builds the serial port listing and narrows it to the ports worth probing. A process-wide default
 * PortLister, swappable under a mutex, supplies raw PortInfo entries. LibSerialPortLister reads
 * them from libserialport and appends the paths named in the extra-ports environment variable.
 * get_all_ports sorts any lister's entries in natural device order, and get_valid_ports keeps the
 * names that is_valid_port accepts. lookup_serial_number and path_is_serial_port answer questions
 * about single devices against such a listing.
 */
#include "revoziz/comm/port_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <libserialport.h>

#include "revoziz/specs.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace revoziz::comm {

namespace {

util::logging::Logger& log() {
  static auto& logger = util::logging::get_logger("revoziz.comm.serialdriver");
  return logger;
}

// Guards the default lister pointer. Callers receive a shared_ptr copy, so a lister replaced by
// set_default_port_lister stays alive while anyone still holds it.
std::mutex lister_mutex;
std::shared_ptr<PortLister>& current_lister() {
  static std::shared_ptr<PortLister> lister = std::make_shared<LibSerialPortLister>();
  return lister;
}

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// Joins with commas and a final "and": {"a","b","c"} gives "a, b and c", one name gives that name
// alone, and none gives an empty string.
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::vector<PortInfo> LibSerialPortLister::list() {
  std::vector<PortInfo> out;
  sp_port** ports = nullptr;
  // A failed listing returns early with no ports at all, so the extra ports are not added in that
  // case either.
  if (sp_list_ports(&ports) != SP_OK || ports == nullptr) return out;
  for (sp_port** p = ports; *p != nullptr; ++p) {
    PortInfo info;
    info.device = text_or_empty(sp_get_port_name(*p));
    info.description = text_or_empty(sp_get_port_description(*p));
    if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
      int vid = 0;
      int pid = 0;
      // The vendor id is kept only when the query succeeds and the value fits in 16 bits;
      // otherwise vid stays empty and the maker-id test in is_valid_port cannot match.
      if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK && vid >= 0 && vid <= 0xFFFF) {
        info.vid = static_cast<std::uint16_t>(vid);
      }
      info.manufacturer = text_or_empty(sp_get_port_usb_manufacturer(*p));
      if (const char* serial = sp_get_port_usb_serial(*p)) info.serial_number = serial;
    }
    out.push_back(std::move(info));
  }
  sp_free_port_list(ports);
  auto extra = extra_ports(std::getenv(EXTRA_PORTS_VARIABLE), out);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<PortInfo> extra_ports(const char* value, const std::vector<PortInfo>& listed) {
  std::vector<PortInfo> out;
  if (value == nullptr) return out;
  auto known = [&](const std::string& device) {
    auto same = [&](const PortInfo& p) { return p.device == device; };
    return std::any_of(listed.begin(), listed.end(), same) ||
           std::any_of(out.begin(), out.end(), same);
  };
  std::string_view rest(value);
  // Takes one path per ':'-separated piece: "/dev/pts/3::/dev/pts/3" yields /dev/pts/3 once, since
  // the empty middle piece is skipped and the repeat is already in out.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string path(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    struct stat st {};
    if (path.empty() || known(path)) continue;
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
      log().debug("Ignoring extra port {}: not a character device.", path);
      continue;
    }
    PortInfo info;
    info.device = path;
    info.description = "extra port";
    info.extra = true;
    out.push_back(std::move(info));
  }
  return out;
}

std::shared_ptr<PortLister> default_port_lister() {
  std::lock_guard guard(lister_mutex);
  return current_lister();
}

void set_default_port_lister(std::shared_ptr<PortLister> lister) {
  std::lock_guard guard(lister_mutex);
  // A null lister installs a fresh libserialport lister rather than leaving the default empty.
  current_lister() = lister ? std::move(lister) : std::make_shared<LibSerialPortLister>();
}

bool is_valid_port(const PortInfo& port, std::optional<std::uint16_t> maker_vid,
                   Platform platform) {
  // The checks run in order: extra ports always pass, then the maker's vendor id, and only after
  // that the manufacturer string together with a platform-specific naming test.
  if (port.extra) return true;
  // This compares optionals, so a port without a vendor id never matches, and no port matches when
  // maker_vid is empty.
  if (maker_vid && port.vid == maker_vid) return true;
  if (port.manufacturer != "FTDI") return false;
  if (platform == Platform::WINDOWS) {
    return port.description.find("Serial Port") != std::string::npos;
  }
  return port.device.find("ttyUSB") != std::string::npos;
}

std::optional<std::string> lookup_serial_number(const std::vector<PortInfo>& ports,
                                                const std::string& device, Platform platform) {
  for (const auto& port : ports) {
    if (port.device != device) continue;
    // Only the first entry with this device name is consulted; if it has no serial number, the
    // answer is empty even when a later duplicate has one.
    if (!port.serial_number) return std::nullopt;
    if (platform == Platform::WINDOWS) {
      // Windows appends a channel letter to the adapter's own serial number.
      if (port.serial_number->empty()) return std::nullopt;
      // Drops the last character, so a recorded "ABC1A" becomes "ABC1".
      return port.serial_number->substr(0, port.serial_number->size() - 1);
    }
    return port.serial_number;
  }
  return std::nullopt;
}

bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i;
      std::size_t je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Compare the numbers without leading zeros: first by length, then digit by digit.
      std::size_t is = i;
      std::size_t js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // The zero-skipping loops stop one short of each run's end, so an all-zero run keeps a
      // single "0". Shorter significant numbers sort first: for ttyUSB2 against ttyUSB10 the runs
      // "2" and "10" have lengths 1 and 2, so ttyUSB2 comes first.
      if (ie - is != je - js) return ie - is < je - js;
      const int cmp = a.compare(is, ie - is, b, js, je - js);
      if (cmp != 0) return cmp < 0;
      // Equal values with different padding put the shorter run first, so a1 sorts before a01.
      if (ie - i != je - j) return ie - i < je - j;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // Once one string is used up, the one with less left over is smaller, so a proper prefix such as
  // tty sorts before ttyS0. Equal strings give false.
  return a.size() - i < b.size() - j;
}

std::vector<PortInfo> get_all_ports(PortLister& lister) {
  auto ports = lister.list();
  std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& x, const PortInfo& y) {
    return natural_less(x.device, y.device);
  });
  return ports;
}

std::vector<PortInfo> get_all_ports() { return get_all_ports(*default_port_lister()); }

std::vector<std::string> get_valid_ports(PortLister& lister,
                                         std::optional<std::uint16_t> maker_vid,
                                         Platform platform) {
  std::vector<std::string> names;
  for (const auto& port : get_all_ports(lister)) {
    if (is_valid_port(port, maker_vid, platform)) names.push_back(port.device);
  }
  if (!names.empty()) log().info("Available port(s): {}.", join_names(names));
  return names;
}

std::vector<std::string> get_valid_ports(std::optional<std::uint16_t> maker_vid) {
  return get_valid_ports(*default_port_lister(), maker_vid);
}

std::vector<std::string> get_valid_ports() { return get_valid_ports(specs::usb_vid_hestrel()); }

bool path_is_serial_port(const std::string& path, PortLister& lister) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    log().debug("Unable to compare path to serial port: [Errno {}] {}: '{}'", errno,
                std::strerror(errno), path);
    return false;
  }
  for (const auto& port : get_all_ports(lister)) {
    struct stat listed {};
    // A listed device that cannot be stat'ed ends the search with false, even when a later entry
    // would match.
    if (::stat(port.device.c_str(), &listed) != 0) {
      log().debug("Unable to compare path to serial port: [Errno {}] {}: '{}'", errno,
                  std::strerror(errno), port.device);
      return false;
    }
    if (listed.st_dev == target.st_dev && listed.st_ino == target.st_ino) return true;
  }
  return false;
}

bool path_is_serial_port(const std::string& path) {
  return path_is_serial_port(path, *default_port_lister());
}

}  // namespace revoziz::comm
