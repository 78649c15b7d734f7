// Resolving a port option of a command-line program to one connection.
#pragma once

#include <optional>
#include <string>

#include "revoziz/comm/scan.hpp"

namespace revoziz::ui::cli {

// The connection for `port`: a path of a listed serial port as it is (not probed), else an
// index into a fresh scan (negative counts from the end); without a port the only connection
// found. Every failure ends the program through handle_error with status 1, several
// connections and no port among them, after listing them.
comm::ConnInfo parse_port_arg(const std::optional<std::string>& port, bool allow_bad_status = false,
                              bool force_internal = false, comm::ScanOptions options = {});

// The index that `text` writes: an optional "-" and decimal digits, nothing else (no sign "+",
// no blanks); none when it is no such number or does not fit.
std::optional<long long> parse_port_index(std::string_view text);

}  // namespace revoziz::ui::cli
