/*
 * Gives the console its error handlers, the bails built from them, a main wrapper and a way to
 * drop waiting keystrokes. A handler call throws ErrorReported when raise_errors is set. Otherwise
 * it flushes standard output, wraps the message after the preface and writes it to standard error.
 * It then throws ExitRequest when both the call and the handler ask to exit, and run_main turns
 * that request into the returned status.
 */
#include "revoziz/ui/cli/util.hpp"

#include <cstdio>

#include "revoziz/exceptions.hpp"
#include "revoziz/ui/string.hpp"

#ifdef _WIN32
#include <conio.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace revoziz::ui::cli {

using string::Colorer;

// The colour is decided once, while static objects are built, so later set_enabled calls do not
// recolour this preface.
const ErrorHandler handle_error{
    .default_status = 1,
    .preface = string::color("[ERROR] ", Colorer::RED),
};
const ErrorHandler exit_wo_error{};
const ErrorHandler handle_error_plain{
    .default_status = 1,
    .preface = "[ERROR] ",
};

// Only ExitRequest is caught; any other exception leaves without the flushes.
int run_main(const std::function<int()>& body) {
  int status = 0;
  try {
    status = body();
  } catch (const ExitRequest& request) {
    status = request.status();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

std::string ErrorHandler::render(std::string_view message) const {
  auto lines = string::wrap_text(message, WIDTH);
  std::string text = preface;
  // An empty or all-blank message gives the preface and a line break alone.
  if (lines.empty()) return text + "\n";
  text += lines[0];
  text += '\n';
  for (std::size_t i = 1; i < lines.size(); ++i) {
    text += INDENT;
    text += lines[i];
    text += '\n';
  }
  return text;
}

void ErrorHandler::operator()(std::string_view message, bool exit_,
                              std::optional<int> status) const {
  int code = status.value_or(default_status);
  if (raise_errors) throw ErrorReported(std::string(message));
  std::string text = render(message);
  std::fflush(stdout);  // keep a page printed just before ahead of the message
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  if (exit_ && exit_on_error) throw ExitRequest(code);
}

namespace {

// Errors through `errors`, help pages through exit_wo_error.
logging::Bail console_bail_through(const ErrorHandler& errors) {
  return [&errors](bool is_error, const std::string& message) { (is_error ? errors : exit_wo_error)(message); };
}

}  // namespace

const logging::Bail console_bail = console_bail_through(handle_error);
const logging::Bail plain_console_bail = console_bail_through(handle_error_plain);

void flush_input() {
#ifdef _WIN32
  while (_kbhit()) _getch();
#else
  tcflush(STDIN_FILENO, TCIOFLUSH);
#endif
}

}  // namespace revoziz::ui::cli
