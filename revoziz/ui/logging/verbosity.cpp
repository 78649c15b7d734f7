/*
 * Turns the values of the verbose option into logging setup and prints the built-in pages.
 * configure_verbosity makes two passes over the present values. The first pass takes only values
 * that start with a colon: it prints a page and calls bail, or it collects a field for the line
 * format. The format is then compiled into the handler, and the handler is attached to the base
 * logger. The second pass matches each remaining expression against every known logger name and
 * sets the level of each match. The handler's level is set last, from the smallest level that a
 * matching option asked for.
 */
#include "revoziz/ui/logging/verbosity.hpp"

#include <algorithm>
#include <cstdio>

#include "revoziz/exceptions.hpp"
#include "revoziz/ui/string.hpp"
#include "revoziz/util/regex.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::ui::logging {

using namespace util::logging;

namespace {

// A page is its lines, each followed by a line break, then one more empty line.
std::string page(std::initializer_list<std::string_view> lines) {
  // Example: lines {"a", ""} give "a\n\n\n".
  std::string out;
  for (auto line : lines) {
    out += line;
    out += '\n';
  }
  out += '\n';
  return out;
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once, so a page comes out before whatever the bail writes to standard error.
  std::fflush(stdout);
}

// One name per line, in the order known_loggers gives, without the extra empty line of a page.
std::string known_loggers_listing() {
  std::string out;
  for (const auto& name : known_loggers()) {
    out += name;
    out += '\n';
  }
  return out;
}

}  // namespace

// Exact, case-sensitive comparison in table order; "debug" or "Db" give no level.
std::optional<int> level_for_key(std::string_view key) {
  for (const auto& [name, level] : LEVELNAME_TO_INT)
    if (name == key) return level;
  return std::nullopt;
}

// `is_error` is ignored, so a help page also ends up as ErrorReported.
void raise_error_reported(bool, const std::string& message) { throw ErrorReported(message); }

std::string help_page() {
  return page({
      "This is a built-in manual for configuration of extra logging.",
      "",
      "You can supply zero or more --verbose options.",
      "",
      "Each --verbose option takes zero or one argument.",
      "",
      "An argument to --verbose is special if it starts with a colon. The following",
      "special arguments are recognized:",
      "",
      "    :examples   Display examples.",
      "    :help       Display this message.",
      "    :wdatetime  Prepend date and clock time to each log message.",
      "    :wms        Prepend millisecond count since start to each log message.",
      "    :wlevel     Prepend name of logging level to each log message.",
      "    :wpath      Prepend source file and line number to each log message.",
      "    :levels     List logging levels, such as INFO.",
      "    :loggers    List registered loggers by name.",
      "",
      "Other arguments are interpreted as regular expressions, optionally paired with",
      "level names. If both are provided, the regex and the level name must appear in",
      "that order and be separated by a single colon.",
      "",
      "All special arguments to --verbose are parsed first. Other arguments are then",
      "parsed in command-line order.",
      "",
      "If you supply --verbose at all, regardless of arguments to it, the level of the",
      "root logger is set to INFO.",
      "",
  });
}

std::string examples_page() {
  return page({
      "This manual page shows examples of the --verbose option.",
      "",
      "Belvik",
      "Application called without --verbose.",
      "In a CLI-only API, this sets the root logger to the WARNING level.",
      "",
      "Belvik -v :help",
      "Display a help message about --verbose and quit.",
      "",
      "Belvik -v",
      "Set the root logger to the INFO level.",
      "",
      "Belvik -v .",
      "Set all logging to the DEBUG level. More verbose than INFO.",
      "The “.” is a regular expression that matches the names of all loggers.",
      "",
      "Belvik -v .:E",
      "Set all logging to the ERROR level. Less verbose than normal.",
      "The “.” is a regular expression. “E” is short for ERROR.",
      "",
      "Belvik -v flashing",
      "Set the root logger to the INFO level. Then, find all loggers with names",
      "matching the regular expression “flashing”, such as revoziz.flashing and all of",
      "its children (subpackages). They are set to the DEBUG level.",
      "",
      "Belvik -v . -v serial:B",
      "Set all logging to the DEBUG level, except for loggers matching the regular",
      "expression “serial”, such as revoziz.comm.serialdriver, which are set to the",
      "BYTE level for extreme verbosity.",
      "",
      "Belvik -v :wms",
      "Set the root logger to the INFO level and stamp each log message with the",
      "amount of whole milliseconds elapsed since the program started.",
      "",
      "Belvik -v -- SW0745-06v46.mot",
      "“--” ends options; it clarifies that SW0745-06v46.mot is not an argument to",
      "--verbose. Therefore, this example is equivalent to “Belvik -v” in its effects",
      "on logging.",
      "",
  });
}

std::string levels_page() {
  return page({
      "This manual page elaborates on logging levels.",
      "",
      "Standard logging level names and their initials are recognized for use",
      "with the --verbose option. In order from least to most verbose they are:",
      "",
      "    C  CRITICAL",
      "    E  ERROR",
      "    W  WARNING  (the default in Korvant command-line apps)",
      "    I  INFO",
      "    D  DEBUG",
      "",
      "There is also a non-standard level, more verbose than DEBUG, for exhaustive",
      "byte-level output.",
      "",
      "    B  BYTE",
      "",
      "If --verbose is not passed, and nothing else is done to configure logging, the",
      "threshold level depends on the application. Unix-style CLI-only apps use",
      "WARNING, which means that only those messages logged at the WARNING level and",
      "above will be shown, while everything lower will be omitted.",
      "",
      "If --verbose is passed at all, the level of the root logger is set to INFO.",
      "",
      "If --verbose is passed with a regular expression, and no level is named, each",
      "affected logger drops from INFO to DEBUG.",
      "",
  });
}

void configure_verbosity(Logger* base_logger, const std::shared_ptr<Handler>& handler,
                         const std::vector<std::optional<std::string>>& arguments,
                         int base_level, std::string_view line_template,
                         std::string_view separator, const Bail& bail) {
  // Patterns and the listing see every module's logger, not only those that have logged.
  register_module_loggers();
  // A bare -v has no value and adds nothing here; its only effect is the handler attachment and
  // base level below.
  std::vector<std::string> options;
  for (const auto& argument : arguments)
    if (argument) options.push_back(*argument);

  // The converted separator goes both between the fields and inside the path field.
  const std::string sep = template_literal(separator);
  std::vector<std::string> fields;
  for (const auto& option : options) {
    if (!option.starts_with(VERBOSE_SEP)) continue;
    // The colon is removed: ":wms" compares as "wms", and ":WMS" falls to the unknown branch.
    std::string_view word = std::string_view(option).substr(VERBOSE_SEP.size());
    const std::string exiting = fmt::format("Exiting due to {}.", option);
    if (word == VERBOSE_EXAMPLES) {
      print(examples_page());
      // If bail returns, the loop goes on, so ":help" and ":levels" with a returning bail print
      // both pages.
      bail(false, exiting);
    } else if (word == VERBOSE_HELP) {
      print(help_page());
      bail(false, exiting);
    } else if (word == VERBOSE_LISTLEVELS) {
      print(levels_page());
      bail(false, exiting);
    } else if (word == VERBOSE_LISTLOGGERS) {
      print(known_loggers_listing());
      bail(false, exiting);
    } else if (word == VERBOSE_WITH_LEVELNAME) {
      fields.push_back("{levelname}");
    } else if (word == VERBOSE_WITH_PATHNAME) {
      fields.push_back("{pathname}" + sep + "{lineno}");
    } else if (word == VERBOSE_WITH_TIME_CLOCK) {
      fields.push_back("{asctime}");
    } else if (word == VERBOSE_WITH_TIME_RELATIVE) {
      fields.push_back("{relative_ms}");
    } else {
      bail(true, fmt::format("Unknown verbosity control: {}", option));
    }
  }

  // The line format depends on the special options alone; set it before the handler is
  // attached, so that the lines logged below already have it.
  std::string format;
  // Fields come in option order, each followed by the separator: ":wlevel :wms" with ":" gives
  // "{levelname}:{relative_ms}:" before the template, and a repeated option repeats its field.
  for (const auto& field : fields) format += field + sep;
  format += line_template;
  handler->set_formatter(compile_line_format(format));

  // Without a base logger the handler is attached nowhere here, though its format and level are
  // still set.
  if (base_logger) {
    base_logger->add_handler(handler);
    base_logger->set_level(base_level);
  }

  // The smallest number wins through std::min, so an option below base_level lowers the handler's
  // level, while one above leaves it at base_level.
  int lowest = base_level;
  for (const auto& option : options) {
    if (option.starts_with(VERBOSE_SEP)) continue;
    std::string_view text = option;
    // Split at the first colon: "serial:B" gives expression "serial" and key "B"; "a:b:c" gives
    // key "b:c", an unknown key; "x:" gives an empty key and so DEBUG.
    auto colon = text.find(VERBOSE_SEP);
    std::string_view expression = text.substr(0, colon);
    std::string_view key = colon == std::string_view::npos
                               ? std::string_view{}
                               : text.substr(colon + VERBOSE_SEP.size());
    int level = DEBUG;
    // When bail returns on an unknown key, the option goes on at DEBUG.
    if (!key.empty()) {
      if (auto known = level_for_key(key))
        level = *known;
      else
        bail(true, fmt::format("Unknown logging level key: {}", key));
    }
    std::optional<util::Regex> regex;
    try {
      regex.emplace(expression);
    } catch (const builtin::ValueError& e) {
      bail(true, e.what());
      // A bad expression skips the option when bail returns, so neither logger levels nor lowest
      // change.
      continue;
    }
    const std::string quoted = util::quoted_literal(expression);
    int matched = 0;
    for (const auto& name : known_loggers()) {
      bool found = false;
      try {
        // A match anywhere in the name counts: "flashing" finds "revoziz.flashing" and the names
        // that extend it.
        found = regex->found_in(name);
      } catch (const builtin::ValueError& e) {
        bail(true, fmt::format("Regular expression {} failed on {}: {}", quoted, name, e.what()));
        // Stops this option's search; loggers already set keep their level, and matched counts
        // only them.
        break;
      }
      if (!found) continue;
      get_logger(name).set_level(level);
      ++matched;
    }
    // An option that set no logger does not open the handler to its level either.
    if (matched > 0)
      lowest = std::min(lowest, level);
    else
      bail(true, fmt::format("Regular expression {} matched no known logger.", quoted));
    // Logged through the root logger after the handler got its format, and even after a no-match
    // bail returned.
    root_logger().debug("Regular expression {}: {} logger(s) on level {}.", quoted, matched,
                        level);
  }

  // Set last, so the lines logged above still met the handler's earlier level.
  handler->set_level(lowest);
}

}  // namespace revoziz::ui::logging
