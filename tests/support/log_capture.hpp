// Collects the records of one logger (and its children) for the length of a scope.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/util/logging/logger.hpp"

namespace revoziz::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string_view logger, int level = util::logging::DEBUG)
      : logger_(util::logging::get_logger(logger)),
        handler_(std::make_shared<util::logging::MemoryHandler>()) {
    logger_.set_level(level);
    logger_.add_handler(handler_);
  }
  ~LogCapture() {
    logger_.remove_handler(handler_);
    logger_.set_level(std::nullopt);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages at the level, in order.
  std::vector<std::string> messages(int level) const {
    std::vector<std::string> out;
    for (const auto& r : handler_->records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  std::size_t count(int level, std::string_view message) const {
    const auto all = messages(level);
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }

 private:
  util::logging::Logger& logger_;
  std::shared_ptr<util::logging::MemoryHandler> handler_;
};

}  // namespace revoziz::testing
