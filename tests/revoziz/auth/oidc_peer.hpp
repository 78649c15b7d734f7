// The local OpenID Connect provider of tests/peers/oidc and a "browser" that follows its
// authorization address the way a user's browser would, in a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "revoziz/auth/browser.hpp"
#include "revoziz/auth/loopback.hpp"
#include "revoziz/auth/memory_secret_store.hpp"
#include "revoziz/auth/secret_store.hpp"
#include "revoziz/auth/sign_in.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/subprocess.hpp"

namespace revoziz::auth::testing {

// These ids go to the provider process as one comma-separated argument and into the sign-in
// settings built below.
inline const std::string BELVIK_CLIENT = "0b5e8a8e-4c39-4d7a-9f5e-2b1c7d9e0a11";
inline const std::string TUNEBENCH_CLIENT = "7d2c9f40-1e6b-4a3c-8b9d-5e4f3a2b1c00";
inline const std::string INTERNAL_CLIENT = "c3a1e2f4-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

// A port on 127.0.0.1 that nothing listens on.
inline int closed_port() {
  // Binding to port 0 lets the system pick a free port. getsockname reads the port back, and
  // closing the socket leaves nothing listening on it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// connected is set only when libcurl completed the transfer; status and location stay 0 and empty
// otherwise.
struct Fetched {
  long status = 0;
  std::string location;
  std::string body;
  bool connected = false;
};

// libcurl write callback: appends each chunk to the string given as user data and returns the byte
// count. Any other value makes libcurl abort the transfer.
inline std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One request without following redirects.
inline Fetched fetch(const std::string& url, const std::string& ca_file, const std::string& method = "GET") {
  Fetched f;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  // Keeps libcurl from using signals for its timeout, as this runs on the browser thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, "code=x");
  if (curl_easy_perform(c) == CURLE_OK) {
    f.connected = true;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
    char* location = nullptr;
    // Redirects are not followed, so the Location header read here is how the browser learns the
    // callback address.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) f.location = location;
  }
  curl_easy_cleanup(c);
  return f;
}

// What the browser does with the authorization address.
struct BrowserScript {
  bool favicon_first = false;
  bool post_first = false;
  bool second_callback = false;
  // Replaces the state of the callback ("" drops it) and then cancels the wait.
  std::optional<std::string> state = std::nullopt;
  // Follows the authorization address but never calls back.
  bool silent = false;
};

// opener returns a callback that runs the script on a new thread; each new open joins the previous
// thread first, and the destructor joins the last. visited, callbacks and authorization are
// written by that thread without a lock, so read them after join().
class TestBrowser {
 public:
  TestBrowser(std::string ca_file, CancelFlag* cancel) : ca_file_(std::move(ca_file)), cancel_(cancel) {}
  ~TestBrowser() { join(); }

  BrowserOpener opener(BrowserScript script) {
    // The script and url are copied into the thread, so the caller's values may go away.
    return [this, script](const std::string& url) {
      join();
      thread_ = std::thread([this, script, url] { run(script, url); });
    };
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // Every address the browser was sent to, and the answers of the loopback listener.
  std::vector<std::string> visited;
  std::vector<Fetched> callbacks;
  Fetched authorization;

 private:
  void run(const BrowserScript& script, const std::string& url) {
    visited.push_back(url);
    authorization = fetch(url, ca_file_);
    // Any Location other than the loopback address, or none, means the provider refused.
    // Cancelling then ends the test's wait at once.
    if (authorization.location.rfind("http://127.0.0.1:", 0) != 0) {
      if (cancel_ != nullptr) cancel_->cancel();  // the provider refused: end the test's wait
      return;
    }
    if (script.silent) return;
    std::string callback = authorization.location;
    const std::string base = callback.substr(0, callback.find('?'));
    if (script.favicon_first) callbacks.push_back(fetch(base + "favicon.ico", ca_file_));
    if (script.post_first) callbacks.push_back(fetch(callback, ca_file_, "POST"));
    if (script.state) {
      // Removes the state pair with its trailing &: ?state=a&code=b becomes ?code=b. When state is
      // last, the & before it remains.
      const std::size_t at = callback.find("state=");
      const std::size_t end = callback.find('&', at);
      callback.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
      if (!script.state->empty()) callback += "&state=" + *script.state;
    }
    callbacks.push_back(fetch(callback, ca_file_));
    if (script.second_callback) callbacks.push_back(fetch(callback, ca_file_));
    // A changed or dropped state gets no answer from the listener, so the wait is cancelled here.
    if (script.state && cancel_ != nullptr) cancel_->cancel();
  }

  std::string ca_file_;
  CancelFlag* cancel_;
  std::thread thread_;
};

// The provider process, its settings and the files it writes.
class OidcPeer {
 public:
  explicit OidcPeer(const std::filesystem::path& folder)
      : folder_(folder),
        process_({"node", REVOZIZ_SOURCE_DIR "/tests/peers/oidc/provider.mjs", folder.string(),
                  BELVIK_CLIENT + "," + TUNEBENCH_CLIENT + "," + INTERNAL_CLIENT}) {
    // The provider prints its port as the first line; atoi gives 0 if that line is not a number.
    port_ = std::atoi(process_.first_line().c_str());
  }

  int port() const { return port_; }
  std::string authority() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (folder_ / "oidc-cert.pem").string(); }

  net::HttpSettings http() const {
    net::HttpSettings s;
    s.ca_file = ca_file();
    s.connect_timeout = std::chrono::seconds(20);
    s.idle_timeout = std::chrono::seconds(20);
    s.total_timeout = std::chrono::seconds(60);
    return s;
  }
  SignInSettings sign_in() const {
    SignInSettings s;
    s.client_ids = {{Application::Belvik, BELVIK_CLIENT}, {Application::Tunebench, TUNEBENCH_CLIENT}};
    s.internal_client_id = INTERNAL_CLIENT;
    // Both authorities point at the same local provider, which serves every client id.
    s.external_authority = authority();
    s.internal_authority = authority();
    s.email_domains = {"Example.Test"};
    s.cache_folder = folder_ / "identity";
    s.interactive_timeout_seconds = 120;
    return s;
  }

  // Switches the provider's behaviour through its control path; the answer is ignored.
  void set_mode(const std::string& mode) const { (void)fetch(authority() + "/control?mode=" + mode, ca_file()); }
  std::string stats() const { return fetch(authority() + "/control/stats", ca_file()).body; }

  // Reads a whole file the provider wrote into the folder; a missing file gives an empty string.
  std::string file(const std::string& name) const {
    std::ifstream in(folder_ / name);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::filesystem::path folder_;
  revoziz::testing::BackgroundProcess process_;
  int port_ = 0;
};

}  // namespace revoziz::auth::testing
