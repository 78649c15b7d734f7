/*
 * Checks the exception hierarchy by which handler catches each kind, plus retry rules, deprecation
 * warnings, message text and cause chains. Each table row throws one kind through a Thrower, and
 * caught_by tries one handler type against it. This shows the branches each kind belongs to, not
 * just its direct base.
 */
#include "revoziz/exceptions.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/util/logging/logger.hpp"

namespace revoziz {
namespace {

// Throws one kind; handlers below try to catch it.
using Thrower = std::function<void()>;
// Every kind used this way must be constructible from one message text.
template <typename E>
Thrower throws() {
  // The lambda captures nothing, so one Thrower can be called any number of times.
  return [] { throw E("boom."); };
}

// The inner catch only takes H; the outer catch(...) swallows any other kind so it reads as false.
// A thrower that throws nothing also gives false.
template <typename H>
bool caught_by(const Thrower& thrower) {
  try {
    try {
      thrower();
    } catch (const H&) {
      return true;
    }
  } catch (...) {
    return false;
  }
  return false;
}

// One flag per handler in test order; true means that handler must catch the kind.
struct Case {
  const char* name;
  Thrower thrower;
  bool std_exception, revoziz, value_error, invalid_format, invalid_file, communication,
      bad_reply;
};

// Lets gtest print the case by name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HandlerTable : public ::testing::TestWithParam<Case> {};

// A kind may sit in several branches; InvalidFileError, for example, is caught by
// InvalidFormatError as well.
TEST_P(HandlerTable, EachHandlerCatchesExactlyItsBranch) {
  const Case& c = GetParam();
  EXPECT_EQ(caught_by<std::exception>(c.thrower), c.std_exception);
  EXPECT_EQ(caught_by<RevozizException>(c.thrower), c.revoziz);
  EXPECT_EQ(caught_by<builtin::ValueError>(c.thrower), c.value_error);
  EXPECT_EQ(caught_by<InvalidFormatError>(c.thrower), c.invalid_format);
  EXPECT_EQ(caught_by<InvalidFileError>(c.thrower), c.invalid_file);
  EXPECT_EQ(caught_by<CommunicationError>(c.thrower), c.communication);
  EXPECT_EQ(caught_by<GotBadReply>(c.thrower), c.bad_reply);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, HandlerTable, ::testing::Values(
  //    kind                                                std    rvz    value  fmt    file   comm   bad
  Case{"ProductCodeError", throws<ProductCodeError>(),      true,  true,  true,  true,  false, false, false},
  Case{"ProjectVersionCodeError", throws<ProjectVersionCodeError>(), true, true, true, true, false, false, false},
  Case{"ValueError", throws<builtin::ValueError>(),         true,  false, true,  false, false, false, false},
  Case{"InvalidFileError", throws<InvalidFileError>(),      true,  true,  false, true,  true,  false, false},
  Case{"InvalidFormatVersionError", throws<InvalidFormatVersionError>(), true, true, false, true, false, false, false},
  Case{"CRCError", throws<CRCError>(),                      true,  true,  false, false, false, false, false},
  Case{"GotZeroLengthReply", throws<GotZeroLengthReply>(),  true,  true,  false, false, false, true,  true},
  Case{"GotNoReply", throws<GotNoReply>(),                  true,  true,  false, false, false, true,  false},
  Case{"GotNOK", throws<GotNOK>(),                          true,  true,  false, false, false, true,  false},
  Case{"GotFail", throws<GotFail>(),                        true,  true,  false, false, false, true,  false},
  Case{"GotNACK", throws<GotNACK>(),                        true,  true,  false, false, false, true,  false},
  Case{"PortError", throws<PortError>(),                    true,  true,  false, false, false, true,  false},
  Case{"BlockingIOError", throws<builtin::BlockingIOError>(), true, false, false, false, false, false, false},
  Case{"SessionStartError", throws<SessionStartError>(),    true,  true,  false, false, false, true,  false},
  Case{"SessionStopError", throws<SessionStopError>(),      true,  true,  false, false, false, true,  false},
  Case{"DataReferenceError", throws<DataReferenceError>(),  true,  true,  false, false, false, false, false},
  Case{"DeviceReboot", [] { throw DeviceReboot(nullptr); }, true,  true,  false, false, false, false, false},
  Case{"Hestbus4QueryResponse", [] { throw Hestbus4QueryResponse(3); }, true, true, false, false, false, false, false},
  Case{"FileNotFoundError", throws<FileNotFoundError>(),    true,  true,  false, false, false, false, false}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Errors, CorruptFrameIsACrcErrorThatTheBusRetries) {
  // CorruptFrameError is a CRCError, not a CommunicationError, and a plain CRCError is not caught
  // as CorruptFrameError.
  EXPECT_TRUE(caught_by<CRCError>(throws<CorruptFrameError>()));
  EXPECT_FALSE(caught_by<CommunicationError>(throws<CorruptFrameError>()));
  EXPECT_TRUE(is_retryable(CorruptFrameError("Corrupt reply.")));
  EXPECT_FALSE(caught_by<CorruptFrameError>(throws<CRCError>()));
}

// BlockingIOError is an OSError and an Error, though per the table not a RevozizException.
TEST(Errors, BusyPortIsThePlatformsWouldBlockError) {
  EXPECT_TRUE(caught_by<builtin::OSError>(throws<builtin::BlockingIOError>()));
  EXPECT_TRUE(caught_by<Error>(throws<builtin::BlockingIOError>()));
}

// FileNotFoundError is caught both as a RevozizException and as builtin::FileNotFoundError.
TEST(Errors, DeprecatedFileNotFoundIsAlsoTheRuntimeKind) {
  EXPECT_TRUE(caught_by<builtin::FileNotFoundError>(throws<FileNotFoundError>()));
  EXPECT_TRUE(caught_by<builtin::OSError>(throws<FileNotFoundError>()));
}

// The handler is removed before counting, so only the two constructions are logged, in the order
// they were built.
TEST(Errors, DeprecatedKindsWarnWhenConstructed) {
  auto handler = std::make_shared<util::logging::MemoryHandler>();
  auto& logger = util::logging::get_logger("revoziz.exceptions");
  logger.add_handler(handler);
  CPUError error("x.");
  FileNotFoundError missing("y.");
  logger.remove_handler(handler);
  ASSERT_EQ(handler->lines().size(), 2u);
  EXPECT_NE(handler->lines()[0].find("CPUError is deprecated without replacement."),
            std::string::npos);
  // FileNotFoundError's warning names builtin::FileNotFoundError.
  EXPECT_NE(handler->lines()[1].find("builtin::FileNotFoundError"), std::string::npos);
}

// A DeviceReboot built from nullptr gives an empty what() and a null last_response.
TEST(Errors, TextIsTheMessageAndEmptyWithoutOne) {
  EXPECT_STREQ(GotNoReply("No reply.").what(), "No reply.");
  DeviceReboot reboot(nullptr);
  EXPECT_STREQ(reboot.what(), "");
  EXPECT_EQ(reboot.last_response(), nullptr);
  // main_mcu returns the number given first to the constructor.
  EXPECT_EQ(Hestbus4QueryResponse(17, "HB4.").main_mcu(), 17);
}

// The cause is taken with std::current_exception inside the catch, while the inner exception is
// still the one being handled.
TEST(Errors, SessionErrorsCarryTheirCause) {
  try {
    try {
      throw GotNoReply("Device did not answer.");
    } catch (const CommunicationError&) {
      throw SessionStartError("Failed to connect.", std::current_exception());
    }
  } catch (const SessionStartError& e) {
    // Messages are joined with newlines, the outer one first.
    EXPECT_EQ(describe_with_causes(e), "Failed to connect.\nDevice did not answer.");
    EXPECT_THROW(std::rethrow_exception(e.cause()), GotNoReply);
  }
}

// A GotNOK or GotFail reply is an answer from the device, so it is not retried.
TEST(Errors, OnlyNoReplyBadReplyAndCrcAreRetryable) {
  EXPECT_TRUE(is_retryable(GotNoReply()));
  EXPECT_TRUE(is_retryable(GotZeroLengthReply()));
  EXPECT_TRUE(is_retryable(CRCError()));
  EXPECT_FALSE(is_retryable(GotNOK()));
  EXPECT_FALSE(is_retryable(GotFail()));
  EXPECT_FALSE(is_retryable(DeviceReboot(nullptr)));
}

}  // namespace
}  // namespace revoziz
