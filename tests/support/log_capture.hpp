// Collects the records of one logger (and its children) for the length of a scope.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/util/logging/logger.hpp"

namespace revoziz::testing {

class LogCapture {
 public:
  // The logger's level is replaced for the capture's lifetime, with LEVEL_BYTE as the default, so
  // that records at that level reach the added handler.
  explicit LogCapture(std::string_view logger, int level = util::logging::LEVEL_BYTE)
      : logger_(util::logging::get_logger(logger)),
        previous_(logger_.level()),
        handler_(std::make_shared<util::logging::MemoryHandler>()) {
    logger_.set_level(level);
    logger_.add_handler(handler_);
  }
  // Teardown runs in the reverse order of construction, and the saved level is restored exactly as
  // level() returned it.
  ~LogCapture() {
    logger_.remove_handler(handler_);
    logger_.set_level(previous_);
  }
  // A copy would remove the same handler and restore the level a second time.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages at the level, in order.
  std::vector<std::string> messages(int level) const {
    std::vector<std::string> out;
    for (const auto& r : handler_->records()) {
      // Only an exact level match is kept, not that level and above.
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  // Every message, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : handler_->records()) out.push_back(r.message);
    return out;
  }
  std::size_t count(int level, std::string_view message) const {
    const auto all = messages(level);
    // Only whole-message equality counts, and has_prefix is the test for partial text.
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }
  bool has(int level, std::string_view message) const { return count(level, message) != 0; }
  bool has_prefix(int level, std::string_view prefix) const {
    const auto all = messages(level);
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  }
  // Records collected so far are dropped, while capturing goes on.
  void clear() { handler_->clear(); }

 private:
  util::logging::Logger& logger_;
  std::optional<int> previous_;
  std::shared_ptr<util::logging::MemoryHandler> handler_;
};

}  // namespace revoziz::testing
