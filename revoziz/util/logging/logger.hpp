// A small hierarchical logger: loggers named by dotted module path, levels inherited from the
// nearest ancestor that has one, handlers with their own level and line format, propagation
// of every record to the handlers of all ancestors, and thread-safe emission.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace revoziz::util::logging {

inline constexpr int LEVEL_BYTE = 5;
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;
inline constexpr int CRITICAL = 50;

// "BYTE", "DEBUG", … for the standard levels, "Level N" for any other.
std::string level_name(int level);

struct LogRecord {
  std::string logger;
  int level = 0;
  std::string message;
  std::string file;
  unsigned line = 0;
  std::chrono::system_clock::time_point time;
  // Whole milliseconds since the logging layer started.
  long long relative_ms = 0;
};

using Formatter = std::function<std::string(const LogRecord&)>;

// The line format used when a handler has none: "LEVEL:logger:message".
std::string default_format(const LogRecord& record);

class Handler {
 public:
  virtual ~Handler() = default;

  void set_level(int level) { level_.store(level); }
  int level() const { return level_.load(); }
  void set_formatter(Formatter formatter);
  std::string format(const LogRecord& record) const;

  // Formats and emits the record when it reaches this handler's level.
  void handle(const LogRecord& record);

 protected:
  virtual void emit(const LogRecord& record, const std::string& line) = 0;

 private:
  std::atomic<int> level_{0};
  mutable std::mutex mutex_;
  Formatter formatter_;
};

// Writes each line to standard error.
class StderrHandler : public Handler {
 protected:
  void emit(const LogRecord& record, const std::string& line) override;
};

// Calls a function with each record and its formatted line.
class CallbackHandler : public Handler {
 public:
  explicit CallbackHandler(std::function<void(const LogRecord&, const std::string&)> sink)
      : sink_(std::move(sink)) {}

 protected:
  void emit(const LogRecord& record, const std::string& line) override { sink_(record, line); }

 private:
  std::function<void(const LogRecord&, const std::string&)> sink_;
};

// Keeps every formatted line; for tests and for callers that show the log later.
class MemoryHandler : public Handler {
 public:
  std::vector<std::string> lines() const;
  std::vector<LogRecord> records() const;
  void clear();

 protected:
  void emit(const LogRecord& record, const std::string& line) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<LogRecord> records_;
};

// The place of a log call. Built on the compiler builtins rather than std::source_location,
// which not every standard library that clang pairs with provides.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const noexcept { return file; }
  constexpr unsigned line_number() const noexcept { return line; }
  const char* file = "";
  unsigned line = 0;
};

// A format string checked at compile time, with the place of the call.
template <typename... Args>
struct LogFormat {
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval LogFormat(const S& text, SourceLocation where = SourceLocation::current())
      : format(text), location(where) {}
  fmt::format_string<Args...> format;
  SourceLocation location;
};

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The dotted name; empty for the root logger.
  const std::string& name() const { return name_; }
  Logger* parent() const { return parent_; }

  // The level set on this logger itself; none means inherited.
  std::optional<int> level() const;
  void set_level(std::optional<int> level);
  // The level of this logger or of its nearest ancestor that has one (root: WARNING).
  int effective_level() const;
  bool is_enabled_for(int level) const { return level >= effective_level(); }

  void add_handler(std::shared_ptr<Handler> handler);
  void remove_handler(const std::shared_ptr<Handler>& handler);
  void clear_handlers();
  std::vector<std::shared_ptr<Handler>> handlers() const;
  void set_propagate(bool propagate) { propagate_.store(propagate); }

  void log(int level, std::string_view message,
           SourceLocation where = SourceLocation::current());

  template <typename... Args>
  void byte(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    emit_formatted(LEVEL_BYTE, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void debug(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    emit_formatted(DEBUG, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    emit_formatted(INFO, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warning(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    emit_formatted(WARNING, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    emit_formatted(ERROR, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void critical(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    emit_formatted(CRITICAL, f, std::forward<Args>(args)...);
  }
  // A level chosen at run time.
  template <typename... Args>
  void at(int level, LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    emit_formatted(level, f, std::forward<Args>(args)...);
  }

 private:
  friend class Registry;
  Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

  template <typename... Args>
  void emit_formatted(int level, const LogFormat<std::type_identity_t<Args>...>& f,
                      Args&&... args) {
    if (!is_enabled_for(level)) return;
    log(level, fmt::format(f.format, std::forward<Args>(args)...), f.location);
  }

  std::string name_;
  Logger* parent_;
  std::atomic<int> level_{0};  // 0: not set
  std::atomic<bool> propagate_{true};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// The logger of that dotted name, created with its ancestors when new. "" is the root.
Logger& get_logger(std::string_view name);
Logger& root_logger();

// Every logger created so far and every ancestor that a dotted name implies, sorted; no root.
std::vector<std::string> known_loggers();

// Removes every handler of that one logger, leaving its descendants alone.
void reset(Logger& logger);

// Creates the logger of every module of the library, so that all are known before a command
// line selects loggers by name.
void register_module_loggers();

}  // namespace revoziz::util::logging
