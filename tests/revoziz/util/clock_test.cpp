/*
 * Tests ManualClock, whose time moves only through its own sleeps and waits. It also tests
 * ScopedClock, which makes a given clock the one returned by clock() for a scope and restores the
 * previous one afterwards.
 */
#include "revoziz/util/clock.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace revoziz::util {
namespace {

TEST(ManualClock, SleepMovesTimeOnAtOnce) {
  ManualClock clock;
  clock.sleep(30.0);
  // A negative sleep leaves time unchanged: after sleeping 30 and then -1, now and slept are both
  // 30.
  clock.sleep(-1.0);
  EXPECT_DOUBLE_EQ(clock.now(), 30.0);
  EXPECT_DOUBLE_EQ(clock.slept(), 30.0);
}

TEST(ManualClock, WaitForSilentPeerEndsAtDeadlineAfterIdleLimit) {
  ManualClock clock(0.02);
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  // A predicate that never holds makes wait_for return false, with the manual time moved on to the
  // full 3600 s timeout.
  EXPECT_FALSE(clock.wait_for(cv, lock, 3600.0, [] { return false; }));
  EXPECT_DOUBLE_EQ(clock.now(), 3600.0);
}

TEST(ManualClock, SilentListeningWindowGivesUpSoonerThanAWaitForAReply) {
  ManualClock clock(30.0, 0.01);
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  const auto started = std::chrono::steady_clock::now();
  // listen_until with a predicate that never holds returns false at 0.05 manual seconds. The
  // steady_clock check bounds the real time the call took.
  EXPECT_FALSE(clock.listen_until(cv, lock, 0.05, [] { return false; }));
  EXPECT_DOUBLE_EQ(clock.now(), 0.05);
  // Far below the 30 s that a wait for a reply would allow a silent peer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A predicate that already holds makes listen_until return true.
  EXPECT_TRUE(clock.listen_until(cv, lock, 1.0, [] { return true; }));
}

TEST(ManualClock, WaitReturnsAsSoonAsConditionHolds) {
  ManualClock clock(30.0);
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  // The producer sets ready and notifies under the mutex. Since the predicate is checked under the
  // same lock, wait_for returns true whichever thread runs first, before manual time reaches 1.0.
  std::thread producer([&] {
    std::lock_guard guard(mutex);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(clock.wait_for(cv, lock, 1.0, [&] { return ready; }));
  }
  producer.join();
  EXPECT_LT(clock.now(), 1.0);
}

TEST(ScopedClock, InstallsAndRestores) {
  // clock() returns a shared pointer, so the comparisons are by identity of the installed clock.
  auto before = clock();
  {
    auto manual = std::make_shared<ManualClock>();
    ScopedClock scoped(manual);
    EXPECT_EQ(clock(), manual);
  }
  EXPECT_EQ(clock(), before);
}

}  // namespace
}  // namespace revoziz::util
