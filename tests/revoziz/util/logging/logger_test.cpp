/*
 * Tests the process-wide tree of named loggers. Dotted names imply their ancestors, and the
 * effective level comes from the nearest ancestor that has one set. Records go to the handlers of
 * the logger and of every ancestor, and each handler then applies its own level. Each test uses
 * its own name prefix because loggers created here stay in the shared tree for the whole run.
 */
#include "revoziz/util/logging/logger.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace revoziz::util::logging {
namespace {

TEST(Logger, AncestorsAreImpliedAndListedSorted) {
  get_logger("lgtest.b.deep.leaf");
  get_logger("lgtest.a");
  auto names = known_loggers();
  // known_loggers lists the implied intermediate names too, sorted, and leaves out the root's
  // empty name.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* name : {"lgtest", "lgtest.a", "lgtest.b", "lgtest.b.deep", "lgtest.b.deep.leaf"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(std::find(names.begin(), names.end(), ""), names.end());
}

TEST(Logger, EffectiveLevelComesFromNearestAncestorWithOne) {
  auto& top = get_logger("lglevel");
  auto& leaf = get_logger("lglevel.mid.leaf");
  // Nothing below the root has a level yet, so the leaf inherits the root's.
  EXPECT_EQ(leaf.effective_level(), root_logger().effective_level());
  top.set_level(DEBUG);
  EXPECT_EQ(leaf.effective_level(), DEBUG);
  get_logger("lglevel.mid").set_level(LEVEL_BYTE);
  // The nearer ancestor "lglevel.mid" now wins over "lglevel", while "lglevel" itself keeps DEBUG.
  EXPECT_EQ(leaf.effective_level(), LEVEL_BYTE);
  EXPECT_TRUE(leaf.is_enabled_for(LEVEL_BYTE));
  EXPECT_EQ(top.effective_level(), DEBUG);
}

TEST(Logger, RecordsPropagateToAncestorHandlersWhichApplyTheirOwnLevels) {
  auto& top = get_logger("lgprop");
  auto& leaf = get_logger("lgprop.child");
  top.set_level(DEBUG);
  auto all = std::make_shared<MemoryHandler>();
  auto warnings = std::make_shared<MemoryHandler>();
  warnings->set_level(WARNING);
  top.add_handler(all);
  leaf.add_handler(warnings);
  // Messages use fmt-style placeholders, so "value {}" with 42 becomes "value 42".
  leaf.debug("value {}", 42);
  leaf.warning("careful");
  EXPECT_EQ(all->lines(), (std::vector<std::string>{"DEBUG:lgprop.child:value 42",
                                                    "WARNING:lgprop.child:careful"}));
  EXPECT_EQ(warnings->lines(), (std::vector<std::string>{"WARNING:lgprop.child:careful"}));
  // reset(top) detaches only top's handler. Afterwards "all" stays at two lines while the leaf's
  // own handler still gets the new warning.
  reset(top);
  leaf.warning("after reset");
  EXPECT_EQ(all->lines().size(), 2u);
  EXPECT_EQ(warnings->lines().size(), 2u);
}

TEST(Logger, DisabledLevelsDoNotFormat) {
  auto& logger = get_logger("lglazy");
  logger.set_level(INFO);
  auto handler = std::make_shared<MemoryHandler>();
  logger.add_handler(handler);
  int calls = 0;
  auto expensive = [&] {
    ++calls;
    return 1;
  };
  // The argument is still evaluated (calls becomes 1), but at INFO no record is made and no text
  // is formatted.
  logger.debug("{}", expensive());  // argument evaluated, no record made
  EXPECT_TRUE(handler->lines().empty());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(level_name(LEVEL_BYTE), "BYTE");
  // A level without a name is shown as "Level" followed by its number.
  EXPECT_EQ(level_name(7), "Level 7");
}

TEST(Logger, RecordKnowsWhereItWasLogged) {
  auto& logger = get_logger("lgwhere");
  logger.set_level(INFO);
  auto handler = std::make_shared<MemoryHandler>();
  logger.add_handler(handler);
  // The expected line is the next line, where info is called. log is called one line later, and
  // both record the caller's file and line.
  const unsigned line = __LINE__ + 1;
  logger.info("here");
  logger.log(INFO, "plain");
  ASSERT_EQ(handler->records().size(), 2u);
  EXPECT_EQ(handler->records()[0].line, line);
  EXPECT_EQ(handler->records()[1].line, line + 1);
  EXPECT_NE(handler->records()[1].file.find("logger_test.cpp"), std::string::npos);
  EXPECT_NE(handler->records()[0].file.find("logger_test.cpp"), std::string::npos);
  EXPECT_GT(handler->records()[0].line, 0u);
}

TEST(Logger, EmissionFromManyThreadsKeepsEveryLine) {
  auto& logger = get_logger("lgthreads");
  logger.set_level(INFO);
  auto handler = std::make_shared<MemoryHandler>();
  logger.add_handler(handler);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // All four threads log through the same child logger. 800 = 4 × 200 shows no line is lost
      // under concurrency.
      for (int i = 0; i < 200; ++i) get_logger("lgthreads.worker").info("{} {}", t, i);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(handler->lines().size(), 800u);
}

}  // namespace
}  // namespace revoziz::util::logging
