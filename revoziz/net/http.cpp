/*
 * Performs blocking HTTPS requests with libcurl. GET, POST, form POST and streamed download all go
 * through perform, which checks the address and headers, copies the process-wide HttpSettings,
 * sets each safety and limit option through Options, and lets on_data fill a Sink as libcurl hands
 * over each piece of the answer. After the transfer, perform turns libcurl's code, the status and
 * the Sink's flags into one HttpOutcome. percent_encode and form_body build the url-encoded bodies
 * that http_post_form sends.
 */
#include "revoziz/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "revoziz/exceptions.hpp"

namespace revoziz::net {

namespace {

util::ProcessSetting<HttpSettings>& setting() {
  static util::ProcessSetting<HttpSettings> s;
  return s;
}

struct CurlFree {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// Shared by perform and on_data through CURLOPT_WRITEDATA: perform sets the caps before the
// transfer and reads body, overflow and stream_error after it.
struct Sink {
  Bytes body;
  std::uint64_t cap = 0;
  bool overflow = false;
  // A streamed download: the bytes of a 2xx answer go here instead of into `body`.
  const std::function<void(ByteView)>* stream = nullptr;
  std::uint64_t stream_cap = 0;
  std::uint64_t streamed = 0;
  CURL* curl = nullptr;
  std::exception_ptr stream_error;
};

// libcurl's write callback; returning anything but n stops the transfer with a write error, and
// perform tells why from overflow or stream_error. The status is read for each piece, so a
// download streams only a 2xx answer while an error page falls through into body under cap.
// Example: stream_cap 100, 90 streamed, a piece of 20 gives 110 > 100, so overflow is set and that
// piece is not passed on.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  long status = 0;
  if (sink->stream != nullptr &&
      curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      status >= 200 && status <= 299) {
    if (sink->streamed + n > sink->stream_cap) {
      sink->overflow = true;
      return 0;
    }
    try {
      (*sink->stream)(ByteView(reinterpret_cast<const std::uint8_t*>(data), n));
    } catch (...) {
      // Carried across libcurl's C frames and rethrown once the transfer has stopped.
      sink->stream_error = std::current_exception();
      return 0;
    }
    sink->streamed += n;
    return n;
  }
  if (sink->body.size() + n > sink->cap) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  // No exception may unwind through libcurl's C frames: a body that cannot be held is too large.
  try {
    sink->body.insert(sink->body.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    sink->overflow = true;
    return 0;
  }
  return n;
}

// Sets options and keeps the first that libcurl refuses. Without any one of them the transfer
// would be less safe or less bounded than the settings say (verification, protocols,
// redirects, time-outs, size), so then it is not made at all.
class Options {
 public:
  explicit Options(CURL* c) : c_(c) {}
  template <class T>
  void set(CURLoption option, T value, const char* name) {
    if (!refused_.empty()) return;
    const CURLcode rc = curl_easy_setopt(c_, option, value);
    if (rc != CURLE_OK) refused_ = std::string("libcurl refused ") + name + ": " + curl_easy_strerror(rc) + ".";
  }
  // Empty when every option was set.
  const std::string& refused() const noexcept { return refused_; }

 private:
  CURL* c_;
  std::string refused_;
};

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

// The view is built with length 3 so that NUL is searched for too; a plain literal would end the
// set at the NUL.
bool header_safe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Every check that throws runs before libcurl is touched, so a refused address or header sends
// nothing. A download's own headers take the place of extra.
HttpResponse perform(std::string_view url, const std::string* post, std::string_view content_type,
                     const HttpHeaders* extra = nullptr, const HttpDownload* download = nullptr,
                     const std::function<void(ByteView)>* stream = nullptr, std::uint64_t body_cap = 0) {
  if (!is_https(url)) throw builtin::ValueError("Only HTTPS addresses are used.");
  if (download != nullptr) extra = &download->headers;
  if (extra != nullptr) {
    for (const auto& [name, value] : *extra) {
      if (name.empty() || name.find(':') != std::string::npos || !header_safe(name) ||
          !header_safe(value)) {
        throw builtin::ValueError("A request header holds a character that headers cannot carry.");
      }
    }
  }
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const HttpSettings s = setting().get();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw std::bad_alloc();
  CURL* c = curl.get();
  const std::string address(url);
  Sink sink;
  // The per-call cap can only lower the setting: body_cap 1 MiB with a 64 MiB setting gives 1 MiB,
  // 100 MiB gives 64 MiB, and 0 gives the setting.
  sink.cap = body_cap != 0 ? std::min(body_cap, s.max_body_size) : s.max_body_size;
  sink.stream = stream;
  sink.stream_cap = download != nullptr ? download->cap : 0;
  sink.curl = c;
  // For a download the announced-size check uses the download's cap, so a Content-Length above it
  // ends the transfer before the first byte; other requests use the body cap.
  const std::uint64_t file_cap = stream != nullptr ? sink.stream_cap : sink.cap;
  const auto total = download != nullptr && download->total_timeout.count() > 0 ? download->total_timeout
                                                                                : s.total_timeout;
  char error[CURL_ERROR_SIZE] = {};
  Options o(c);
#define REVOZIZ_SET(option, value) o.set(option, value, #option)
  REVOZIZ_SET(CURLOPT_URL, address.c_str());
  REVOZIZ_SET(CURLOPT_PROTOCOLS_STR, "https");
  REVOZIZ_SET(CURLOPT_FOLLOWLOCATION, 0L);
  REVOZIZ_SET(CURLOPT_NOSIGNAL, 1L);
  REVOZIZ_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  REVOZIZ_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.ca_file.empty()) REVOZIZ_SET(CURLOPT_CAINFO, s.ca_file.c_str());
  REVOZIZ_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  REVOZIZ_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  // libcurl measures stalls in whole seconds: below one byte per second for that long.
  const long idle_seconds = std::max<long>(1, static_cast<long>((s.idle_timeout.count() + 999) / 1000));
  REVOZIZ_SET(CURLOPT_LOW_SPEED_LIMIT, 1L);
  REVOZIZ_SET(CURLOPT_LOW_SPEED_TIME, idle_seconds);
  REVOZIZ_SET(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(file_cap));
  REVOZIZ_SET(CURLOPT_WRITEFUNCTION, on_data);
  REVOZIZ_SET(CURLOPT_WRITEDATA, &sink);
  REVOZIZ_SET(CURLOPT_ERRORBUFFER, error);
  std::unique_ptr<curl_slist, ListFree> headers;
  // curl_slist_append returns the list head, or null with the list left as it was. The old head is
  // released before reset because its nodes now belong to the returned list, which reset then
  // owns; on failure headers still owns the unchanged list and frees it.
  const auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(grown);
  };
  if (extra != nullptr) {
    for (const auto& [name, value] : *extra) add_header(name + ": " + value);
  }
  if (post != nullptr) add_header("Content-Type: " + std::string(content_type));
  if (headers) REVOZIZ_SET(CURLOPT_HTTPHEADER, headers.get());
  if (post != nullptr) {
    // libcurl reads the body from post's buffer during the transfer without copying it, so *post
    // must live until perform returns. The explicit size lets a body holding NUL bytes go out
    // whole.
    REVOZIZ_SET(CURLOPT_POSTFIELDS, post->data());
    REVOZIZ_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
  }
#undef REVOZIZ_SET
  // A refused option ends the request before curl_easy_perform, as a connection outcome with the
  // option named in detail.
  if (!o.refused().empty()) {
    HttpResponse r;
    r.outcome = HttpOutcome::connection;
    r.detail = o.refused();
    return r;
  }
  const CURLcode rc = curl_easy_perform(c);
  // The callback's exception is rethrown before any response is built; the handle and the header
  // list are freed by their owners as the stack unwinds.
  if (sink.stream_error) std::rethrow_exception(sink.stream_error);
  HttpResponse r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) r.content_type = type;
  r.detail = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
  const bool success_status = r.status >= 200 && r.status <= 299;
  // Checks run in this order. For a download whose error page exceeds its cap the status wins: a
  // 404 with an oversized page is http_error, not too_large. Status 0 means no answer came, so
  // that case falls to too_large.
  if (stream != nullptr && rc == CURLE_FILESIZE_EXCEEDED && !success_status && r.status != 0) {
    // An error page larger than the file expected: the status is what matters.
    r.outcome = HttpOutcome::http_error;
  } else if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
    r.outcome = HttpOutcome::too_large;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    r.outcome = HttpOutcome::timeout;
  } else if (rc != CURLE_OK) {
    r.outcome = HttpOutcome::connection;
  } else if (r.status < 200 || r.status > 299) {
    r.outcome = HttpOutcome::http_error;
    // An error document may say why (a JSON:API service's 422, say).
    r.body = std::move(sink.body);
  } else {
    r.outcome = HttpOutcome::ok;
    r.detail.clear();
    r.body = std::move(sink.body);
  }
  return r;
}

}  // namespace

void configure_http(const HttpSettings& settings) { setting().set(settings); }
HttpSettings configured_http() { return setting().get(); }

ScopedHttpSettings::ScopedHttpSettings(const HttpSettings& settings) : scope_(setting(), settings) {}

HttpResponse http_get(std::string_view url, std::uint64_t cap) {
  return perform(url, nullptr, {}, nullptr, nullptr, nullptr, cap);
}

HttpResponse http_post(std::string_view url, std::string_view body, std::string_view content_type) {
  // perform takes the body as a std::string pointer, so the view is copied into a string that
  // lives through the call.
  const std::string copy(body);
  return perform(url, &copy, content_type);
}

HttpResponse http_download(std::string_view url, const HttpDownload& request,
                           const std::function<void(ByteView)>& on_data) {
  return perform(url, nullptr, {}, nullptr, &request, &on_data);
}

HttpResponse http_post(std::string_view url, std::string_view body, std::string_view content_type,
                       const HttpHeaders& headers) {
  const std::string copy(body);
  return perform(url, &copy, content_type, &headers);
}

// Spaces become %20, never +, and each byte of a multibyte character is encoded alone: "a b/é"
// gives "a%20b%2F%C3%A9".
std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Fields keep their order and duplicates stay: {{"a","1"},{"b c","&"}} gives "a=1&b%20c=%26"; no
// fields give an empty body.
std::string form_body(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

HttpResponse http_post_form(std::string_view url, const FormFields& fields, const HttpHeaders& headers,
                            std::uint64_t cap) {
  const std::string body = form_body(fields);
  return perform(url, &body, "application/x-www-form-urlencoded", &headers, nullptr, nullptr, cap);
}

}  // namespace revoziz::net
