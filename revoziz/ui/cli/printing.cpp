/*
 * Prints tables of connections, MCUs and I/O boards to standard output. print_cpus and
 * tabulate_mcus switch the session's target MCU before each read and leave it on the last MCU
 * read. Each row catches its own Error, so a failing MCU or board shows its error kind by name and
 * the table goes on. Lines are written without flushing by print_line, and each table flushes when
 * it ends, tabulate_mcus also after its header and every row.
 */
#include "revoziz/ui/cli/printing.hpp"

#include <cxxabi.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/gen/nurvbus3c/constants.hpp"
#include "revoziz/ui/string.hpp"

namespace revoziz::ui::cli {

using string::Colorer;
using string::color;

namespace {

// No flush here; callers flush once per table or row.
void print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

std::string family_text(const comm::ConnInfo& conn) {
  if (conn.sw && conn.sw->family()) return std::string(conn.sw->family()->text());
  return "Unknown family";
}

// A type that is not in the table prints as hexadecimal with a question mark: 42 gives "0x2a?".
std::string mcu_type_name(int mcu_type) {
  namespace nb = gen::nurvbus3c;
  for (auto id : nb::MCU_TYPE_IDS)
    if (static_cast<int>(id) == mcu_type) return std::string(nb::name(id));
  return fmt::format("0x{:x}?", mcu_type);
}

// An address with no record gives type 0, which mcu_type_name then names or prints as "0x0?".
int mcu_type_of(comm::nurvbus::Session& session, int addr) {
  const auto* record = session.pstate().mcu.find(addr);
  return record ? record->mcu_type : 0;
}

}  // namespace

// The demangled name is used when __cxa_demangle succeeds, the raw type name otherwise; everything
// up to the last "::" is dropped, so "a::b::C" gives "C".
std::string error_kind_name(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

void print_connections(const std::vector<comm::ConnInfo>& connections) {
  if (connections.empty()) {
    print_line(color("No connections available", Colorer::YELLOW));
    std::fflush(stdout);
    return;
  }
  // The width counts only connections with status OK, since only their lines show a family:
  // families "Alpha" and "Bravo2" give a width of 6.
  std::size_t family_width = 0;
  for (const auto& conn : connections)
    if (conn.status == comm::ConnStatus::OK)
      family_width = std::max(family_width, family_text(conn).size());
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const auto& conn = connections[i];
    std::string line = fmt::format("{}: {:<15}", i, conn.port);
    if (conn.status == comm::ConnStatus::OK) {
      line += fmt::format("{:<{}}  {}", family_text(conn), family_width,
                          conn.sw ? conn.sw->str() : std::string("Unknown version"));
    } else {
      // A connection with no status at all shows "?".
      line += color(conn.status ? comm::to_string(*conn.status) : "?", Colorer::YELLOW);
    }
    print_line(line);
  }
  std::fflush(stdout);
}

// The family is read from the main MCU before the per-MCU loop; if that fails, its error kind
// stands in the family line and the loop still runs.
void print_cpus(comm::nurvbus::Session& session) {
  const int main = session.pstate().main_addr;
  std::string family;
  try {
    session.set_target_mcu(main);
    family = session.get_fw_version().family_to_text();
  } catch (const Error& e) {
    family = color(error_kind_name(e), Colorer::YELLOW);
  }
  print_line("Family: " + family);
  for (int addr : session.state().get_mcu_addrs()) {
    std::string description;
    try {
      session.set_target_mcu(addr);
      const auto sw = session.get_fw_version();
      description = fmt::format("{:<19}", sw.str());
      if (session.is_in_bootloader()) description += color("In BL", Colorer::RED);
    } catch (const Error& e) {
      description = color(error_kind_name(e), Colorer::YELLOW);
    }
    print_line(fmt::format("MCU {:<4}{}", addr, description));
  }
  std::fflush(stdout);
}

// The plug-in set comes from the main MCU; if any read there fails it stays empty and no row asks
// for a plug-in.
void tabulate_mcus(comm::nurvbus::Session& session) {
  const int main = session.pstate().main_addr;
  std::string family;
  std::set<int> plugin_mcus;
  try {
    session.set_target_mcu(main);
    family = session.get_fw_version().family_to_text();
    plugin_mcus = session.get_plugin_mcus();
  } catch (const Error& e) {
    family = color(error_kind_name(e), Colorer::RED);
  }
  print_line("Product family: " + family);
  print_line(color(fmt::format("{:<9} {:<13} {:<38} {}", "MCU", "Hardware", "Software", "Status"),
                   Colorer::MAGENTA));
  // Flushed before the rows because each row needs several reads from the device.
  std::fflush(stdout);
  for (int addr : session.state().get_mcu_addrs()) {
    const std::string ordinal = string::format_mcu_ordinal(addr, main);
    std::string row;
    try {
      session.set_target_mcu(addr);
      std::vector<std::string> software{session.get_fw_version().str()};
      // Only MCUs the main MCU named as plug-in MCUs are asked for a plug-in, and they show "no
      // plugin" when it answers none.
      if (plugin_mcus.contains(addr)) {
        const auto plugin = session.get_plugin_kvid();
        software.push_back(plugin ? plugin->str() : "no plugin");
      }
      if (const auto blob = session.get_blob_kvid()) software.push_back(blob->str());
      const std::string status = session.is_in_bootloader() ? std::string("In bootloader")
                                                            : color("Booted", Colorer::GREEN);
      row = fmt::format("{:<9} {:<13} {:<38} {}", ordinal, mcu_type_name(mcu_type_of(session, addr)),
                        fmt::join(software, ", "), status);
    } catch (const Error& e) {
      row = fmt::format("{:<9} {:<13} {:<38} {}", ordinal, "Unknown", "Unknown",
                        color(error_kind_name(e), Colorer::RED));
    }
    print_line(row);
    std::fflush(stdout);
  }
}

// A board type that fails to read shows its error kind instead, and an absent main or safety CPU
// is skipped.
void print_boards(const std::vector<datamodel::IOBoard>& boards) {
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const auto& board = boards[i];
    std::string type;
    try {
      type = std::string(board.boardtype());
    } catch (const Error& e) {
      type = error_kind_name(e);
    }
    print_line(color(fmt::format("[Configurable Board {}] {}", i, type), Colorer::MAGENTA));
    for (const auto* cpu : {&board.main_cpu, &board.safe_cpu}) {
      if (!*cpu) continue;
      const auto& c = **cpu;
      print_line(fmt::format("MCU {:<2} {:<19} {}", c.cpu_addr, c.sw ? c.sw->str() : "?",
                             c.hw_cfg_id ? std::to_string(*c.hw_cfg_id) : "?"));
    }
  }
  std::fflush(stdout);
}

std::size_t conservative_line_width() {
  winsize size{};
  // The ioctl fails when standard output is not a terminal, and a width of 0 is treated the same.
  // A 120-column terminal gives 80, a 60-column one gives 60.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return WIDTH_DEFAULT;
  return std::min<std::size_t>(size.ws_col, WIDTH_DEFAULT);
}

}  // namespace revoziz::ui::cli
