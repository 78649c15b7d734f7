// Runs a function with standard output and standard error sent to temporary files, so a test
// sees exactly what a console would.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace revoziz::testing {

struct ConsoleOutput {
  std::string out;
  std::string err;
};

class RedirectedFd {
 public:
  RedirectedFd(int fd, std::FILE* stream) : fd_(fd), stream_(stream), file_(std::tmpfile()) {
    if (!file_) throw std::runtime_error("tmpfile failed");
    std::fflush(stream_);
    saved_ = dup(fd_);
    if (saved_ < 0 || dup2(fileno(file_), fd_) < 0) throw std::runtime_error("dup2 failed");
  }
  ~RedirectedFd() {
    restore();
    std::fclose(file_);
  }
  RedirectedFd(const RedirectedFd&) = delete;
  RedirectedFd& operator=(const RedirectedFd&) = delete;

  // Puts the descriptor back and returns what was written meanwhile.
  std::string finish() {
    restore();
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  std::FILE* stream_;
  std::FILE* file_;
  int saved_ = -1;
};

inline ConsoleOutput capture_console(const std::function<void()>& body) {
  RedirectedFd out(STDOUT_FILENO, stdout);
  RedirectedFd err(STDERR_FILENO, stderr);
  body();
  ConsoleOutput result;
  result.err = err.finish();
  result.out = out.finish();
  return result;
}

}  // namespace revoziz::testing
