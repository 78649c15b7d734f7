// Fuzz targets run millions of inputs: only critical records of the library are logged.
#pragma once

#include "revoziz/util/logging/logger.hpp"

namespace revoziz::fuzz {

inline void quiet_logs() {
  static const bool quiet = [] {
    util::logging::get_logger("revoziz").set_level(util::logging::CRITICAL);
    return true;
  }();
  (void)quiet;
}

}  // namespace revoziz::fuzz
