/*
 * Holds the out-of-line parts of the error hierarchy: joining a chain of causes into one text, the
 * constructors of the deprecated kinds, each of which logs a warning, and the test for failures
 * the bus retries.
 */
#include "revoziz/exceptions.hpp"

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz {

namespace {

// Kind and advice are joined directly, so each advice string carries its own leading "; " or
// space.
void warn_deprecated(std::string_view kind, std::string_view advice) {
  util::logging::module_logger("revoziz.exceptions").warning("{} is deprecated{}", kind, advice);
}

}  // namespace

// Each cause is rethrown to learn its type. An Error may carry a further cause, so the walk goes
// on; any other std::exception has none, so the walk stops after its message.
std::string describe_with_causes(const std::exception& e) {
  std::string text = e.what();
  const auto* error = dynamic_cast<const Error*>(&e);
  std::exception_ptr cause = error ? error->cause() : nullptr;
  while (cause) {
    try {
      std::rethrow_exception(cause);
    } catch (const Error& inner) {
      text += "\n";
      text += inner.what();
      cause = inner.cause();
    } catch (const std::exception& inner) {
      text += "\n";
      text += inner.what();
      cause = nullptr;
    }
  }
  return text;
}

// The base constructors run first and each calls init with an empty message. Error is a virtual
// base, so there is only one message, and this init, running last, sets it. A warning is logged on
// every construction.
FileNotFoundError::FileNotFoundError(std::string message, std::exception_ptr cause) {
  init(std::move(message), std::move(cause));
  warn_deprecated("FileNotFoundError", "; use builtin::FileNotFoundError instead.");
}

CPUError::CPUError(std::string message, std::exception_ptr cause) {
  init(std::move(message), std::move(cause));
  warn_deprecated("CPUError", " without replacement.");
}

NoCompatibleSWError::NoCompatibleSWError(std::string message, std::exception_ptr cause) {
  init(std::move(message), std::move(cause));
  warn_deprecated("NoCompatibleSWError", " without replacement.");
}

NewerFlashingVersionRequiredError::NewerFlashingVersionRequiredError(std::string message,
                                                                     std::exception_ptr cause) {
  init(std::move(message), std::move(cause));
  warn_deprecated("NewerFlashingVersionRequiredError", " without replacement.");
}

// dynamic_cast also matches subclasses, so GotZeroLengthReply and CorruptFrameError count as
// retryable.
bool is_retryable(const std::exception& e) noexcept {
  return dynamic_cast<const GotNoReply*>(&e) || dynamic_cast<const GotBadReply*>(&e) ||
         dynamic_cast<const CRCError*>(&e);
}

}  // namespace revoziz
