// Blocking HTTPS requests over libcurl: TLS verification on, HTTPS only, redirects not
// followed, every request bounded in time and size by deployment settings, so a server that
// stalls, trickles or floods cannot hold the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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
  // The Content-Type header of the answer, as the server sent it; empty when it sent none.
  std::string content_type;
};

// A URL that is not HTTPS is builtin::ValueError before anything is sent. `cap`, when not zero,
// lowers the setting's body cap for this one request (a small document's own bound).
HttpResponse http_get(std::string_view url, std::uint64_t cap = 0);
HttpResponse http_post(std::string_view url, std::string_view body, std::string_view content_type);

// Header names to values, sent with a request. A name or value holding a line break or NUL (a
// header that could smuggle another one), or an empty or colon-holding name, is
// builtin::ValueError before anything is sent.
using HttpHeaders = std::map<std::string, std::string>;

// A GET whose body is handed to `on_data` piece by piece as it arrives rather than kept, so a
// large file never sits in memory. More than `cap` bytes ends the transfer as too_large (a
// body announced as larger ends it before the first byte). `total_timeout` replaces the
// setting's when not zero: a large file may take longer than a page, while the idle time-out
// still ends a stalled transfer. The body of an error status is not handed on; it is kept in
// the response under the setting's size cap. An exception from `on_data` ends the transfer
// and propagates.
struct HttpDownload {
  HttpHeaders headers;
  std::uint64_t cap = 0;
  std::chrono::milliseconds total_timeout{0};
};
HttpResponse http_download(std::string_view url, const HttpDownload& request,
                           const std::function<void(ByteView)>& on_data);

HttpResponse http_post(std::string_view url, std::string_view body, std::string_view content_type,
                       const HttpHeaders& headers);

// The fields of an application/x-www-form-urlencoded body, in order.
using FormFields = std::vector<std::pair<std::string, std::string>>;
// RFC 3986 percent-encoding: every byte but the unreserved ones (letters, digits, "-._~").
std::string percent_encode(std::string_view text);
// name=value pairs joined by "&", names and values percent-encoded.
std::string form_body(const FormFields& fields);
HttpResponse http_post_form(std::string_view url, const FormFields& fields,
                            const HttpHeaders& headers = {}, std::uint64_t cap = 0);

}  // namespace revoziz::net
