// Form bodies and extra headers of POST requests, checked before anything is sent.
#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/net/http.hpp"

namespace revoziz::net {
namespace {

TEST(HttpForm, EveryReservedByteIsPercentEncoded) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b+c&d=e/f?g#h%i:j@k"), "a%20b%2Bc%26d%3De%2Ff%3Fg%23h%25i%3Aj%40k");
  EXPECT_EQ(percent_encode("\xC3\xA9\n"), "%C3%A9%0A");
  EXPECT_EQ(form_body({{"grant_type", "refresh_token"}, {"refresh token", "a&b=c"}, {"empty", ""}}),
            "grant_type=refresh_token&refresh%20token=a%26b%3Dc&empty=");
  EXPECT_EQ(form_body({}), "");
}

TEST(HttpForm, HeaderWithALineBreakIsRefusedBeforeSending) {
  // Port 1 on the loopback: nothing could answer, and nothing is tried.
  const HttpHeaders bad[] = {{{"X-A", "1\r\nX-B: 2"}}, {{"X-A", "1\n"}}, {{"X-A", std::string("\0", 1)}}};
  for (const HttpHeaders& headers : bad) {
    EXPECT_THROW((void)http_post_form("https://127.0.0.1:1/token", {{"a", "b"}}, headers), builtin::ValueError);
  }
}

}  // namespace
}  // namespace revoziz::net
