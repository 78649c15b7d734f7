// The loopback redirect listener with raw sockets on 127.0.0.1, and the sign-in helpers that
// need no provider.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/auth/loopback.hpp"
#include "revoziz/auth/sign_in.hpp"
#include "revoziz/util/clock.hpp"

namespace revoziz::auth {
namespace {

// A client connection; `exchange` sends and reads until the listener closes (bounded).
class Client {
 public:
  // The connect result is stored rather than asserted, so a test can check whether the listener
  // still accepts. fd_ is closed even when connect failed.
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  // MSG_NOSIGNAL keeps a send to an already closed connection from raising SIGPIPE; the result is
  // ignored.
  void send(const std::string& bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the peer closes, or until 30 s pass.
  std::string receive() const {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Polls in 100 ms steps so the deadline is checked between waits. A recv result of 0 (peer
      // closed) or an error ends the loop.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
  std::string exchange(const std::string& request) const {
    send(request);
    return receive();
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Text up to the first CRLF, such as "HTTP/1.1 200 OK", or the whole answer if there is none.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(LoopbackListener, OnlyAGetOfTheRootWithTheStateEndsTheWait) {
  LoopbackListener listener("s-123");
  EXPECT_EQ(listener.redirect_uri(), "http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  // The wait runs on another thread while this one plays the browser. waiting is declared after
  // listener, so its blocking destructor runs first.
  auto waiting = std::async(std::launch::async, [&] { return listener.wait(120); });
  struct Case {
    std::string request;
    std::string status;
  };
  const std::string markup = "%3Cscript%3Ealert(1)%3C%2Fscript%3E";
  // Each request is wrong in one way: another path, another method, a wrong or missing state, a
  // repeated state, no code, an error beside a code, no request line, or a head over the limit.
  // Each must get its own status and leave the wait running.
  for (const Case& c : {
           Case{"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
           Case{"POST /?state=s-123&code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
           Case{"GET /?state=other&code=" + markup + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"GET /?code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"GET /?state=s-123&state=s-123&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"GET /?state=s-123 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"GET /?state=s%2D123&code=c&error=e HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"NONSENSE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"GET /?x=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
       }) {
    SCOPED_TRACE(c.request.substr(0, 60));
    const std::string answer = Client(listener.port()).exchange(c.request);
    EXPECT_EQ(status_line(answer), c.status);
    // Answers must not echo request text: neither the decoded markup nor the wrong state may
    // appear.
    EXPECT_EQ(answer.find("script"), std::string::npos);
    EXPECT_EQ(answer.find("other"), std::string::npos);
    // A zero-length wait_for shows that the listener is still waiting.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  // A connection that never speaks holds nothing up.
  Client idle(listener.port());
  // s%2D123 decodes to s-123 and a%2Bb%20c to "a+b c". The silent connection opened just before
  // must not delay this one.
  const std::string done = Client(listener.port()).exchange("GET /?state=s%2D123&code=a%2Bb%20c HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(done), "HTTP/1.1 200 OK");
  const auto answer = waiting.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, "a+b c");
  EXPECT_EQ(answer->error, "");
  // Closed after the first valid answer: a second one finds nobody.
  Client late(listener.port());
  // Either connect fails or the exchange gets nothing back; both give an empty string.
  EXPECT_EQ(late.connected() ? late.exchange("GET /?state=s-123&code=x HTTP/1.1\r\n\r\n") : "", "");
}

// A browser keeps spare connections open; with the listener full, the one that carries the
// answer still gets in.
TEST(LoopbackListener, FullListenerMakesRoomForTheAnswer) {
  // Spares are either silent or have sent part of a head. connection_time keeps them all open, so
  // the answer gets in only if the listener frees a place.
  for (const std::string spare : {"", "GET /?state="}) {
    SCOPED_TRACE(spare.empty() ? "silent spares" : "spares with part of a head");
    LoopbackLimits limits;
    limits.connection_time = std::chrono::seconds(120);  // no spare leaves on its own
    LoopbackListener listener("st", limits);
    auto waiting = std::async(std::launch::async, [&] { return listener.wait(120); });
    std::vector<std::unique_ptr<Client>> spares;
    // Fills the listener to max_connections before the real answer arrives.
    for (std::size_t i = 0; i < limits.max_connections; ++i) {
      spares.push_back(std::make_unique<Client>(listener.port()));
      ASSERT_TRUE(spares.back()->connected());
      if (!spare.empty()) spares.back()->send(spare);
    }
    const std::string done = Client(listener.port()).exchange("GET /?state=st&code=c HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(done), "HTTP/1.1 200 OK");
    const auto answer = waiting.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, "c");
  }
}

TEST(LoopbackListener, ErrorAnswerEndsTheWaitWithItsCodeAlone) {
  LoopbackListener listener("st");
  auto waiting = std::async(std::launch::async, [&] { return listener.wait(120); });
  // error_description holds percent-encoded markup. The page must not return it as markup, and the
  // result carries the error but no code.
  const std::string page = Client(listener.port())
                               .exchange("GET /?state=st&error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  const auto answer = waiting.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, "access_denied");
  EXPECT_EQ(answer->code, "");
}

TEST(LoopbackListener, SlowConnectionIsDroppedAfterItsTime) {
  LoopbackLimits limits;
  // A 200 ms limit means the partial head below gets its connection closed with nothing sent, long
  // before receive's own 30 s limit.
  limits.connection_time = std::chrono::milliseconds(200);
  LoopbackListener listener("st", limits);
  Client slow(listener.port());
  slow.send("GET /?state=st");
  // Dropped without an answer, the rest of the request never read.
  EXPECT_EQ(slow.receive(), "");
}

TEST(LoopbackListener, TimeOutAndCancelEndTheWaitWithoutAnswer) {
  {
    // With a ManualClock in scope, a 300 s wait must return no answer within 60 s of steady_clock
    // time.
    util::ScopedClock clock(std::make_shared<util::ManualClock>());
    LoopbackListener listener("st");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(listener.wait(300));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  }
  LoopbackListener listener("st");
  CancelFlag cancel;
  // The flag is set from this thread while the wait runs on another.
  auto waiting = std::async(std::launch::async, [&] { return listener.wait(600, &cancel); });
  cancel.cancel();
  EXPECT_FALSE(waiting.get());
  // A flag set before the wait ends it at once.
  EXPECT_FALSE(listener.wait(600, &cancel));
}

TEST(LoopbackRequest, QueryIsPercentDecoded) {
  // %41 is A, %2b is + and a literal + is a space, so a becomes "A+ x". b without = maps to an
  // empty value, and =v gives the empty key.
  const auto r = parse_loopback_request("GET /?a=%41%2b+x&b&=v HTTP/1.1\r\nHost: h");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/");
  EXPECT_EQ(r->query.at("a"), "A+ x");
  EXPECT_EQ(r->query.at("b"), "");
  EXPECT_EQ(r->query.at(""), "v");
  // These lines have, in turn, a cut escape, a non-hex escape, a non-HTTP protocol, an empty
  // method and no path.
  for (const char* bad : {"GET /?a=%4 HTTP/1.1", "GET /?a=%zz HTTP/1.1", "GET / FTP/1.0", " / HTTP/1.1", "GET"}) {
    EXPECT_FALSE(parse_loopback_request(bad)) << bad;
  }
}

TEST(SignInHelpers, ExternalUsersAreThoseOutsideTheOrganisationsDomains) {
  SignInSettings s;
  s.email_domains = {"Korvant.Example", "corp.example"};
  ScopedSignInSettings scoped(s);
  struct Case {
    const char* email;
    bool external;
  };
  // Domains match regardless of case and after trimming spaces. A bare domain counts as internal;
  // an address with two @ signs and an empty one count as external.
  for (const Case& c : {Case{"ada@KORVANT.example", false}, Case{"  bob@corp.example \t", false},
                        Case{"eve@partner.example", true}, Case{"corp.example", false},
                        Case{"CORP.EXAMPLE", false}, Case{"a@b@corp.example", true}, Case{"", true}}) {
    EXPECT_EQ(is_user_external(c.email), c.external) << c.email;
  }
}

TEST(SignInHelpers, ConfigurationsComeFromTheSettings) {
  SignInSettings s;
  s.client_ids = {{Application::Belvik, "0b5e8a8e-4c39-4d7a-9f5e-2b1c7d9e0a11"}};
  s.internal_client_id = "c3a1e2f4-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  s.external_authority = "https://login.example/external/v2.0";
  s.internal_authority = "http://login.example/internal";
  ScopedSignInSettings scoped(s);
  const Config external = client_config(true, Application::Belvik);
  EXPECT_EQ(external.client_id, "0b5e8a8e-4c39-4d7a-9f5e-2b1c7d9e0a11");
  EXPECT_EQ(external.scope, std::vector<std::string>{".default"});
  // requested_scope appends openid, profile and offline_access to the configured scope, separated
  // by single spaces.
  EXPECT_EQ(requested_scope(external), ".default openid profile offline_access");
  // No client id for Tunebench, and an internal authority that is not HTTPS.
  EXPECT_THROW((void)client_config(true, Application::Tunebench), builtin::ValueError);
  EXPECT_THROW((void)client_config(false), builtin::ValueError);
  // An access_token makes the user signed in even when an error key is present too.
  EXPECT_TRUE(is_signed_in(util::doc::Map{{"access_token", "t"}, {"error", "e"}}));
  EXPECT_FALSE(is_signed_in(util::doc::Map{{"error", "e"}}));
}

}  // namespace
}  // namespace revoziz::auth
