// Listing the serial ports of the computer and choosing those that can lead to the maker's
// devices. The platform listing sits behind `PortLister`, so tests feed their own tables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace revoziz::comm {

struct PortInfo {
  std::string device;
  std::optional<std::uint16_t> vid;
  std::string manufacturer;
  std::string description;
  std::optional<std::string> serial_number;
  // Named in EXTRA_PORTS_VARIABLE: valid whatever its adapter.
  bool extra = false;

  bool operator==(const PortInfo&) const = default;
};

class PortLister {
 public:
  virtual ~PortLister() = default;
  // Every serial port the platform knows; never throws.
  virtual std::vector<PortInfo> list() = 0;
};

// The environment variable whose ':'-separated paths the platform listing adds as valid ports
// (a simulated device on a pseudo-terminal, for tests and demonstrations). Only character
// devices are added, each once, after the platform's own ports.
inline constexpr const char* EXTRA_PORTS_VARIABLE = "BELVIK_EXTRA_PORTS";

// The ports named in `value` (EXTRA_PORTS_VARIABLE's form) that are character devices and not
// among `listed`.
std::vector<PortInfo> extra_ports(const char* value, const std::vector<PortInfo>& listed);

// The platform's listing through libserialport, and the ports of EXTRA_PORTS_VARIABLE.
class LibSerialPortLister final : public PortLister {
 public:
  std::vector<PortInfo> list() override;
};

// A fixed table, for tests and tools.
class FixedPortLister final : public PortLister {
 public:
  explicit FixedPortLister(std::vector<PortInfo> ports) : ports_(std::move(ports)) {}
  std::vector<PortInfo> list() override { return ports_; }

 private:
  std::vector<PortInfo> ports_;
};

// The lister that drivers and the listing functions use when none is given.
std::shared_ptr<PortLister> default_port_lister();
void set_default_port_lister(std::shared_ptr<PortLister> lister);

enum class Platform { LINUX, WINDOWS };
#ifdef _WIN32
inline constexpr Platform HOST_PLATFORM = Platform::WINDOWS;
#else
inline constexpr Platform HOST_PLATFORM = Platform::LINUX;
#endif

// Whether a listed port can lead to one of the maker's devices: the maker's own adapters
// (vendor id `maker_vid`, a deployment value), FTDI adapters of the usual kind, and the extra
// ports.
bool is_valid_port(const PortInfo& port, std::optional<std::uint16_t> maker_vid,
                   Platform platform = HOST_PLATFORM);

// The USB serial number of the adapter behind `device`, as the driver records it on opening.
std::optional<std::string> lookup_serial_number(const std::vector<PortInfo>& ports,
                                                const std::string& device,
                                                Platform platform = HOST_PLATFORM);

// Natural order of device names: ttyUSB2 before ttyUSB10.
bool natural_less(const std::string& a, const std::string& b);

// Every listed port, sorted by device name.
std::vector<PortInfo> get_all_ports(PortLister& lister);
std::vector<PortInfo> get_all_ports();

// The device names of the valid ports in listed order; logs them at INFO when there are any.
std::vector<std::string> get_valid_ports(PortLister& lister, std::optional<std::uint16_t> maker_vid,
                                         Platform platform = HOST_PLATFORM);
std::vector<std::string> get_valid_ports(std::optional<std::uint16_t> maker_vid);
// With the deployed vendor id (`specs::usb_vid_hestrel`).
std::vector<std::string> get_valid_ports();

// True when `path` is the same file as the device of a listed port (hard links count).
bool path_is_serial_port(const std::string& path, PortLister& lister);
bool path_is_serial_port(const std::string& path);

}  // namespace revoziz::comm
