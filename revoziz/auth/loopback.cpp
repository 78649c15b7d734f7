/*
 * Runs the sign-in redirect listener. The constructor binds a loopback socket and starts serve on
 * its own thread. serve polls the listening socket and the client sockets, collects each request
 * head and answers it with a fixed page. Once a head passes the state and code checks, serve
 * stores the answer in the Shared block and stops. wait blocks on that block's condition variable
 * until the answer, the time-out or a CancelFlag ends it. CancelFlag keeps its callbacks in a map
 * keyed by subscription number.
 */
#include "revoziz/auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/clock.hpp"

namespace revoziz::auth {

namespace {

// How often the serving thread looks at its stop flag and the connections' deadlines.
constexpr int POLL_MS = 50;

constexpr std::string_view PAGE_DONE = "Sign-in finished. You can close this tab.\n";
constexpr std::string_view PAGE_OTHER = "This address only takes the answer of a sign-in.\n";

// Returns -1 for a non-hex character so percent_decode can reject the escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space and "%XY" a byte, so "a%2Fb+c" becomes "a/b c"; a "%" without two
// hex digits after it makes the whole text invalid.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // For a trailing "%4", i + 2 reaches the size, so decoding fails instead of reading past the
      // text.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Writes a whole HTTP/1.1 response with Connection: close. MSG_NOSIGNAL keeps a peer that already
// hung up from raising SIGPIPE, and MSG_DONTWAIT keeps the serving thread from blocking.
void send_page(int fd, int status, std::string_view reason, std::string_view page) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(page.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += page;
  // A few hundred bytes fit the socket's buffer; a peer that reads nothing loses the page.
  (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// One accepted client socket: `head` gathers received bytes until the blank line that ends the
// request head, and `deadline` is when the socket is closed if that line never comes.
struct Connection {
  int fd = -1;
  std::string head;
  std::chrono::steady_clock::time_point deadline;
  // Closed at the end of this round to make room for a newer connection.
  bool evicted = false;
};

}  // namespace

void CancelFlag::cancel() {
  // The flag is set before the callbacks are taken, so a subscribe that gets the lock afterwards
  // sees it set and runs its callback itself.
  cancelled_.store(true);
  std::map<std::size_t, std::function<void()>> notify;
  {
    std::lock_guard lock(mutex_);
    // The callbacks are swapped out under the lock and called outside it, so each runs once and
    // may call unsubscribe or take other locks without deadlock.
    notify.swap(notify_);
  }
  for (auto& [id, f] : notify) f();
}

std::size_t CancelFlag::subscribe(std::function<void()> notify) {
  {
    std::lock_guard lock(mutex_);
    // Checking the flag under the same lock as cancel's swap puts every callback either in the map
    // when cancel empties it or runs it here, so none is lost.
    if (!cancelled_.load()) {
      notify_.emplace(next_, std::move(notify));
      return next_++;
    }
  }
  // When the flag is already set, the callback runs at once on the caller's thread and is never
  // stored.
  notify();
  return static_cast<std::size_t>(-1);
}

void CancelFlag::unsubscribe(std::size_t id) {
  std::lock_guard lock(mutex_);
  notify_.erase(id);
}

// Example: "GET /?code=a%2Fb&state=x HTTP/1.1" gives method "GET", path "/" and the query {code:
// "a/b", state: "x"}.
std::optional<LoopbackRequest> parse_loopback_request(std::string_view head) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  // A leading space (sp1 == 0) would leave an empty method, so it is rejected.
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return std::nullopt;
  LoopbackRequest r;
  r.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return r;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" or a trailing "&" are skipped; a name without "=" gets an empty value.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const auto name = percent_decode(pair.substr(0, eq));
    const auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    // A repeated name fails the whole request rather than picking one of its values.
    if (!r.query.emplace(*name, *value).second) return std::nullopt;
  }
  return r;
}

LoopbackListener::LoopbackListener(std::string expected_state, LoopbackLimits limits)
    : state_(std::move(expected_state)), limits_(limits) {
  // Non-blocking, so accept4 in serve never stalls the poll loop; close-on-exec keeps the socket
  // out of child processes.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw builtin::OSError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then reads which one it chose.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // errno is saved first because close_fd could overwrite it.
    const int e = errno;
    close_fd(listen_fd_);
    throw builtin::OSError(std::string("The sign-in listener cannot start: ") + std::strerror(e));
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, after the socket and port_ are set, since serve reads them.
  thread_ = std::thread([this] { serve(); });
}

LoopbackListener::~LoopbackListener() {
  // serve checks stop_ on every poll round, so join waits about one POLL_MS round; close_fd then
  // skips the -1 that serve leaves behind.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  close_fd(listen_fd_);
}

std::string LoopbackListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::optional<LoopbackAnswer> LoopbackListener::wait(double timeout_seconds, CancelFlag* cancel) {
  // The callback holds its own reference to Shared, so a cancel that fires after the listener is
  // gone still finds a live mutex and condition variable.
  const std::shared_ptr<Shared> shared = shared_;
  std::size_t subscription = 0;
  if (cancel != nullptr) {
    subscription = cancel->subscribe([shared] {
      // Taking the mutex before notifying keeps the wake-up from landing between the waiter's
      // predicate check and its sleep.
      std::lock_guard lock(shared->mutex);
      shared->cv.notify_all();
    });
  }
  const auto clock = util::clock();
  std::unique_lock lock(shared->mutex);
  clock->wait_for(shared->cv, lock, timeout_seconds, [&] {
    return shared->answer.has_value() || (cancel != nullptr && cancel->cancelled());
  });
  // The answer is copied under the lock; an answer that arrived together with a cancel is still
  // returned.
  std::optional<LoopbackAnswer> answer = shared->answer;
  lock.unlock();
  if (cancel != nullptr) cancel->unsubscribe(subscription);
  return answer;
}

void LoopbackListener::serve() {
  std::vector<Connection> connections;
  bool done = false;
  while (!stop_.load() && !done) {
    std::vector<pollfd> fds;
    // The descriptor list is rebuilt every round: slot 0 is the listening socket and slot i + 1 is
    // connections[i].
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), POLL_MS);
    const auto now = std::chrono::steady_clock::now();
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // Example: with 8 open, the oldest connection that has sent nothing is marked. The new one
        // still joins, so the round holds 9 until the marked one closes at its end.
        if (connections.size() >= limits_.max_connections) {
          // A browser keeps spare connections open that never speak; the newest one may carry
          // the answer, so the oldest silent connection (else the oldest of all) makes room.
          auto victim = std::find_if(connections.begin(), connections.end(), [](const Connection& c) { return c.head.empty(); });
          if (victim == connections.end()) victim = connections.begin();
          victim->evicted = true;
        }
        // The new connection has no slot in this round's fds, so the index check below skips it
        // until the next poll.
        connections.push_back({fd, {}, now + limits_.connection_time});
      }
    }
    std::vector<Connection> kept;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      bool finished = c.evicted;
      // After an answer (done), the remaining connections are not read, only closed.
      if (!done && !finished && i + 1 < fds.size() && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[2048];
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          // recv returning 0 means the peer closed. EAGAIN or EINTR leave the connection for a
          // later round, and any other error closes it.
          finished = got == 0 || (errno != EAGAIN && errno != EINTR);
        } else {
          c.head.append(buffer, static_cast<std::size_t>(got));
          const std::size_t end = c.head.find("\r\n\r\n");
          // Measures the head up to its blank line, or everything received while none has come.
          // With 8192 allowed, 8193 bytes without a blank line already get a 431.
          if ((end == std::string::npos ? c.head.size() : end) > limits_.max_request_head) {
            send_page(c.fd, 431, "Request Header Fields Too Large", PAGE_OTHER);
            finished = true;
          } else if (end != std::string::npos) {
            finished = true;
            const auto request = parse_loopback_request(std::string_view(c.head).substr(0, end));
            if (!request) {
              send_page(c.fd, 400, "Bad Request", PAGE_OTHER);
            } else if (request->method != "GET") {
              send_page(c.fd, 405, "Method Not Allowed", PAGE_OTHER);
            } else if (request->path != "/") {
              send_page(c.fd, 404, "Not Found", PAGE_OTHER);
            } else {
              const auto state = request->query.find("state");
              const auto code = request->query.find("code");
              const auto error = request->query.find("error");
              const bool has_code = code != request->query.end() && !code->second.empty();
              const bool has_error = error != request->query.end() && !error->second.empty();
              // Exactly one of a non-empty code and a non-empty error must be present; both,
              // neither, or a missing or different state make a bad request.
              if (state == request->query.end() || state->second != state_ || has_code == has_error) {
                send_page(c.fd, 400, "Bad Request", PAGE_OTHER);
              } else {
                send_page(c.fd, 200, "OK", PAGE_DONE);
                std::lock_guard lock(shared_->mutex);
                shared_->answer = LoopbackAnswer{has_code ? code->second : "", has_error ? error->second : ""};
                shared_->cv.notify_all();
                // With the answer stored, `done` makes this round close every connection and ends
                // the loop.
                done = true;
              }
            }
          }
        }
      }
      // A connection that has not completed its head by its deadline is closed, whether it is
      // silent or slow.
      if (!finished && now >= c.deadline) finished = true;
      if (finished || done) {
        close_fd(c.fd);
      } else {
        kept.push_back(c);
      }
    }
    connections.swap(kept);
  }
  // Reached on stop_ or after an answer; the listener is shut down and closed here on the serving
  // thread, and marked -1.
  for (const auto& c : connections) close_fd(c.fd);
  // No further connection is taken once the answer is in.
  ::shutdown(listen_fd_, SHUT_RDWR);
  close_fd(listen_fd_);
  listen_fd_ = -1;
}

}  // namespace revoziz::auth
