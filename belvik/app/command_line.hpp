// The desktop program's command line: the shared verbosity, version and update options, then
// --advanced and -f/--file. Arguments it does not define are kept for the GUI toolkit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/ui/cli/parsers.hpp"

namespace belvik::app {

inline constexpr const char* DESCRIPTION =
    "GUI application for programming Korvant devices with new firmware, assets and prepackaged "
    "settings.";

// What main needs from the command line.
struct Arguments {
  revoziz::ui::cli::Arguments shared;  // verbose, enable_update, unknown
  bool include_advanced = false;
  std::optional<std::string> file;
};

// Whether any argument begins with "--nimbapp": the program then ends at once with status 0.
bool asks_nimbapp_exit(const std::vector<std::string>& arguments);

std::unique_ptr<revoziz::ui::cli::Parser> make_parser(Arguments& into);

// Parses the arguments after the program path; -h and -V end the program with status 0, an
// option given wrongly with status 2 (revoziz::ui::cli::ExitRequest).
Arguments parse_arguments(const std::vector<std::string>& arguments);

}  // namespace belvik::app
