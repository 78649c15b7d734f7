// The library's one error hierarchy, and the runtime's own error kinds beside it.
//
// Every kind derives virtually from `Error`, which derives virtually from std::exception, so a
// kind with two bases (ProductCodeError is an InvalidFormatError and a ValueError) still has a
// single std::exception and is caught by one `catch (const std::exception&)`.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace revoziz::gen::nurvbus3c {
class BaseNurvbusResponse;
}

namespace revoziz {

// Message and cause shared by every error kind.
class Error : public virtual std::exception {
 public:
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // The error this one was raised from, if any (a chained cause).
  const std::exception_ptr& cause() const noexcept { return cause_; }

 protected:
  Error() = default;
  void init(std::string message, std::exception_ptr cause) {
    message_ = std::move(message);
    cause_ = std::move(cause);
  }

 private:
  std::string message_;
  std::exception_ptr cause_;
};

// The message of an exception, and of every cause below it, one per line.
std::string describe_with_causes(const std::exception& e);

#define REVOZIZ_ERROR_KIND(Name, ...)                                                   \
  class Name : __VA_ARGS__ {                                                            \
   public:                                                                              \
    explicit Name(std::string message = {}, std::exception_ptr cause = nullptr) {       \
      init(std::move(message), std::move(cause));                                       \
    }                                                                                   \
  }

// Runtime error kinds, raised and caught beside the library's hierarchy.
namespace builtin {
REVOZIZ_ERROR_KIND(ValueError, public virtual Error);
REVOZIZ_ERROR_KIND(TypeError, public virtual Error);
REVOZIZ_ERROR_KIND(NotImplementedError, public virtual Error);
REVOZIZ_ERROR_KIND(LookupError, public virtual Error);
REVOZIZ_ERROR_KIND(KeyError, public LookupError);
REVOZIZ_ERROR_KIND(IndexError, public LookupError);
REVOZIZ_ERROR_KIND(OSError, public virtual Error);
REVOZIZ_ERROR_KIND(PermissionError, public OSError);
REVOZIZ_ERROR_KIND(ConnectionError, public OSError);
REVOZIZ_ERROR_KIND(FileNotFoundError, public OSError);
// The platform's would-block error: a serial port whose lock another process holds is busy.
REVOZIZ_ERROR_KIND(BlockingIOError, public OSError);
}  // namespace builtin

REVOZIZ_ERROR_KIND(RevozizException, public virtual Error);

REVOZIZ_ERROR_KIND(CRCError, public RevozizException);
// A bus frame whose checksum does not match its bytes: line noise, retried by the bus, and once
// the retries are spent a bad reply rather than a fault of written data. Still a CRCError, so
// every caller that retries or gives up on CRC errors treats it as before.
REVOZIZ_ERROR_KIND(CorruptFrameError, public CRCError);

REVOZIZ_ERROR_KIND(InvalidFormatError, public RevozizException);
REVOZIZ_ERROR_KIND(InvalidFileError, public InvalidFormatError);
REVOZIZ_ERROR_KIND(InvalidFormatVersionError, public InvalidFormatError);
REVOZIZ_ERROR_KIND(ProductCodeError, public InvalidFormatError, public builtin::ValueError);
REVOZIZ_ERROR_KIND(ProjectVersionCodeError, public InvalidFormatError, public builtin::ValueError);

REVOZIZ_ERROR_KIND(TypeNotIdentified, public RevozizException);
REVOZIZ_ERROR_KIND(UnitNotIdentified, public RevozizException);

REVOZIZ_ERROR_KIND(CommunicationError, public RevozizException);
REVOZIZ_ERROR_KIND(SessionContextError, public CommunicationError);
REVOZIZ_ERROR_KIND(SessionStartError, public SessionContextError);
REVOZIZ_ERROR_KIND(SessionStopError, public SessionContextError);
REVOZIZ_ERROR_KIND(PortError, public CommunicationError);
REVOZIZ_ERROR_KIND(GotNOK, public CommunicationError);
REVOZIZ_ERROR_KIND(GotFail, public CommunicationError);
REVOZIZ_ERROR_KIND(GotNACK, public CommunicationError);
REVOZIZ_ERROR_KIND(GotNoReply, public CommunicationError);
REVOZIZ_ERROR_KIND(GotBadReply, public CommunicationError);
REVOZIZ_ERROR_KIND(GotZeroLengthReply, public GotBadReply);
REVOZIZ_ERROR_KIND(FailedCommandResponseError, public CommunicationError);
REVOZIZ_ERROR_KIND(JLinkError, public CommunicationError);

REVOZIZ_ERROR_KIND(DataIntegrityError, public RevozizException);
REVOZIZ_ERROR_KIND(DataInputError, public DataIntegrityError);
REVOZIZ_ERROR_KIND(DataReferenceError, public DataInputError);
REVOZIZ_ERROR_KIND(DataTypeError, public DataInputError);

REVOZIZ_ERROR_KIND(IncomparableError, public RevozizException);
REVOZIZ_ERROR_KIND(MissingModuleError, public RevozizException);
REVOZIZ_ERROR_KIND(SHA1Error, public RevozizException);
REVOZIZ_ERROR_KIND(ErrorReported, public RevozizException);
REVOZIZ_ERROR_KIND(NetworkError, public RevozizException);
REVOZIZ_ERROR_KIND(UnauthorizedError, public RevozizException);
REVOZIZ_ERROR_KIND(InvalidCredentialsError, public RevozizException);
REVOZIZ_ERROR_KIND(CorruptUserHashError, public RevozizException);
REVOZIZ_ERROR_KIND(RenewalIsNeededError, public RevozizException);
REVOZIZ_ERROR_KIND(MatchError, public RevozizException);

#undef REVOZIZ_ERROR_KIND

// Signal inside the first-contact handshake: the device speaks bus generation 4.
class Hestbus4QueryResponse : public RevozizException {
 public:
  explicit Hestbus4QueryResponse(int main_mcu, std::string message = {},
                                 std::exception_ptr cause = nullptr)
      : main_mcu_(main_mcu) {
    init(std::move(message), std::move(cause));
  }
  int main_mcu() const noexcept { return main_mcu_; }

 private:
  int main_mcu_;
};

// Signal: the device announced that it is rebooting.
class DeviceReboot : public RevozizException {
 public:
  using Response = std::shared_ptr<const gen::nurvbus3c::BaseNurvbusResponse>;

  explicit DeviceReboot(Response last_response, std::string message = {},
                        std::exception_ptr cause = nullptr)
      : last_response_(std::move(last_response)) {
    init(std::move(message), std::move(cause));
  }
  // The last reply before the device went away; null when it announced the reboot without one.
  const Response& last_response() const noexcept { return last_response_; }

 private:
  Response last_response_;
};

// Kinds kept for callers of older releases; constructing one logs a deprecation warning.
class FileNotFoundError : public RevozizException, public builtin::FileNotFoundError {
 public:
  explicit FileNotFoundError(std::string message = {}, std::exception_ptr cause = nullptr);
};
class CPUError : public RevozizException {
 public:
  explicit CPUError(std::string message = {}, std::exception_ptr cause = nullptr);
};
class NoCompatibleSWError : public RevozizException {
 public:
  explicit NoCompatibleSWError(std::string message = {}, std::exception_ptr cause = nullptr);
};
class NewerFlashingVersionRequiredError : public RevozizException {
 public:
  explicit NewerFlashingVersionRequiredError(std::string message = {},
                                             std::exception_ptr cause = nullptr);
};

// True for the failures that the bus retries: no reply, bad reply (zero-length included), CRC.
bool is_retryable(const std::exception& e) noexcept;

}  // namespace revoziz
