/*
 * Tests BaseCommunicator::communicate through a fake that records each step: it connects, lends
 * the session to the callable, returns what the callable returns and then disconnects. A
 * GotNoReply thrown while connecting comes out as a SessionStartError that carries it as its
 * cause, and no use or disconnect follows. CRCError and OSError thrown while connecting come out
 * unchanged. An error from the use still lets the disconnect run, and a GotBadReply thrown while
 * disconnecting becomes a SessionStopError that takes the place of both the use's result and its
 * error.
 */
#include "revoziz/comm/base_communicator.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace revoziz::comm {
namespace {

struct FakeSession : BaseSession {
  // A value the fake sets itself, so a test can check that the callable got the session _connect
  // made.
  int id = 7;
};

struct FakeOptions {
  std::function<void()> on_connect;
  std::function<void()> on_disconnect;
};

// Records the calls and fails where the options say.
class FakeCommunicator : public BaseCommunicator<FakeSession, FakeOptions> {
 public:
  std::vector<std::string> calls;
  // Kept at connect time because _disconnect only receives the session and still has to apply the
  // failure that the same options asked for.
  FakeOptions current;

 protected:
  std::unique_ptr<FakeSession> _connect(const FakeOptions& options) override {
    calls.push_back("connect");
    current = options;
    // The throw comes before any session exists, so communicate has nothing it could disconnect.
    if (options.on_connect) options.on_connect();
    return std::make_unique<FakeSession>();
  }
  void _disconnect(FakeSession&) override {
    calls.push_back("disconnect");
    if (current.on_disconnect) current.on_disconnect();
  }
};

template <class E>
std::function<void()> raise(const char* message) {
  // The lambda keeps only the pointer, which is safe here because every caller passes a string
  // literal.
  return [message] { throw E(message); };
}

TEST(BaseCommunicator, LendsTheSessionAndReturnsTheResultOfTheUse) {
  FakeCommunicator communicator;
  // The int returned by the lambda comes back as the result of communicate.
  const int id = communicator.communicate([&](FakeSession& s) {
    communicator.calls.push_back("use");
    return s.id;
  });
  EXPECT_EQ(id, 7);
  EXPECT_EQ(communicator.calls, (std::vector<std::string>{"connect", "use", "disconnect"}));
}

TEST(BaseCommunicator, CommunicationFailureWhileConnectingBecomesSessionStartError) {
  FakeCommunicator communicator;
  FakeOptions options;
  options.on_connect = raise<GotNoReply>("silent");
  bool used = false;
  try {
    communicator.communicate([&](FakeSession&) { used = true; }, options);
    FAIL() << "no error";
  } catch (const SessionStartError& e) {
    EXPECT_EQ(e.message(), "Failed to connect.");
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), GotNoReply);
  }
  EXPECT_FALSE(used);
  // The failed connect is the only call: neither the use nor a disconnect follows it.
  EXPECT_EQ(communicator.calls, std::vector<std::string>{"connect"});
}

TEST(BaseCommunicator, OtherErrorsWhileConnectingPassUnchanged) {
  FakeCommunicator communicator;
  FakeOptions options;
  options.on_connect = raise<CRCError>("crc");
  EXPECT_THROW(communicator.communicate([](FakeSession&) {}, options), CRCError);
  // The SessionContextError handler comes first, so reaching the OSError handler shows the error
  // was not wrapped into that type.
  options.on_connect = raise<builtin::OSError>("busy");
  try {
    communicator.communicate([](FakeSession&) {}, options);
    FAIL() << "no error";
  } catch (const SessionContextError&) {
    FAIL() << "wrapped";
  } catch (const builtin::OSError& e) {
    EXPECT_EQ(e.message(), "busy");
  }
}

TEST(BaseCommunicator, FailedUseStillDisconnectsAndItsErrorPasses) {
  FakeCommunicator communicator;
  // The GotNACK from the use passes unwrapped, and the disconnect still ran after it.
  EXPECT_THROW(communicator.communicate([](FakeSession&) { throw GotNACK("use"); }), GotNACK);
  EXPECT_EQ(communicator.calls, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST(BaseCommunicator, CommunicationFailureWhileDisconnectingReplacesTheUseError) {
  struct Case {
    const char* label;
    bool use_fails;
  };
  // Both cases must give the same SessionStopError, whether the use returned 1 or threw a
  // ValueError.
  for (const Case c : {Case{"use succeeds", false}, Case{"use fails", true}}) {
    FakeCommunicator communicator;
    FakeOptions options;
    options.on_disconnect = raise<GotBadReply>("garbled");
    try {
      communicator.communicate(
          [&](FakeSession&) {
            if (c.use_fails) throw builtin::ValueError("use");
            return 1;
          },
          options);
      ADD_FAILURE() << c.label << ": no error";
    } catch (const SessionStopError& e) {
      EXPECT_EQ(e.message(), "Failed to disconnect.") << c.label;
      EXPECT_THROW(std::rethrow_exception(e.cause()), GotBadReply) << c.label;
    }
  }
}

}  // namespace
}  // namespace revoziz::comm
