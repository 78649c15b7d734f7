/*
 * Resolves a program's --port text to one connection. A text naming a serial port is taken as it
 * is; otherwise the ports are scanned and the text is read as an index into the scan, or, with no
 * port given, the single connection found is taken. parse_port_index and the local is_whole_number
 * both check the text's shape, so a non-number and an out-of-range number give different messages.
 */
#include "revoziz/ui/cli/ports.hpp"

#include <charconv>

#include <fmt/format.h>

#include "revoziz/comm/port_listing.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/ui/cli/printing.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::ui::cli {

// The digit check comes first because from_chars alone would accept a partial prefix check
// differently; here "-", "+3" and " 3" all give none, "-2" gives -2, and an over-long digit string
// gives none through result_out_of_range.
std::optional<long long> parse_port_index(std::string_view text) {
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

bool is_whole_number(std::string_view text) {
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

comm::ConnInfo parse_port_arg(const std::optional<std::string>& port, bool allow_bad_status,
                              bool force_internal, comm::ScanOptions options) {
  if (port) {
    // An embedded NUL byte can name no path, so the text is refused before the port listing is
    // consulted.
    if (port->find('\0') != std::string::npos) {
      handle_error(fmt::format("Not a valid port identifier: {}", util::quoted_literal(*port)));
    }
    auto lister = options.lister ? options.lister : comm::default_port_lister();
    // A listed serial path is returned without scanning, so its status and software stay unset.
    if (comm::path_is_serial_port(*port, *lister)) return comm::ConnInfo{*port, "", {}, {}};
  }

  // Set only here because it only matters to the scan, which the path case above skips.
  options.force_internal = force_internal;
  std::vector<comm::ConnInfo> conns;
  try {
    conns = comm::scan_ports(options);
  } catch (const PortError&) {
    handle_error("Something went wrong. Try reconnecting your device.");
  }

  const comm::ConnInfo* chosen = nullptr;
  if (!port) {
    if (conns.empty()) handle_error("No ports available.");
    // The listing and the status-1 exit follow the message, since no connection can be chosen.
    if (conns.size() > 1) {
      handle_error(fmt::format("Found multiple connections. Please designate target by index "
                               "(e.g. “0”) or platform-native ID (e.g. “{}”):",
                               conns.front().port),
                   false);
      print_connections(conns);
      // No connection was chosen: a failure, whatever the listing shows.
      throw ExitRequest(1);
    }
    chosen = &conns.front();
  } else {
    if (!is_whole_number(*port))
      handle_error("Port must be designated by index (number) or platform-native ID.");
    const auto index = parse_port_index(*port);
    const auto size = static_cast<long long>(conns.size());
    // For 3 connections the accepted indexes are -3 to 2; a number too large for long long also
    // lands here, as parse_port_index gives none.
    if (!index || *index >= size || *index < -size) handle_error("Invalid port index.");
    // A negative index counts from the end: -1 with 3 connections picks index 2.
    chosen = &conns[static_cast<std::size_t>(*index < 0 ? *index + size : *index)];
  }

  // allow_bad_status lets a caller take a connection that answered badly or not at all.
  if (chosen->status == comm::ConnStatus::OK || allow_bad_status) return *chosen;
  handle_error("No answer. Port may be busy.");
  throw ExitRequest(1);  // not reached: handle_error ends the program
}

}  // namespace revoziz::ui::cli
