/*
 * Sets up the library's loggers from the command line. configure_logging prefers --verbose, which
 * parse_verbose_arg handles by resetting the root logger and configuring it with a stderr handler.
 * Failing that, a true or non-empty --debug goes to parse_debug_arg, which attaches one shared
 * handler, writing to stderr or to a newly created log file, to the logger groups that digits
 * pick. Otherwise the caller's fallback or a WARNING default applies.
 */
#include "revoziz/ui/cli/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/ui/cli/parsers.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/ui/logging/verbosity.hpp"
#include "revoziz/util/logging/line_format.hpp"

namespace revoziz::ui::cli {

namespace lg = util::logging;

namespace {

lg::Logger& log() {
  static lg::Logger& logger = lg::get_logger("revoziz.ui");
  return logger;
}

// Appends each line to a file that it opened itself. The file is opened without following a
// symbolic link, so a link planted under the log's name cannot redirect the writes.
class NoFollowFileHandler final : public lg::Handler {
 public:
  // O_EXCL makes the open fail if a file of that name already exists, which is why parse_debug_arg
  // removes the old log before this handler is built.
  explicit NoFollowFileHandler(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)) {
    if (fd_ < 0)
      throw builtin::OSError(fmt::format("Cannot open {}: {}", path, std::strerror(errno)));
  }
  ~NoFollowFileHandler() override { ::close(fd_); }

 protected:
  void emit(const lg::LogRecord&, const std::string& line) override {
    // The lock keeps lines from concurrent threads from interleaving, as one line may take several
    // write calls.
    std::lock_guard lock(mutex_);
    std::string text = line + "\n";
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      // A write interrupted by a signal is retried; a short write advances past the part written
      // and writes the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk loses log lines, never the program
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
};

// The module of a record: its source file's name without folder and suffix.
std::string module_of(const lg::LogRecord& record) {
  // A record from src/comm/session.cpp, for example, yields session.
  return std::filesystem::path(record.file).stem().string();
}

struct Preset {
  std::string_view logger;
  int level;
};

// The loggers that each digit of the debug switch adds.
const std::vector<Preset>& preset(char digit) {
  static const std::vector<Preset> presets[6] = {
      {{"revoziz.flashing", lg::INFO}},
      {{"revoziz.comm.nurvbus.communicator", lg::DEBUG}, {"revoziz.comm.nurvbus.session", lg::DEBUG}},
      {{"revoziz.comm.nurvbus.messenger", lg::LEVEL_BYTE}},
      {{"revoziz.comm.serialdriver", lg::LEVEL_BYTE}},
      {{"revoziz.platform", lg::DEBUG}},
      {{"revoziz.ui", lg::INFO}},
  };
  // Only '1' to '6' reach here, because parse_debug_arg filters the digits, so the index is 0 to
  // 5.
  return presets[digit - '1'];
}

}  // namespace

std::shared_ptr<lg::Handler> parse_verbose_arg(
    const std::vector<std::optional<std::string>>& entries, int base_level,
    const logging::Bail& bail) {
  lg::reset(lg::root_logger());
  auto handler = std::make_shared<lg::StderrHandler>();
  logging::configure_verbosity(&lg::root_logger(), handler, entries, base_level,
                               lg::DEFAULT_TEMPLATE, logging::VERBOSE_SEP, bail);
  return handler;
}

std::string debug_help_page() {
  return "The --debug option takes one or more single-character flags.\n"
         "\n"
         "Digits pick groups of the library's loggers at fixed levels:\n"
         "    1  firmware flashing\n"
         "    2  high-level communication\n"
         "    3  mid-level communication\n"
         "    4  low-level communication\n"
         "    5  the platform module\n"
         "    6  the user-interface module\n"
         "\n"
         "Other flags:\n"
         "    f  write to a file (last_run.log) instead of this terminal\n"
         "    t  include time stamps\n"
         "    h  show this help\n"
         "\n"
         "Example: --debug 12t gives extra logging about flashing and high-level\n"
         "communication, with time stamps.\n"
         "\n";
}

void parse_debug_arg(const std::optional<DebugArg>& debug) {
  if (!debug) {
    log().warning("Called parse_debug_arg without an argument.");
    return;
  }
  bool root_preset = false;
  std::vector<char> digits;
  bool timed = false;
  bool to_file = false;
  // A bare --debug (true) selects only the root preset below; a string is read flag by flag, and
  // the first invalid flag stops the parsing.
  if (const bool* flag = std::get_if<bool>(&*debug)) {
    root_preset = *flag;
  } else {
    for (char c : std::get<std::string>(*debug)) {
      if (c >= '1' && c <= '6') {
        digits.push_back(c);
      } else if (c == 't') {
        timed = true;
      } else if (c == 'f') {
        std::error_code ignored;
        // The old log is removed at once, before any handler exists, so the exclusive create below
        // can succeed; a missing file is ignored.
        std::filesystem::remove(std::string(DEBUG_LOG_FILE), ignored);
        to_file = true;
      } else if (c == 'h') {
        std::fwrite(debug_help_page().data(), 1, debug_help_page().size(), stdout);
        exit_wo_error("Terminating due to --debug h.");
        return;
      } else {
        handle_error("Invalid debug argument. Use “--debug h” to see available options.");
        return;
      }
    }
  }

  std::shared_ptr<lg::Handler> handler;
  if (to_file)
    handler = std::make_shared<NoFollowFileHandler>(std::string(DEBUG_LOG_FILE));
  else
    handler = std::make_shared<lg::StderrHandler>();
  // The handler passes every level down to byte level, leaving each logger's own level to do the
  // filtering.
  handler->set_level(lg::LEVEL_BYTE);
  handler->set_formatter([timed](const lg::LogRecord& record) {
    // Module session with message open gives "session      open", the module padded to 12
    // characters and prefixed by the time when t was given.
    std::string line = fmt::format("{:<12} {}", module_of(record), record.message);
    return timed ? lg::format_asctime(record.time) + " " + line : line;
  });

  // These loggers are held at WARNING and stop propagating, so nothing they log reaches the root
  // logger's handlers.
  for (auto name : UPDATE_CLIENT_LOGGERS) {
    auto& logger = lg::get_logger(name);
    logger.set_level(lg::WARNING);
    logger.set_propagate(false);
  }
  for (char digit : digits) {
    for (const auto& [name, level] : preset(digit)) {
      auto& logger = lg::get_logger(name);
      logger.set_level(level);
      logger.add_handler(handler);
      logger.set_propagate(true);
    }
  }
  // Only a bare --debug lands here; digit strings leave the root logger untouched.
  if (root_preset) {
    lg::root_logger().set_level(lg::INFO);
    lg::root_logger().add_handler(handler);
  }
}

void configure_logging(const Arguments& args, const std::function<void()>& to_file,
                       const std::function<void()>& fallback, const logging::Bail& bail) {
  // The level-name field already names level 5 "BYTE" (util::logging::level_name).
  if (!args.verbose.empty()) {
    parse_verbose_arg(args.verbose, lg::INFO, bail);
    return;
  }
  if (args.debug) {
    const auto& debug = *args.debug;
    const bool* flag = std::get_if<bool>(&debug);
    const std::string* text = std::get_if<std::string>(&debug);
    // An empty string or false counts as no --debug and falls through to the fallback.
    if ((flag && *flag) || (text && !text->empty())) {
      parse_debug_arg(debug);
      // to_file runs after the handler is in place, and only when the flag text contains f.
      if (text && text->find('f') != std::string::npos && to_file) to_file();
      return;
    }
  }
  // With no fallback given, the root logger gets a stderr handler at WARNING.
  if (fallback)
    fallback();
  else
    parse_verbose_arg({}, lg::WARNING);
}

}  // namespace revoziz::ui::cli
