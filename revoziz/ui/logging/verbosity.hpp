// The verbosity option: pick loggers by regular expression and set their levels, add fields to
// the line format, or show one of the built-in help pages.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "revoziz/util/logging/line_format.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace revoziz::ui::logging {

namespace lg = util::logging;

// Level keys of the option; case counts and nothing else is accepted.
inline constexpr std::array<std::pair<std::string_view, int>, 12> LEVELNAME_TO_INT = {{
    {"B", lg::LEVEL_BYTE}, {"BYTE", lg::LEVEL_BYTE},
    {"C", lg::CRITICAL},   {"CRITICAL", lg::CRITICAL},
    {"D", lg::DEBUG},      {"DEBUG", lg::DEBUG},
    {"E", lg::ERROR},      {"ERROR", lg::ERROR},
    {"I", lg::INFO},       {"INFO", lg::INFO},
    {"W", lg::WARNING},    {"WARNING", lg::WARNING},
}};

std::optional<int> level_for_key(std::string_view key);

inline constexpr std::string_view VERBOSE_SEP = ":";
inline constexpr std::string_view VERBOSE_EXAMPLES = "examples";
inline constexpr std::string_view VERBOSE_HELP = "help";
inline constexpr std::string_view VERBOSE_LISTLEVELS = "levels";
inline constexpr std::string_view VERBOSE_LISTLOGGERS = "loggers";
inline constexpr std::string_view VERBOSE_WITH_LEVELNAME = "wlevel";
inline constexpr std::string_view VERBOSE_WITH_PATHNAME = "wpath";
inline constexpr std::string_view VERBOSE_WITH_TIME_CLOCK = "wdatetime";
inline constexpr std::string_view VERBOSE_WITH_TIME_RELATIVE = "wms";

// The built-in pages, as printed (each ends with one more empty line).
std::string help_page();
std::string examples_page();
std::string levels_page();

// Called for every stop: `is_error` false after a help page, true for bad input. It may
// return, and the next option is then taken.
using Bail = std::function<void(bool is_error, const std::string& message)>;

// The default stop: raises ErrorReported with the message.
void raise_error_reported(bool is_error, const std::string& message);

// Applies the values of every -v/--verbose in command-line order (an absent value for a bare
// -v). Special options (":help", ":wms", ...) act first, wherever they stand; then the base
// logger, when given, gets the handler and `base_level`; then each other option "regex[:KEY]"
// sets every known logger whose name the expression finds a match in to the key's level
// (DEBUG without a key). The handler's level becomes the lowest of `base_level` and those
// levels; its line format is the requested fields, then the template, joined by `separator`.
void configure_verbosity(lg::Logger* base_logger, const std::shared_ptr<lg::Handler>& handler,
                         const std::vector<std::optional<std::string>>& arguments,
                         int base_level = lg::INFO, std::string_view line_template = lg::DEFAULT_TEMPLATE,
                         std::string_view separator = VERBOSE_SEP,
                         const Bail& bail = raise_error_reported);

}  // namespace revoziz::ui::logging
