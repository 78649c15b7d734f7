// Console error reporting for command-line programs, and the way library code ends a program:
// it never calls exit() itself (other threads may be running), it throws ExitRequest, which the
// program's main turns into its exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "revoziz/ui/logging/verbosity.hpp"

namespace revoziz::ui::cli {

// Not derived from std::exception on purpose: guards that catch std::exception to log a
// failure must let a requested exit pass.
class ExitRequest {
 public:
  explicit ExitRequest(int status) : status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// Runs the body of a main function; an ExitRequest becomes the returned status. Standard output
// and standard error are flushed either way.
int run_main(const std::function<int()>& body);

// Handles an incident of a command-line program: prints the message to standard error wrapped
// at 72 columns (the preface before the first line, every further line indented by eight
// blanks) and ends the program through ExitRequest, or raises ErrorReported instead.
struct ErrorHandler {
  static constexpr std::size_t WIDTH = 72;
  static constexpr std::string_view INDENT = "        ";

  const bool raise_errors = false;
  const bool exit_on_error = true;
  const int default_status = 0;
  const std::string preface{};

  void operator()(std::string_view message, bool exit_ = true,
                  std::optional<int> status = std::nullopt) const;
  // The text that a call writes to standard error.
  std::string render(std::string_view message) const;
};

// Status 1 and the preface "[ERROR] " (red when colour is on as the program starts).
extern const ErrorHandler handle_error;
// Status 0, no preface.
extern const ErrorHandler exit_wo_error;
// Status 1 and the preface "[ERROR] " as plain text, whatever the console's colours.
extern const ErrorHandler handle_error_plain;

// The console's ways to stop on a verbosity option: errors through handle_error (or
// handle_error_plain), help pages through exit_wo_error.
extern const logging::Bail console_bail;
extern const logging::Bail plain_console_bail;

// Discards keystrokes that wait on the console.
void flush_input();

}  // namespace revoziz::ui::cli
