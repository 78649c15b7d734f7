// The HTTPS client against a local peer (Python's http.server in ssl with a certificate made at
// test time; the download tests' peer), and its behaviour when libcurl or memory say no.
#include "revoziz/net/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "revoziz/temp_folder.hpp"
#include "support/subprocess.hpp"

namespace {

// While set on a thread, operator new of this many bytes or more throws std::bad_alloc there,
// as an exhausted heap would; 0 leaves allocation alone.
thread_local std::size_t fail_from = 0;

}  // namespace

// The replacements pair malloc with free themselves; GCC cannot see that through the inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (fail_from != 0 && n >= fail_from) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace revoziz::net {
namespace {

class Https : public ::testing::Test {
 protected:
  Https()
      : peer_({"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/user_platform/https_peer.py",
               dir_.path().string()}) {
    std::istringstream ports(peer_.first_line());
    ports >> port_ >> closed_port_;
    EXPECT_GT(port_, 0) << "the peer did not start";
  }

  HttpSettings settings() const {
    HttpSettings s;
    s.ca_file = (dir_.path() / "cert.pem").string();
    s.connect_timeout = std::chrono::seconds(20);
    s.idle_timeout = std::chrono::seconds(5);
    s.total_timeout = std::chrono::seconds(60);
    return s;
  }
  std::string url(const std::string& path, int port = 0) const {
    return "https://127.0.0.1:" + std::to_string(port == 0 ? port_ : port) + path;
  }

  revoziz::testing::TempFolder dir_;
  revoziz::testing::BackgroundProcess peer_;
  int port_ = 0;
  int closed_port_ = 0;
};

// Memory that runs out while the body arrives ends the transfer as too large; the exception
// never unwinds through libcurl.
TEST_F(Https, BodyThatCannotBeHeldIsTooLarge) {
  HttpSettings s = settings();
  s.max_body_size = 16 << 20;
  ScopedHttpSettings scope(s);
  HttpResponse r;
  fail_from = 1 << 20;  // the peer's body is 8 MiB
  try {
    r = http_get(url("/oversized"));
  } catch (const std::bad_alloc&) {
    fail_from = 0;
    FAIL() << "std::bad_alloc came through libcurl";
  }
  fail_from = 0;
  EXPECT_EQ(r.outcome, HttpOutcome::too_large);
  // The same request with memory to spare.
  EXPECT_EQ(http_get(url("/oversized")).body.size(), std::size_t{8} << 20);
}

// A safety option that libcurl refuses (a CA file name beyond its input limit) stops the request
// before it is made, instead of trusting the system's store.
TEST_F(Https, RefusedSafetyOptionFailsClosed) {
  HttpSettings s = settings();
  s.ca_file = std::string(8'000'001, 'x');
  ScopedHttpSettings scope(s);
  const HttpResponse r = http_get(url("/404/x"));
  EXPECT_EQ(r.outcome, HttpOutcome::connection);
  EXPECT_EQ(r.detail, "libcurl refused CURLOPT_CAINFO: A libcurl function was given a bad argument.");
}

}  // namespace
}  // namespace revoziz::net
