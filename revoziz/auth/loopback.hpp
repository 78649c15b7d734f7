// The redirect target of a browser sign-in: a small HTTP listener on 127.0.0.1 that waits for
// the identity provider's answer.
//
// Only a GET of "/" whose `state` matches ends the wait; anything else (a favicon, a POST, a
// wrong or missing state, a preconnect that never speaks) is answered or dropped and the wait
// goes on. Every page is fixed text that reflects nothing of the request. A request head is
// bounded in size, a connection in time, the number of open connections in count, and the wait
// itself by a time-out (through the injectable clock) and a cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace revoziz::auth {

// A flag that stays set once set; waits that watch it end when it is set. Shutting down sets it
// so that a user who closed the browser tab does not hold the work thread.
class CancelFlag {
 public:
  void cancel();
  bool cancelled() const noexcept { return cancelled_.load(); }

  // `notify` is called once when the flag is set (at once when it already is).
  std::size_t subscribe(std::function<void()> notify);
  void unsubscribe(std::size_t id);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::size_t next_ = 0;
  std::map<std::size_t, std::function<void()>> notify_;
};

struct LoopbackLimits {
  std::size_t max_request_head = 8192;
  std::chrono::milliseconds connection_time{5000};
  // Open connections at once; one more makes room by closing the oldest that has sent nothing
  // (else the oldest), so a browser's spare connections never lock its answer out.
  std::size_t max_connections = 8;
};

// What the provider sent: a code, or an error code (RFC 6749 section 4.1.2.1).
struct LoopbackAnswer {
  std::string code;
  std::string error;
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses and starts serving; builtin::OSError when it
  // cannot.
  LoopbackListener(std::string expected_state, LoopbackLimits limits = {});
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:PORT/", exactly as the authorization request names it.
  std::string redirect_uri() const;

  // The first valid answer; none when `timeout_seconds` pass on the clock first or `cancel` is
  // set. The listener stops taking connections once it has an answer.
  std::optional<LoopbackAnswer> wait(double timeout_seconds, CancelFlag* cancel = nullptr);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<LoopbackAnswer> answer;
  };

  void serve();

  std::string state_;
  LoopbackLimits limits_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

// The parts of a request head that decide its answer; exposed for the fuzz target.
struct LoopbackRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;  // percent-decoded
};
// None when the head is no HTTP request line, or a query name comes twice (which of two states
// or codes would count is nobody's guess).
std::optional<LoopbackRequest> parse_loopback_request(std::string_view head);

}  // namespace revoziz::auth
