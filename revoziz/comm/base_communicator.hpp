// The scoped use of a protocol session, shared by the bus and the TI ROM bootloader: open a
// session, lend it to the caller for one use, and always end it, also when the use fails.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "revoziz/exceptions.hpp"

namespace revoziz::comm {

// Marker base of every protocol session.
class BaseSession {
 public:
  virtual ~BaseSession() = default;

 protected:
  BaseSession() = default;
};

// `SessionT` is the protocol's session, `OptionsT` the per-call connection options.
template <class SessionT, class OptionsT>
class BaseCommunicator {
 public:
  using Session = SessionT;
  using Options = OptionsT;

  virtual ~BaseCommunicator() = default;

  // Opens a session, calls `use(session)` and returns its result, then ends the session.
  // A communication failure or a busy port (builtin::BlockingIOError) while opening becomes
  // SessionStartError "Failed to connect.", a communication failure while closing
  // SessionStopError "Failed to disconnect." (which replaces any error of the use); both keep
  // the failure as their cause. Other errors pass unchanged.
  template <class Use>
  decltype(auto) communicate(Use&& use, const OptionsT& options = OptionsT{}) {
    using Result = std::invoke_result_t<Use&, SessionT&>;
    std::unique_ptr<SessionT> session;
    try {
      session = _connect(options);
    } catch (const CommunicationError&) {
      throw SessionStartError("Failed to connect.", std::current_exception());
    } catch (const builtin::BlockingIOError&) {
      throw SessionStartError("Failed to connect.", std::current_exception());
    }
    std::exception_ptr use_error;
    if constexpr (std::is_void_v<Result>) {
      try {
        use(*session);
      } catch (...) {
        use_error = std::current_exception();  // raised again after the session ends
      }
      end(*session);
      if (use_error) std::rethrow_exception(use_error);
    } else {
      std::optional<Result> result;
      try {
        result.emplace(use(*session));
      } catch (...) {
        use_error = std::current_exception();  // raised again after the session ends
      }
      end(*session);
      if (use_error) std::rethrow_exception(use_error);
      return Result(std::move(*result));
    }
  }

 protected:
  // Opens and returns a session; on failure nothing stays open.
  virtual std::unique_ptr<SessionT> _connect(const OptionsT& options) = 0;
  // Device clean-up, then closing the port.
  virtual void _disconnect(SessionT& session) = 0;

 private:
  void end(SessionT& session) {
    try {
      _disconnect(session);
    } catch (const CommunicationError&) {
      throw SessionStopError("Failed to disconnect.", std::current_exception());
    }
  }
};

}  // namespace revoziz::comm
