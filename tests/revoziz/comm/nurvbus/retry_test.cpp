/*
 * Tests retry_loop under a manual clock that the fixture installs for each test, so sleeps and
 * deadlines move only simulated time. Each test passes a callable that counts its calls and then
 * throws or returns, along with an attempt limit, an optional deadline in seconds and an optional
 * pause callback. The test then checks how many attempts ran, which exception came out and which
 * lines were logged. The fixture's pause callback counts retries and sleeps 0.15 s, so the pauses
 * show up both in the retry count and on the clock.
 */
#include "revoziz/comm/nurvbus/retry.hpp"

#include <gtest/gtest.h>

#include "revoziz/comm/test_support.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/clock.hpp"

namespace revoziz::comm::nurvbus {
namespace {

using revoziz::testing::LogCapture;
using util::logging::DEBUG;
using util::logging::INFO;

class RetryLoop : public ::testing::Test {
 protected:
  std::shared_ptr<util::ManualClock> clock_ = std::make_shared<util::ManualClock>();
  // Members initialise in declaration order, so clock_ exists before this guard installs it as the
  // clock that retry_loop reads.
  util::ScopedClock scoped_{clock_};
  LogCapture log_{"revoziz.comm.nurvbus.retry", DEBUG};
  int retries_ = 0;
  // Runs between attempts, never after the last one: three attempts give two retries, and one
  // attempt gives none.
  std::function<void()> on_retry_ = [this] {
    ++retries_;
    clock_->sleep(0.15);
  };
};

// One plain function per exception type, so the case table below can store the raisers as ordinary
// function pointers.
template <class Error>
void raise(const char* text) {
  throw Error(text);
}

TEST_F(RetryLoop, RetriesOnlyNoReplyBadReplyAndCrcFailures) {
  struct Case {
    const char* name;
    void (*raise)(const char*);
    int calls;
  };
  // Each error's text is its case name, so the catch can check that the callable's own exception
  // is the one that came out. The four reply and CRC failures use all 3 attempts; every other
  // error ends the loop after the first.
  const Case cases[] = {
      {"no reply", raise<GotNoReply>, 3},
      {"bad reply", raise<GotBadReply>, 3},
      {"zero length", raise<GotZeroLengthReply>, 3},
      {"crc", raise<CRCError>, 3},
      {"nok", raise<GotNOK>, 1},
      {"fail", raise<GotFail>, 1},
      {"port", raise<PortError>, 1},
      {"value", raise<builtin::ValueError>, 1},
  };
  for (const auto& c : cases) {
    int calls = 0;
    retries_ = 0;
    try {
      retry_loop([&](int) { ++calls; c.raise(c.name); }, 3, std::nullopt, on_retry_);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.name);
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    // The pause count is always one less than the attempt count: 3 attempts give 2 pauses, and 1
    // attempt gives 0.
    EXPECT_EQ(retries_, c.calls - 1) << c.name;
  }
}

TEST_F(RetryLoop, SignalsPassThroughAtOnce) {
  int calls = 0;
  // Even with a limit of 10, each of these two exceptions leaves after its first call, so the
  // total is 2.
  EXPECT_THROW(retry_loop([&](int) { ++calls; throw Hestbus4QueryResponse(1); }, 10), Hestbus4QueryResponse);
  EXPECT_THROW(retry_loop([&](int) { ++calls; throw DeviceReboot(nullptr); }, 10), DeviceReboot);
  EXPECT_EQ(calls, 2);
}

TEST_F(RetryLoop, ThirdCrcErrorEndsThreeAttemptsWithTwoPauses) {
  int calls = 0;
  try {
    retry_loop(
        [&](int n) {
          ++calls;
          // The attempt number given to the callable starts at 1 and rises by one on each attempt.
          EXPECT_EQ(n, calls);
          throw CRCError("Corrupt reply " + std::to_string(n) + ".");
        },
        3, std::nullopt, on_retry_);
    FAIL();
  } catch (const CRCError& e) {
    // The exception that escapes is the last attempt's, not the first.
    EXPECT_STREQ(e.what(), "Corrupt reply 3.");
  }
  EXPECT_EQ(retries_, 2);
  EXPECT_TRUE(log_.has(DEBUG, "Reached limit on number of attempts (3/3)."));
  EXPECT_TRUE(log_.has(DEBUG, "Non-fatal exception: Corrupt reply 1."));
  EXPECT_TRUE(log_.has(DEBUG, "Starting Nurvbus communication attempt 3."));
}

TEST_F(RetryLoop, PassedDeadlineStopsAfterOneAttempt) {
  int calls = 0;
  EXPECT_THROW(retry_loop(
                   [&](int) {
                     ++calls;
                     // The attempt pushes the clock 0.5 s past a 0.25 s deadline, so no second
                     // attempt follows despite the limit of 10.
                     clock_->advance(0.5);
                     throw GotNoReply("silent");
                   },
                   10, 0.25, on_retry_),
               GotNoReply);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log_.has(INFO, "Reached time limit (0.25 s) on attempt 1."));
}

TEST_F(RetryLoop, AtLeastOneAttemptEvenWithoutTime) {
  // A zero or negative deadline still allows exactly one attempt: a success returns the callable's
  // value (here 1), and a failure rethrows at once.
  for (double timeout : {0.0, -1.0}) {
    int calls = 0;
    EXPECT_EQ(retry_loop([&](int) { return ++calls; }, 3, timeout), 1);
    EXPECT_THROW(retry_loop([&](int) { ++calls; throw GotNoReply("x"); }, 3, timeout), GotNoReply);
    EXPECT_EQ(calls, 2);
  }
}

TEST_F(RetryLoop, UnlimitedAttemptsUntilTheDeadlineThenSuccessIsLogged) {
  // A level-1 style loop: pause of 0.25 s, 5 s deadline, no attempt limit.
  int calls = 0;
  std::function<void()> pause = [this] { clock_->sleep(0.25); };
  EXPECT_THROW(retry_loop([&](int) { ++calls; throw GotBadReply("b"); }, std::nullopt, 5.0, pause),
               GotBadReply);
  // The attempt that starts exactly at the 5.0 s deadline still runs, which gives 20 pauses of
  // 0.25 s and 21 attempts.
  EXPECT_EQ(calls, 21);  // attempts at 0, 0.25, ... 5.0 s
  EXPECT_TRUE(log_.has(INFO, "Reached time limit (5.0 s) on attempt 21."));

  log_.clear();
  const auto got = retry_loop(
      [&](int n) {
        if (n < 3) throw GotNoReply("n");
        return std::string("ok");
      },
      std::nullopt, 5.0, pause);
  EXPECT_EQ(got, "ok");
  // Attempts 1 and 2 fail and attempt 3 succeeds, after two pauses of 0.25 s, which makes 0.50 s.
  EXPECT_TRUE(log_.has(DEBUG, "Succeeded after 0.50 s in 3 attempts."));
}

}  // namespace
}  // namespace revoziz::comm::nurvbus
