// A local HTTPS server for fuzz targets whose untrusted input arrives over the network: it
// listens on 127.0.0.1 with a certificate made at start-up, and answers every request, one
// connection at a time, with what the current handler returns. The library's requests go to
// it through the ordinary HTTPS client, trusting only that certificate.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "revoziz/net/http.hpp"

namespace revoziz::fuzz {

// Serves HTTPS on a loopback port chosen by the kernel, with a self-signed certificate made in the
// constructor. A detached thread handles one connection at a time, and each request is passed to
// whichever handler is installed at that moment.
class HttpsPeer {
 public:
  // What a handler returns. Its status, content type and body become the response's status code,
  // Content-Type header and body.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  using Handler = std::function<Answer(const std::string& method, const std::string& target, const std::string& body)>;

  // The one peer of the process, never destroyed: its thread serves until the process ends.
  static HttpsPeer& instance() {
    // Allocated with new and never deleted, so the detached serving thread, which holds `this`,
    // never outlives its object. Initialising a function-local static builds the peer exactly
    // once, even if several threads make the first call together.
    static HttpsPeer* peer = new HttpsPeer;
    return *peer;
  }

  // port_ is the port the kernel assigned when binding to port 0, read back with getsockname.
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void set_handler(Handler handler) {
    // Pairs with the locked copy in answer(): a new handler applies from the next request, while a
    // call already running keeps the copy it took.
    std::lock_guard guard(mutex_);
    handler_ = std::move(handler);
  }
  // Short time-outs: the peer answers at once or not at all.
  net::HttpSettings http_settings() const {
    net::HttpSettings s;
    // The certificate is its own issuer, so its PEM file can serve as the client's CA file.
    s.ca_file = ca_file_;
    s.connect_timeout = std::chrono::milliseconds(2000);
    s.idle_timeout = std::chrono::milliseconds(2000);
    s.total_timeout = std::chrono::milliseconds(5000);
    return s;
  }

 private:
  HttpsPeer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) fail("key");
    // Version value 2 means X.509 v3, which is required for the subjectAltName extension added
    // below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting validity an hour in the past tolerates small clock differences; the certificate
    // expires a year after start-up.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equal to subject makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    if (san == nullptr) fail("extension");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    if (X509_sign(cert, key, EVP_sha256()) == 0) fail("sign");

    // The process id in the file name keeps fuzzing processes running in parallel from overwriting
    // each other's certificate.
    ca_file_ = (std::filesystem::temp_directory_path() / ("fuzz-https-peer-" + std::to_string(::getpid()) + ".pem"))
                   .string();
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    if (f == nullptr || PEM_write_X509(f, cert) == 0) fail("certificate file");
    std::fclose(f);
    // A static is used because atexit takes only a captureless function, and that function still
    // needs the path.
    static std::string certificate;
    certificate = ca_file_;
    std::atexit([] { std::remove(certificate.c_str()); });

    ssl_ = SSL_CTX_new(TLS_server_method());
    if (ssl_ == nullptr || SSL_CTX_use_certificate(ssl_, cert) != 1 || SSL_CTX_use_PrivateKey(ssl_, key) != 1) {
      fail("context");
    }
    // The SSL_CTX_use_* calls take their own references, so freeing cert and key here leaves the
    // context's copies intact.
    X509_free(cert);
    EVP_PKEY_free(key);

    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // A backlog of 16 queues clients waiting while the single thread serves another connection.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      fail("listener");
    }
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "https peer: %s failed\n", what);
    std::abort();
  }

  void serve() {
    for (;;) {
      // Failed accepts are simply retried; the loop never ends.
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ssl_);
      SSL_set_fd(ssl, fd);
      // A failed handshake skips the answer, but the connection is still shut down, freed and
      // closed.
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void answer(SSL* ssl) {
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      // The size cap is checked before appending, so the head buffer can reach just over 1 MiB
      // plus one 4096-byte read before the connection is dropped.
      if (n <= 0 || in.size() > (1u << 20)) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = in.substr(0, head_end);
    std::size_t content_length = 0;
    // Starting at the first CRLF skips the request line. For example, with head "POST /x
    // HTTP/1.1\r\nContent-Length: 5", at = 16 and line = "Content-Length: 5"; strtoul skips the
    // space and yields 5.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) {
        content_length = std::strtoul(line.c_str() + 15, nullptr, 10);
      }
    }
    // Body bytes that arrived together with the head are kept; the body is then read until it
    // reaches content_length.
    std::string body = in.substr(head_end + 4);
    while (body.size() < content_length) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      body.append(buf, static_cast<std::size_t>(n));
    }
    const std::string request_line = head.substr(0, head.find("\r\n"));
    // For example, "GET /a?b HTTP/1.1" gives method "GET" and target "/a?b".
    const std::string method = request_line.substr(0, request_line.find(' '));
    const std::size_t target_start = request_line.find(' ') + 1;
    const std::string target = request_line.substr(target_start, request_line.find(' ', target_start) - target_start);
    Handler handler;
    {
      std::lock_guard guard(mutex_);
      handler = handler_;
    }
    // With no handler installed, every request gets an empty 404 text/plain answer.
    const Answer a = handler ? handler(method, target, body) : Answer{404, "", "text/plain"};
    // "Connection: close" matches serve(), which closes the socket after this single response.
    const std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: " + a.content_type +
                            "\r\nContent-Length: " + std::to_string(a.body.size()) +
                            "\r\nConnection: close\r\n\r\n" + a.body;
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
  }

  std::string ca_file_;
  SSL_CTX* ssl_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  Handler handler_;
};

}  // namespace revoziz::fuzz
