// Console logging of the command-line programs: the line each record makes on standard error,
// the set-up from a parsed command line, and the older debug switch with its fixed presets.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "revoziz/ui/cli/util.hpp"
#include "revoziz/ui/logging/verbosity.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace revoziz::ui::cli {

struct Arguments;

// A bare --debug switch (true) or its flag characters.
using DebugArg = std::variant<bool, std::string>;

// The file the debug flag f writes, in the working folder.
inline constexpr std::string_view DEBUG_LOG_FILE = "last_run.log";

// Loggers of the update client, kept at WARNING and to themselves by the debug presets.
inline constexpr std::array<std::string_view, 2> UPDATE_CLIENT_LOGGERS = {"revoziz.net.update",
                                                                         "revoziz.net.tuf"};

// Removes the root logger's handlers, then applies the verbosity options to the root logger
// and a new standard-error handler, which it returns. A help page ends the program with status
// 0 after "Exiting due to {option}." on standard error; bad input ends it with status 1 through
// handle_error. A program may stop through another `bail` (one that prints plain text).
std::shared_ptr<util::logging::Handler> parse_verbose_arg(
    const std::vector<std::optional<std::string>>& entries, int base_level = util::logging::INFO,
    const logging::Bail& bail = console_bail);

// The older alternative to -v: digits 1-6 pick presets, t adds time stamps, f writes
// DEBUG_LOG_FILE instead of standard error, h prints the help page and ends with status 0;
// anything else ends with status 1. No value at all only warns that the call is deprecated.
void parse_debug_arg(const std::optional<DebugArg>& debug);

// The debug switch's help page.
std::string debug_help_page();

// The program's logging set-up, once after parsing: -v entries (any, with or without a value)
// go to parse_verbose_arg; else a set debug option goes to parse_debug_arg, and `to_file` runs
// when its flags hold f; else `fallback` runs (empty: parse_verbose_arg with no entries at
// WARNING). `bail` is handed to parse_verbose_arg.
void configure_logging(const Arguments& args, const std::function<void()>& to_file = {},
                       const std::function<void()>& fallback = {},
                       const logging::Bail& bail = console_bail);

}  // namespace revoziz::ui::cli
