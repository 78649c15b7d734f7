/*
 * Implements the logger tree. A process-wide registry creates named loggers on demand and links
 * each one to the logger named by its prefix before the last dot, with the root on top.
 * Logger::log builds one record and passes it to its own handlers, then to those of each ancestor,
 * until a logger with propagation off. Each handler drops records below its own level and formats
 * through a copied formatter or the default layout. Levels are integers in which 0 means unset.
 */
#include "revoziz/util/logging/logger.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::util::logging {

namespace {

// Fixed when static objects are initialized; relative_ms counts from it.
const std::chrono::steady_clock::time_point START = std::chrono::steady_clock::now();

}  // namespace

std::string level_name(int level) {
  switch (level) {
    case LEVEL_BYTE: return "BYTE";
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARNING: return "WARNING";
    case ERROR: return "ERROR";
    case CRITICAL: return "CRITICAL";
    // Other numbers are named by value: 15 gives "Level 15".
    default: return fmt::format("Level {}", level);
  }
}

std::string default_format(const LogRecord& record) {
  return fmt::format("{}:{}:{}", level_name(record.level),
                     record.logger.empty() ? "root" : record.logger, record.message);
}

void Handler::set_formatter(Formatter formatter) {
  std::lock_guard lock(mutex_);
  formatter_ = std::move(formatter);
}

std::string Handler::format(const LogRecord& record) const {
  Formatter formatter;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called outside it, so a slow formatter does not block
    // set_formatter.
    formatter = formatter_;
  }
  return formatter ? formatter(record) : default_format(record);
}

void Handler::handle(const LogRecord& record) {
  if (record.level < level()) return;
  emit(record, format(record));
}

void StderrHandler::emit(const LogRecord&, const std::string& line) {
  // One write per line, so lines from several threads never interleave.
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::vector<std::string> MemoryHandler::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<LogRecord> MemoryHandler::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void MemoryHandler::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  records_.clear();
}

void MemoryHandler::emit(const LogRecord& record, const std::string& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
  records_.push_back(record);
}

class Registry {
 public:
  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  Logger& root() { return root_; }

  Logger& get(std::string_view name) {
    // The root is a member rather than a map entry, so it needs no lock and is not listed by
    // names().
    if (name.empty()) return root_;
    std::lock_guard lock(mutex_);
    return get_locked(std::string(name));
  }

  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(loggers_.size());
    for (const auto& [name, logger] : loggers_) out.push_back(name);
    return out;  // std::map keeps them sorted
  }

 private:
  Registry() : root_("", nullptr) { root_.set_level(WARNING); }

  Logger& get_locked(const std::string& name) {
    if (auto it = loggers_.find(name); it != loggers_.end()) return *it->second;
    auto dot = name.rfind('.');
    // Recursion creates missing ancestors first: "a.b.c" creates "a" and then "a.b" before itself.
    // It runs under the lock that get already holds.
    Logger* parent = dot == std::string::npos ? &root_ : &get_locked(name.substr(0, dot));
    auto logger = std::unique_ptr<Logger>(new Logger(name, parent));
    Logger& ref = *logger;
    loggers_.emplace(name, std::move(logger));
    return ref;
  }

  std::mutex mutex_;
  Logger root_;
  std::map<std::string, std::unique_ptr<Logger>> loggers_;
};

std::optional<int> Logger::level() const {
  int level = level_.load();
  // 0 marks an unset level, so set_level(0) and set_level(std::nullopt) both clear it.
  if (level == 0) return std::nullopt;
  return level;
}

void Logger::set_level(std::optional<int> level) { level_.store(level.value_or(0)); }

int Logger::effective_level() const {
  // Returns the level of the nearest logger on the path up that has one. WARNING is used only when
  // none does.
  for (const Logger* logger = this; logger; logger = logger->parent_) {
    int level = logger->level_.load();
    if (level != 0) return level;
  }
  return WARNING;
}

void Logger::add_handler(std::shared_ptr<Handler> handler) {
  std::lock_guard lock(mutex_);
  // The same handler object is added only once, however often it is passed.
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
    handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<Handler>& handler) {
  std::lock_guard lock(mutex_);
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void Logger::clear_handlers() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

void Logger::log(int level, std::string_view message, SourceLocation where) {
  if (!is_enabled_for(level)) return;
  LogRecord record{
      .logger = name_,
      .level = level,
      .message = std::string(message),
      .file = where.file_name(),
      .line = where.line_number(),
      .time = std::chrono::system_clock::now(),
      .relative_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - START)
                         .count(),
  };
  for (Logger* logger = this; logger; logger = logger->parent_) {
    // handlers() returns a copy, so handlers run without this logger's mutex held.
    for (const auto& handler : logger->handlers()) handler->handle(record);
    if (!logger->propagate_.load()) break;
  }
}

Logger& get_logger(std::string_view name) { return Registry::instance().get(name); }

Logger& root_logger() { return Registry::instance().root(); }

std::vector<std::string> known_loggers() { return Registry::instance().names(); }

// Only the handlers are removed; level and propagation stay as they were.
void reset(Logger& logger) { logger.clear_handlers(); }

void register_module_loggers() {
  // Creating each listed logger up front makes it appear in known_loggers before its first use.
  for (std::string_view name : MODULE_LOGGERS) get_logger(name);
}

}  // namespace revoziz::util::logging
