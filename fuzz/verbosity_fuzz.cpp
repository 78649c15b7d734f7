// Verbosity options, line formats and console wrapping come from the command line: any text
// must end in a refusal or a result, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/ui/logging/verbosity.hpp"
#include "revoziz/ui/string.hpp"
#include "revoziz/util/logging/line_format.hpp"
#include "revoziz/util/regex.hpp"
#include "revoziz/util/text.hpp"

using namespace revoziz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const bool registered = (util::logging::register_module_loggers(), true);
  (void)registered;

  // One option per line; an empty line stands for a bare -v. The listings only print.
  std::vector<std::optional<std::string>> options;
  std::size_t start = 0;
  while (start <= input.size()) {
    auto end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string line(input.substr(start, end - start));
    if (line.empty())
      options.emplace_back(std::nullopt);
    else if (line != ":help" && line != ":examples" && line != ":levels" && line != ":loggers")
      options.emplace_back(line);
    start = end + 1;
  }
  auto handler = std::make_shared<util::logging::MemoryHandler>();
  ui::logging::configure_verbosity(nullptr, handler, options, util::logging::INFO, "{message}",
                                   " ", [](bool, const std::string&) {});
  util::logging::LogRecord record;
  record.logger = std::string("revoziz");
  record.level = util::logging::INFO;
  record.message = std::string("m");
  (void)handler->format(record);

  try {
    (void)util::logging::compile_line_format(input)(record);
  } catch (const builtin::ValueError&) {
    // refused: the expected end for most inputs
  }
  try {
    util::Regex regex(input);
    (void)regex.find_all(input);
  } catch (const builtin::ValueError&) {
    // refused: the expected end for most inputs
  }
  (void)ui::string::wrap_text(input, 72);
  (void)util::quoted_literal(input);
  return 0;
}
