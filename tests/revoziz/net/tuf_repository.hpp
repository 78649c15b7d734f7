// A TUF repository made at test time by @tufjs/models (tests/peers/tuf/repo.js), served by a
// local HTTPS peer that logs every path and Authorization header, and checked by tuf-js as a
// second client (tests/peers/tuf/check.js).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "revoziz/net/http.hpp"
#include "support/subprocess.hpp"
#include "revoziz/temp_folder.hpp"

namespace revoziz::testing {

namespace fs = std::filesystem;

// What tuf-js made of the repository.
struct SecondOpinion {
  bool ok = false;
  std::string error;
};

class TufRepository {
 public:
  TufRepository()
      : peer_({"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/net/tuf_https_peer.py", root().string(),
               (root() / "repo" / "served").string()}),
        http_(settings(root() / "cert.pem")) {
    std::istringstream ports(peer_.first_line());
    ports >> port_ >> second_port_;
    EXPECT_GT(port_, 0) << "the peer did not start";
  }

  const fs::path& root() const { return folder_.path(); }
  // The repository's own folder, below which the served files and its state lie.
  fs::path repo() const { return root() / "repo"; }
  fs::path seed_root() const { return repo() / "root.json"; }
  std::string seed_root_text() const { return read(seed_root()); }

  // Runs repo.js operations (a JSON list); fails the test when the generator fails.
  void ops(const std::string& json) const {
    fs::create_directories(repo());
    const ProcessResult r = run_process({"node", REVOZIZ_SOURCE_DIR "/tests/peers/tuf/repo.js", repo().string(), json});
    ASSERT_EQ(r.exit_status, 0) << json;
  }

  std::string base(const std::string& mode = "repo") const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + mode;
  }
  int second_port() const { return second_port_; }

  // The peer's log: one line per request, "<port> <path> <Authorization or ->".
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(root() / "requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // tuf-js's verdict on the served repository, its trusted state kept in `client` (a folder
  // name below the root) between calls.
  SecondOpinion second_opinion(const std::vector<std::string>& targets = {},
                               const std::string& client = "tufjs") const {
    std::vector<std::string> argv{"node", REVOZIZ_SOURCE_DIR "/tests/peers/tuf/check.js",
                                  (repo() / "served").string(), (root() / client).string(),
                                  seed_root().string()};
    argv.insert(argv.end(), targets.begin(), targets.end());
    const ProcessResult r = run_process(argv);
    SecondOpinion o;
    try {
      const auto doc = nlohmann::json::parse(r.out);
      o.ok = doc.at("ok").get<bool>();
      if (!o.ok) o.error = doc.at("error").get<std::string>();
    } catch (const nlohmann::json::exception&) {
      o.error = "tuf-js printed: " + r.out;
    }
    return o;
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Every file below `folder` with its contents and modification time, to show that nothing
  // changed.
  static std::string listing(const fs::path& folder) {
    std::ostringstream out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      out << e.path().string();
      if (e.is_regular_file()) {
        out << ' ' << fs::last_write_time(e.path()).time_since_epoch().count() << ' ' << read(e.path());
      }
      out << '\n';
    }
    return out.str();
  }

 private:
  static net::HttpSettings settings(const fs::path& ca) {
    net::HttpSettings s;
    s.ca_file = ca.string();
    s.connect_timeout = std::chrono::seconds(20);
    s.idle_timeout = std::chrono::seconds(10);
    s.total_timeout = std::chrono::seconds(30);
    return s;
  }

  TempFolder folder_;
  BackgroundProcess peer_;
  net::ScopedHttpSettings http_;
  int port_ = 0;
  int second_port_ = 0;
};

}  // namespace revoziz::testing
