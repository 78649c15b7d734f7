// Puts the process-wide logger tree back into its start state around a test.
#pragma once

#include <gtest/gtest.h>

#include "revoziz/util/logging/logger.hpp"

namespace revoziz::testing {

class CleanLoggers : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }

  static void clean() {
    using namespace util::logging;
    for (const auto& name : known_loggers()) {
      get_logger(name).set_level(std::nullopt);
      reset(get_logger(name));
    }
    root_logger().set_level(WARNING);
    reset(root_logger());
  }
};

}  // namespace revoziz::testing
