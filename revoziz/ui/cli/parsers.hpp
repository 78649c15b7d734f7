// The options that the maker's command-line programs share, as parts that a program puts
// together into its parser, and the parser itself (CLI11 underneath).
//
// What CLI11 does not do by itself is done here: -v records a bare use as an absent value,
// -V prints and ends at once, arguments the parser does not define are kept in order for the
// caller (a GUI toolkit's own options), descriptions and epilog are printed as written, and a
// wrongly given option ends with status 2 after the usage line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "revoziz/id/product_family.hpp"
#include "revoziz/ui/cli/console.hpp"

namespace revoziz::ui::cli {

// What the shared options leave after parsing. An option that the parser lacks keeps its
// default, and `debug` stays empty.
struct Arguments {
  // One entry per -v, in order; a bare -v gives an absent value.
  std::vector<std::optional<std::string>> verbose;
  bool enable_update = true;
  std::optional<std::string> port;
  bool list_valid_ports = false;
  bool list_all_ports = false;
  std::optional<int> mcu;
  bool list_mcus = false;
  std::optional<id::ProductFamily> family;
  std::optional<std::string> filepath;
  std::optional<std::string> kpk_cache;
  bool dry_run = false;
  std::optional<bool> interactive;
  bool allow_redundant = false;
  bool allow_snapshot = false;
  bool reset_settings = false;
  bool no_color = false;
  std::optional<DebugArg> debug;
  // Arguments the parser does not define, in the order given.
  std::vector<std::string> unknown;
};

// A program's parser: the shared options that its parts add, and any option of its own added
// through `app()`, whose values the program binds itself.
class Parser {
 public:
  Parser(std::string prog, std::string description, std::string epilog,
         std::shared_ptr<CLI::FormatterBase> formatter = {});
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  CLI::App& app() { return app_; }
  Arguments& args() { return args_; }

  // Parses the arguments after the program path. -h and -V print and end the program with
  // status 0 (ExitRequest); an option given wrongly prints the usage line and the error to
  // standard error and ends it with status 2.
  const Arguments& parse(const std::vector<std::string>& arguments);
  // The help page as -h prints it.
  std::string help() const;
  std::string usage() const;

  // Marks the option -v as this parser's, for collecting its entries.
  void set_verbose_option(CLI::Option* option) { verbose_ = option; }

 private:
  CLI::App app_;
  Arguments args_;
  CLI::Option* verbose_ = nullptr;
};

// A parent of a composite parser: it adds its options to a parser.
using ParserPart = std::function<void(Parser&)>;

// The epilog every program shows unless it gives its own.
extern const std::string DEFAULT_EPILOG;

std::unique_ptr<Parser> make_composite_parser(std::string prog, std::string description,
                                              const std::vector<ParserPart>& parents,
                                              std::string epilog = DEFAULT_EPILOG,
                                              std::shared_ptr<CLI::FormatterBase> formatter = {});

void add_verbosity_argument(Parser& parser);
ParserPart make_verbosity_parser();
ParserPart make_version_parser(std::string version);
ParserPart make_tuf_parser();
void add_port_argument(Parser& parser);
ParserPart make_port_parser();
void add_mcu_ordinal_argument(Parser& parser);
ParserPart make_cpu_parser();
void add_product_family_argument(Parser& parser);
ParserPart make_belvik_family_parser();
void add_belvik_filepath_argument(Parser& parser);
ParserPart make_belvik_filepath_parser();
void add_belvik_kpkcache_argument(Parser& parser, const std::string& default_dir);
ParserPart make_belvik_kpkcache_parser(std::string default_dir);
void add_dry_run_argument(Parser& parser);
ParserPart make_belvik_interactivity_parser();
void add_argument_to_allow_redundant(Parser& parser);
ParserPart make_belvik_redundancy_parser();
void add_argument_to_reset_settings(Parser& parser);
ParserPart make_output_parser();
// -d as a bare switch.
ParserPart make_debug_parser();
// -d with flag characters.
ParserPart make_advanced_debug_parser();

}  // namespace revoziz::ui::cli
