/*
 * Builds the programs' command-line parser on CLI11. A Parser owns a CLI::App and the Arguments it
 * fills, and each ParserPart adds options whose bindings or callbacks write into that Arguments by
 * reference, so a part must run on the very parser that later parses. make_composite_parser runs
 * the parts in the order given, which is also their order on the help page. parse then hands the
 * arguments to CLI11, turns help, version and option errors into ExitRequest, rebuilds the -v
 * entries and keeps the arguments no part defined.
 */
#include "revoziz/ui/cli/parsers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/ui/cli/util.hpp"

namespace revoziz::ui::cli {

namespace {

// Stands for a bare -v among the option's results; no one types this character.
const std::string ABSENT_VALUE = "\x01";

// Usage line first, then the description and the epilog exactly as written.
class AsWrittenFormatter final : public CLI::Formatter {
 public:
  // For the top-level page this writes the usage line, the description unwrapped, positionals,
  // option groups and then the footer; nothing is rewrapped to a terminal width.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    // A subcommand's page keeps CLI11's expanded form, since only the top-level page is printed as
    // written.
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::ostringstream out;
    out << make_usage(app, name);
    if (!app->get_description().empty()) out << '\n' << app->get_description() << '\n';
    out << make_positionals(app);
    out << make_groups(app, mode);
    if (!app->get_footer().empty()) out << '\n' << app->get_footer() << '\n';
    return out.str();
  }
};

// Flushes at once because the -V callback and the help path throw right after printing, and the
// text must be out before the program ends.
void print_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Pending standard output is flushed first so an error printed here appears after anything the
// program already wrote, not before it.
void print_stderr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

const std::string DEFAULT_EPILOG =
    "This program was developed by Korvant.\n"
    "For support, please contact your local Korvant official.";

// CLI::App takes the description before the name, hence the swapped order. A null formatter means
// AsWrittenFormatter. allow_extras keeps unknown arguments instead of failing, so parse can
// collect them.
Parser::Parser(std::string prog, std::string description, std::string epilog,
               std::shared_ptr<CLI::FormatterBase> formatter)
    : app_(std::move(description), std::move(prog)) {
  app_.formatter(formatter ? std::move(formatter) : std::make_shared<AsWrittenFormatter>());
  app_.footer(std::move(epilog));
  app_.allow_extras();
  app_.set_help_flag("-h,--help", "show this help message and exit");
}

std::string Parser::help() const { return app_.help(); }

std::string Parser::usage() const {
  // A plain CLI::Formatter is used rather than the app's own, so the usage line looks the same
  // whatever formatter the program passed.
  return CLI::Formatter().make_usage(&app_, app_.get_name());
}

const Arguments& Parser::parse(const std::vector<std::string>& arguments) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  // The catch order matters: in CLI11 CallForHelp derives from Success and Success from
  // ParseError, so catching ParseError first would end -h and -V with status 2.
  try {
    app_.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    print_stdout(help());
    throw ExitRequest(0);
  } catch (const CLI::Success&) {
    throw ExitRequest(0);
  } catch (const CLI::ParseError& e) {
    print_stderr(fmt::format("{}{}: error: {}\n", usage(), app_.get_name(), e.what()));
    throw ExitRequest(2);
  }
  // Left untouched when no verbosity part registered -v. Clearing first keeps a second parse from
  // appending to the first one's entries. For "-v -v :help" the entries become {absent, ":help"}.
  if (verbose_) {
    args_.verbose.clear();
    for (const auto& value : verbose_->results()) {
      if (value == ABSENT_VALUE)
        args_.verbose.emplace_back(std::nullopt);
      else
        args_.verbose.emplace_back(value);
    }
  }
  // Available because of allow_extras in the constructor.
  args_.unknown = app_.remaining();
  // The reference stays valid only as long as the parser does.
  return args_;
}

// Returned on the heap because option callbacks hold references into the parser's Arguments, so
// the parser must not move after the parts run.
std::unique_ptr<Parser> make_composite_parser(std::string prog, std::string description,
                                              const std::vector<ParserPart>& parents,
                                              std::string epilog,
                                              std::shared_ptr<CLI::FormatterBase> formatter) {
  auto parser = std::make_unique<Parser>(std::move(prog), std::move(description),
                                         std::move(epilog), std::move(formatter));
  for (const auto& part : parents) part(*parser);
  return parser;
}

// expected(0, 1) makes the value optional, TakeAll keeps every use in order, and default_str gives
// a bare -v the ABSENT_VALUE result that parse turns into an absent entry. Without
// set_verbose_option, parse would never collect the entries.
void add_verbosity_argument(Parser& parser) {
  auto* option = parser.app()
                     .add_option("-v,--verbose", "more output; pass :help as OPTION for help")
                     ->expected(0, 1)
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                     ->default_str(ABSENT_VALUE)
                     ->option_text("[OPTION]");
  parser.set_verbose_option(option);
}

ParserPart make_verbosity_parser() { return add_verbosity_argument; }

// The version is captured by value, because the part runs later and the callback later still,
// after this argument is gone.
ParserPart make_version_parser(std::string version) {
  return [version](Parser& parser) {
    parser.app().add_flag_callback(
        "-V,--version",
        [version] {
          print_stdout(version + "\n");
          // Stops parsing at once; parse turns it into exit status 0, so options after -V are
          // never checked.
          throw CLI::Success();
        },
        "display the version ID of this software");
  };
}

// The callback holds a reference to the parser's Arguments, so it may only fire while that parser
// is alive.
ParserPart make_tuf_parser() {
  return [](Parser& parser) {
    auto& args = parser.args();
    parser.app().add_flag_callback(
        "--keep-legacy-version", [&args] { args.enable_update = false; }, "disable in-app updates");
  };
}

// The text is stored as given; parse_port_arg decides whether it is a path or an index.
void add_port_argument(Parser& parser) {
  parser.app()
      .add_option("-p,--port", parser.args().port,
                  "port used to reach device; an index from a port list or a file path to a "
                  "native (OS) port")
      ->type_name("INDEX");
}

ParserPart make_port_parser() {
  return [](Parser& parser) {
    add_port_argument(parser);
    parser.app().add_flag("-l,--list-valid-ports", parser.args().list_valid_ports,
                          "enumerate serial ports with their connections");
    parser.app().add_flag("-L,--list-all-ports", parser.args().list_all_ports,
                          "list all serial ports regardless of status");
  };
}

// std::from_chars in base 10 takes "010" as 10 and stops at the 'x' of "0x10", which the end check
// then rejects. A leading '-' is accepted, a '+' or blank is not, and a value beyond int range
// fails with result_out_of_range.
void add_mcu_ordinal_argument(Parser& parser) {
  auto& args = parser.args();
  // Decimal only: CLI11 would read "010" as octal and "0x10" as hexadecimal.
  parser.app()
      .add_option_function<std::string>(
          "-m,--mcu",
          [&args](const std::string& text) {
            int value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
            if (text.empty() || error != std::errc() || stop != end)
              throw CLI::ValidationError("--mcu", "not a decimal integer: " + text);
            args.mcu = value;
          },
          "target specific microcontroller")
      ->type_name("ORDINAL");
}

ParserPart make_cpu_parser() {
  return [](Parser& parser) {
    add_mcu_ordinal_argument(parser);
    parser.app().add_flag("-S,--list-mcus", parser.args().list_mcus,
                          "list microcontrollers in device");
  };
}

// Any Error from ProductFamily::from_str is rethrown as a CLI11 validation error so parse reports
// it like any bad option, with status 2.
void add_product_family_argument(Parser& parser) {
  auto& args = parser.args();
  parser.app()
      .add_option_function<std::string>(
          "--family",
          [&args](const std::string& text) {
            try {
              args.family = id::ProductFamily::from_str(text);
            } catch (const Error& e) {
              throw CLI::ValidationError("--family", e.what());
            }
          },
          "the device’s product family; may be needed if the device is stuck in its "
          "bootloader and cannot self-identify")
      ->type_name("CODE");
}

ParserPart make_belvik_family_parser() { return add_product_family_argument; }

void add_belvik_filepath_argument(Parser& parser) {
  parser.app().add_option("filepath", parser.args().filepath,
                          "source file (.hex, .blob, .mot, .kpk or .settings); if omitted, find "
                          "a recommendation in local cache");
}

ParserPart make_belvik_filepath_parser() { return add_belvik_filepath_argument; }

// The default is stored before the option is added, so kpk_cache holds it when --kpk-cache is not
// given, and the help text names it.
void add_belvik_kpkcache_argument(Parser& parser, const std::string& default_dir) {
  parser.args().kpk_cache = default_dir;
  parser.app()
      .add_option("--kpk-cache", parser.args().kpk_cache,
                  fmt::format("directory for finding KPKs when the filepath argument is "
                              "omitted; by default {}",
                              default_dir))
      ->type_name("DIR");
}

ParserPart make_belvik_kpkcache_parser(std::string default_dir) {
  return [default_dir](Parser& parser) { add_belvik_kpkcache_argument(parser, default_dir); };
}

void add_dry_run_argument(Parser& parser) {
  parser.app().add_flag("--dry-run", parser.args().dry_run, "analyze without writing");
}

// interactive stays empty when neither flag is given; giving both is a parse error, ending with
// status 2.
ParserPart make_belvik_interactivity_parser() {
  return [](Parser& parser) {
    add_dry_run_argument(parser);
    auto& args = parser.args();
    auto* on = parser.app().add_flag_callback(
        "--interactive", [&args] { args.interactive = true; }, "always prompt for confirmation");
    auto* off = parser.app().add_flag_callback(
        "--noninteractive", [&args] { args.interactive = false; },
        "never prompt for confirmation");
    on->excludes(off);
  };
}

void add_argument_to_allow_redundant(Parser& parser) {
  parser.app().add_flag("-r,--allow-redundant", parser.args().allow_redundant,
                        "overwrite if project and version IDs match, even if version is not a "
                        "snapshot");
}

// The exclusion names --allow-redundant as text, and CLI11 looks that option up when excludes is
// called, so it must already be added by the line before.
ParserPart make_belvik_redundancy_parser() {
  return [](Parser& parser) {
    auto* snapshot = parser.app().add_flag(
        "-s,--allow-snapshot", parser.args().allow_snapshot,
        "overwrite if project and version IDs match and version is a snapshot (“unnumbered "
        "prerelease”)");
    add_argument_to_allow_redundant(parser);
    snapshot->excludes("--allow-redundant");
  };
}

void add_argument_to_reset_settings(Parser& parser) {
  parser.app().add_flag("--reset-settings", parser.args().reset_settings,
                        "reset the main MCU’s settings to factory defaults");
}

ParserPart make_output_parser() {
  return [](Parser& parser) {
    parser.app().add_flag("--no-color", parser.args().no_color, "do not color output");
  };
}

// This part and make_advanced_debug_parser both define -d, so a parser takes only one of them.
ParserPart make_debug_parser() {
  return [](Parser& parser) {
    auto& args = parser.args();
    parser.app().add_flag_callback(
        "-d,--debug", [&args] { args.debug = DebugArg(true); }, "extra output to this terminal");
  };
}

// The flag characters are stored unchecked; parse_debug_arg reads them later.
ParserPart make_advanced_debug_parser() {
  return [](Parser& parser) {
    auto& args = parser.args();
    parser.app()
        .add_option_function<std::string>(
            "-d,--debug", [&args](const std::string& flags) { args.debug = DebugArg(flags); },
            "indicate loggers by hard-coded ordinals; pass h for help")
        ->type_name("FLAGS");
  };
}

}  // namespace revoziz::ui::cli
