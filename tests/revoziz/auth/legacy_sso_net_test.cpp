// Renewal of legacy users against a local HTTPS stand-in of the single-sign-on server (Python's
// http.server in ssl, a certificate made at test time).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/auth/legacy_sso.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/util/doc/read.hpp"
#include "support/log_capture.hpp"
#include "support/subprocess.hpp"

namespace revoziz::auth::legacy {
namespace {

using util::logging::ERROR;

// Characters that a form or a basic-authentication pair must not pass through raw.
const std::string CLIENT_ID = "belvik desktop:1&x";
// This value contains %, +, /, = and :, which must be percent-encoded before joining the basic
// pair. The expected header in the first test depends on it exactly.
const std::string CLIENT_SECRET = "s3cr%t+/=:&";
const std::string OLD_REFRESH = "old-refresh token&=";
// Texts that must never appear in a captured log line or exception message. expect_no_secret
// checks every captured text against each entry.
const std::vector<std::string> SECRETS = {CLIENT_SECRET, OLD_REFRESH, "legacy-access-token-7f3a",
                                          "legacy-new-refresh-token-91c2", "grace@example.test",
                                          "Grace Hopper"};

// Members are built in declaration order. folder_ exists before peer_ starts the helper with its
// path, and http_ is built last from settings() that point into that folder.
class LegacyRenewal : public ::testing::Test {
 protected:
  LegacyRenewal()
      : peer_({"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/auth/legacy_sso_peer.py",
               folder_.path().string()}),
        http_(settings()) {
    // The helper's first output line carries two numbers: the port it serves on and a port with no
    // listener. A port left at 0 means nothing was read.
    std::istringstream ports(peer_.first_line());
    ports >> port_ >> closed_port_;
    EXPECT_GT(port_, 0) << "the peer did not start";
  }

  net::HttpSettings settings() const {
    net::HttpSettings s;
    s.ca_file = (folder_.path() / "cert.pem").string();
    s.connect_timeout = std::chrono::seconds(20);
    // The short idle and total timeouts bound how long the stall case can take.
    s.idle_timeout = std::chrono::seconds(1);
    s.total_timeout = std::chrono::seconds(4);
    return s;
  }

  LegacySsoSettings sso(const std::string& mode, int port = 0) const {
    return {"https://127.0.0.1:" + std::to_string(port == 0 ? port_ : port) + "/" + mode, CLIENT_ID,
            CLIENT_SECRET};
  }

  // A saved user with an empty access token, the old refresh token and a timestamp twenty days in
  // the past.
  static user_platform::UserInfo saved_user() {
    util::doc::Map claims{{"user_name", "grace"},
                          {"name", "Grace Hopper"},
                          {"family_name", "Hopper"},
                          {"email", "grace@example.test"},
                          {"roles", util::doc::Array{"application.tunebench:user"}}};
    return user_platform::UserInfo(util::doc::Value(std::move(claims)), "", OLD_REFRESH,
                                   util::local_now() - std::chrono::days(20));
  }

  // Each line of requests.log is one JSON record of a request the helper received. The file is
  // reread on every call, so it holds all requests so far.
  std::vector<util::doc::Value> requests() const {
    std::ifstream in(folder_.path() / "requests.log");
    std::vector<util::doc::Value> out;
    for (std::string line; std::getline(in, line);) out.push_back(util::doc::from_json(line));
    return out;
  }

  static void expect_no_secret(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
      for (const auto& secret : SECRETS) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in: " << text;
      }
    }
  }

  revoziz::testing::TempFolder folder_;
  revoziz::testing::BackgroundProcess peer_;
  net::ScopedHttpSettings http_;
  int port_ = 0;
  int closed_port_ = 0;
};

TEST_F(LegacyRenewal, SendsPercentEncodedFormAndBasicPair) {
  ScopedLegacySsoSettings s(sso("ok2"));
  (void)refresh_token(saved_user());
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0].as_map();
  EXPECT_EQ(r.find("path")->as_text(), "/ok2/oxauth/restv1/token");
  EXPECT_EQ(r.find("content_type")->as_text(), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.find("form")->as_map().find("grant_type")->as_text(), "refresh_token");
  EXPECT_EQ(r.find("form")->as_map().find("refresh_token")->as_text(), OLD_REFRESH);
  // base64("belvik%20desktop%3A1%26x:s3cr%25t%2B%2F%3D%3A%26")
  EXPECT_EQ(r.find("authorization")->as_text(),
            "Basic YmVsdmlrJTIwZGVza3RvcCUzQTElMjZ4OnMzY3IlMjV0JTJCJTJGJTNEJTNBJTI2");
}

TEST_F(LegacyRenewal, SuccessfulAnswersBecomeUsers) {
  struct Case {
    const char* mode;
    std::string refresh;
  };
  for (const Case& c : {Case{"ok2", "legacy-new-refresh-token-91c2"},
                        Case{"ok3", "legacy-new-refresh-token-91c2"},
                        // No new refresh token in the answer: the old one stays valid.
                        Case{"norefresh", OLD_REFRESH}}) {
    SCOPED_TRACE(c.mode);
    // A fresh capture for each case, so secrets are checked only against that case's lines.
    revoziz::testing::LogCapture log("revoziz");
    ScopedLegacySsoSettings s(sso(c.mode));
    const user_platform::UserInfo user = refresh_token(saved_user());
    EXPECT_EQ(user.username(), "grace");
    EXPECT_EQ(user.get_display_name(), "Grace Hopper");
    EXPECT_EQ(user.access_token(), "legacy-access-token-7f3a");
    EXPECT_EQ(user.refresh_token(), c.refresh);
    EXPECT_FALSE(user.is_azure_user());
    // Every successful answer must give the same 14 days left and clear the renewal need, whatever
    // the refresh token outcome.
    EXPECT_EQ(user.days_left(), 14);
    EXPECT_FALSE(user.need_renewal());
    expect_no_secret(log.messages());
  }
}

// Each mode maps to one exception type, and the handler that fires must match its expected kind.
// If nothing is thrown, ADD_FAILURE reports it.
TEST_F(LegacyRenewal, FailuresRaiseTheirKinds) {
  enum class Kind { decode, expired, network, connection };
  struct Case {
    std::string mode;
    Kind kind;
    std::optional<std::string> logged_error;
    int port = 0;
  };
  const std::string unparsed =
      "Unable to parse the following response from refresh grant (Expecting json format): ";
  // closed uses the helper's unused port. In the other401 case, the logged text must show the
  // refresh token as '<removed>'.
  const std::vector<Case> cases = {
      {"twopart", Kind::decode, std::nullopt},
      {"notobject", Kind::decode, std::nullopt},
      {"badbase64", Kind::decode, std::nullopt},
      {"grant400", Kind::expired, std::nullopt},
      {"grant401", Kind::expired, std::nullopt},
      {"other401", Kind::network,
       "Refresh token error. Unknwon response: {'error': 'invalid_client', 'refresh_token': "
       "'<removed>'}."},
      {"json500", Kind::network,
       "Refresh token error. Unknwon response: {'error': 'server_error', 'detail': "
       "'line\\nbreak'}."},
      // Control characters of the page are dropped from the log line.
      {"html502", Kind::network, unparsed + "<html><body>Bad gateway[31m</body></html>"},
      // A redirect is not a token, whatever its body.
      {"redirect", Kind::network, std::nullopt},
      {"closed", Kind::connection, std::nullopt, closed_port_},
      {"stall", Kind::connection, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    revoziz::testing::LogCapture log("revoziz");
    ScopedLegacySsoSettings s(sso(c.mode, c.port));
    std::string message;
    try {
      (void)refresh_token(saved_user());
      ADD_FAILURE() << "no error";
    } catch (const UnauthorizedError& e) {
      EXPECT_EQ(c.kind, Kind::expired);
      message = e.what();
      EXPECT_EQ(message, "Session expired");
    } catch (const NetworkError& e) {
      EXPECT_EQ(c.kind, Kind::network);
      message = e.what();
      EXPECT_EQ(message, "Unknown network error");
    } catch (const builtin::ConnectionError& e) {
      EXPECT_EQ(c.kind, Kind::connection);
      message = e.what();
      EXPECT_EQ(message, "Failed login into server");
    } catch (const InvalidFormatError& e) {
      EXPECT_EQ(c.kind, Kind::decode);
      message = e.what();
      EXPECT_EQ(message, "The id token cannot be decoded.");
    }
    // A case with a logged error must produce exactly that one ERROR line. redirect is left
    // unchecked, and every other case must log no error.
    if (c.logged_error) {
      EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{*c.logged_error});
    } else if (c.mode != "redirect") {
      EXPECT_TRUE(log.messages(ERROR).empty());
    }
    auto texts = log.messages();
    // The exception message is checked for secrets along with the log lines.
    texts.push_back(message);
    expect_no_secret(texts);
  }
}

TEST_F(LegacyRenewal, PasswordGrantSignsInOrRefusesCredentials) {
  revoziz::testing::LogCapture log("revoziz");
  {
    ScopedLegacySsoSettings s(sso("ok3"));
    // The space and & in the password test form encoding; the helper reads them back decoded.
    const user_platform::UserInfo user = request_user_oauth2("grace", "pass word&1");
    EXPECT_EQ(user.username(), "grace");
    const auto sent = requests();
    // back() is the request just made, since the log keeps every request sent to this fixture's
    // helper.
    const util::doc::Map form = sent.back().as_map().find("form")->as_map();
    EXPECT_EQ(form.find("grant_type")->as_text(), "password");
    EXPECT_EQ(form.find("password")->as_text(), "pass word&1");
    EXPECT_EQ(form.find("scope")->as_text(), "openid email profile permission.tunebench");
  }
  // In the password grant, both the grant400 and other401 answers mean invalid credentials,
  // whereas in renewal other401 is a network error.
  for (const char* mode : {"grant400", "other401"}) {
    ScopedLegacySsoSettings s(sso(mode));
    EXPECT_THROW((void)request_user_oauth2("grace", "pass word&1"), InvalidCredentialsError) << mode;
  }
  // With no listener the grant raises a connection error, whose message differs from the
  // renewal's.
  ScopedLegacySsoSettings closed(sso("ok2", closed_port_));
  try {
    (void)request_user_oauth2("grace", "pass word&1");
    ADD_FAILURE() << "no error";
  } catch (const builtin::ConnectionError& e) {
    EXPECT_STREQ(e.what(), "Failed log in to server");
  }
  expect_no_secret(log.messages());
  // The password is not in SECRETS, so it is looked for separately in each line.
  for (const auto& line : log.messages()) EXPECT_EQ(line.find("pass word&1"), std::string::npos) << line;
}

}  // namespace
}  // namespace revoziz::auth::legacy
