/*
 * Defines the desktop program's options on top of the shared verbosity, version and update
 * parsers, writing each value into an Arguments record, and detects the "--nimbapp" early exit.
 */
#include "belvik/app/command_line.hpp"

#include "belvik/window/identity.hpp"

namespace belvik::app {

namespace cli = revoziz::ui::cli;

// A prefix test, so "--nimbapp=anything" counts too, wherever it appears in the list.
bool asks_nimbapp_exit(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments)
    if (argument.starts_with("--nimbapp")) return true;
  return false;
}

std::unique_ptr<cli::Parser> make_parser(Arguments& into) {
  auto parser = cli::make_composite_parser(
      std::string(PROGRAM_NAME), DESCRIPTION,
      {cli::make_verbosity_parser(), cli::make_version_parser(program_kvid().version().str()),
       cli::make_tuf_parser()});
  // The flag and the option bind to fields of `into`, which must stay alive until parse() has run.
  parser->app().add_flag("--advanced", into.include_advanced,
                         "show any experimental advanced features");
  parser->app()
      .add_option("-f,--file", into.file, "preselect a KPK or other source of data")
      ->type_name("PATH");
  return parser;
}

Arguments parse_arguments(const std::vector<std::string>& arguments) {
  Arguments parsed;
  auto parser = make_parser(parsed);
  // Parsing fills parsed's fields through those bindings; the shared part is the parser's own
  // result.
  parsed.shared = parser->parse(arguments);
  return parsed;
}

}  // namespace belvik::app
