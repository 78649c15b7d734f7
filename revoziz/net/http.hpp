// Blocking HTTPS requests over libcurl: TLS verification on, HTTPS only, redirects not
// followed, every request bounded in time and size by deployment settings, so a server that
// stalls, trickles or floods cannot hold the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  connection,   // no connection, a TLS failure, a broken transfer
  timeout,      // a time-out of connecting, waiting or the whole transfer
  too_large,    // the body exceeds the size cap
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

// Extra request header lines, "Name: value". A line holding CR, LF or NUL is
// builtin::ValueError before anything is sent (it would start a header of its own).
using HttpHeaders = std::vector<std::string>;
HttpResponse http_post(std::string_view url, std::string_view body, std::string_view content_type,
                       const HttpHeaders& headers);

// The fields of an application/x-www-form-urlencoded body, in order.
using FormFields = std::vector<std::pair<std::string, std::string>>;
// RFC 3986 percent-encoding: every byte but the unreserved ones (letters, digits, "-._~").
std::string percent_encode(std::string_view text);
// name=value pairs joined by "&", names and values percent-encoded.
std::string form_body(const FormFields& fields);
HttpResponse http_post_form(std::string_view url, const FormFields& fields,
                            const HttpHeaders& headers = {});

}  // namespace revoziz::net
