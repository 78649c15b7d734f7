#include "revoziz/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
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

struct Sink {
  Bytes body;
  std::uint64_t cap = 0;
  bool overflow = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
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

HttpResponse perform(std::string_view url, const std::string* post, std::string_view content_type) {
  if (!is_https(url)) throw builtin::ValueError("Only HTTPS addresses are used.");
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const HttpSettings s = setting().get();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw std::bad_alloc();
  CURL* c = curl.get();
  const std::string address(url);
  Sink sink;
  sink.cap = s.max_body_size;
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
  REVOZIZ_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
  // libcurl measures stalls in whole seconds: below one byte per second for that long.
  const long idle_seconds = std::max<long>(1, static_cast<long>((s.idle_timeout.count() + 999) / 1000));
  REVOZIZ_SET(CURLOPT_LOW_SPEED_LIMIT, 1L);
  REVOZIZ_SET(CURLOPT_LOW_SPEED_TIME, idle_seconds);
  REVOZIZ_SET(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.max_body_size));
  REVOZIZ_SET(CURLOPT_WRITEFUNCTION, on_data);
  REVOZIZ_SET(CURLOPT_WRITEDATA, &sink);
  REVOZIZ_SET(CURLOPT_ERRORBUFFER, error);
  std::unique_ptr<curl_slist, ListFree> headers;
  if (post != nullptr) {
    const std::string header = "Content-Type: " + std::string(content_type);
    headers.reset(curl_slist_append(nullptr, header.c_str()));
    if (!headers) throw std::bad_alloc();
    REVOZIZ_SET(CURLOPT_HTTPHEADER, headers.get());
    REVOZIZ_SET(CURLOPT_POSTFIELDS, post->data());
    REVOZIZ_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
  }
#undef REVOZIZ_SET
  if (!o.refused().empty()) {
    HttpResponse r;
    r.outcome = HttpOutcome::connection;
    r.detail = o.refused();
    return r;
  }
  const CURLcode rc = curl_easy_perform(c);
  HttpResponse r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.detail = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
  if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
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

HttpResponse http_get(std::string_view url) { return perform(url, nullptr, {}); }

HttpResponse http_post(std::string_view url, std::string_view body, std::string_view content_type) {
  const std::string copy(body);
  return perform(url, &copy, content_type);
}

}  // namespace revoziz::net
