// Blocking HTTPS requests over libcurl: TLS verification on, HTTPS only, redirects not
// followed, every request bounded in time and size by deployment settings, so a server that
// stalls, trickles or floods cannot hold the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/process_setting.hpp"

namespace revoziz::net {

// Deployment settings of every request.
struct HttpSettings {
  // A PEM file of trusted certificate authorities; empty for the system's store.
  std::string ca_file;
  // Connecting, including the TLS handshake.
  std::chrono::milliseconds connect_timeout{10'000};
  // Waiting without receiving a byte.
  std::chrono::milliseconds idle_timeout{10'000};
  // The whole transfer.
  std::chrono::milliseconds total_timeout{120'000};
  // The largest body accepted.
  std::uint64_t max_body_size = std::uint64_t{64} << 20;
};

void configure_http(const HttpSettings& settings);
HttpSettings configured_http();

// Installs settings for one scope and restores the previous ones (tests).
class ScopedHttpSettings {
 public:
  explicit ScopedHttpSettings(const HttpSettings& settings);

 private:
  util::ScopedSetting<HttpSettings> scope_;
};

enum class HttpOutcome {
  ok,           // a 2xx status and the whole body
  http_error,   // any other status (a redirect included)
  connection,   // no connection, a TLS failure, a broken transfer; or a safety option that
                // libcurl refused, and then nothing is sent (detail names the option)
  timeout,      // a time-out of connecting, waiting or the whole transfer
  too_large,    // the body exceeds the size cap, or memory to hold it ran out
};

struct HttpResponse {
  HttpOutcome outcome = HttpOutcome::connection;
  long status = 0;
  // The body of a 2xx answer, or of an error status (its error document).
  Bytes body;
  // libcurl's description of a failure.
  std::string detail;
};

// A URL that is not HTTPS is builtin::ValueError before anything is sent.
HttpResponse http_get(std::string_view url);
HttpResponse http_post(std::string_view url, std::string_view body, std::string_view content_type);

}  // namespace revoziz::net
