// The local HTTPS peer of the download tests (https_peer.py: Python's http.server in ssl with a
// certificate made at test time) and the client settings that trust it.
#pragma once

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/net/http.hpp"
#include "support/subprocess.hpp"

namespace revoziz::testing {

// Trusts the peer's certificate; generous for a loaded machine, the idle and total limits short
// enough for a stalling peer.
inline net::HttpSettings peer_http_settings(const std::filesystem::path& ca,
                                            std::chrono::seconds idle = std::chrono::seconds(2),
                                            std::chrono::seconds total = std::chrono::seconds(5)) {
  net::HttpSettings s;
  s.ca_file = ca.string();
  s.connect_timeout = std::chrono::seconds(20);
  s.idle_timeout = idle;
  s.total_timeout = total;
  s.max_body_size = 1 << 20;
  return s;
}

// The peer serving `folder`/served, with its certificate at `folder`/cert.pem.
class HttpsPeer {
 public:
  explicit HttpsPeer(const std::filesystem::path& folder)
      : process_({"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/user_platform/https_peer.py",
                  folder.string()}) {
    std::istringstream ports(process_.first_line());
    ports >> port_ >> closed_port_;
    EXPECT_GT(port_, 0) << "the peer did not start";
  }
  // "https://127.0.0.1:{port}/{mode}"; port 0 is the peer's own.
  std::string base(const std::string& mode, int port = 0) const {
    return "https://127.0.0.1:" + std::to_string(port == 0 ? port_ : port) + "/" + mode;
  }
  int port() const { return port_; }
  // A port on which nothing listens.
  int closed_port() const { return closed_port_; }

 private:
  BackgroundProcess process_;
  int port_ = 0;
  int closed_port_ = 0;
};

}  // namespace revoziz::testing
