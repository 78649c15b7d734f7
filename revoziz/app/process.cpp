#include "revoziz/app/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace revoziz::app {

std::filesystem::path find_program(const std::string& name) {
  if (name.empty()) throw builtin::FileNotFoundError("No program named.");
  if (name.find('/') != std::string::npos) return name;
#ifdef _WIN32
  throw builtin::NotImplementedError("Looking up programs on PATH is not available on Windows.");
#else
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  throw builtin::FileNotFoundError(fmt::format("Program not found: {}", name));
#endif
}

void spawn_detached(const std::vector<std::string>& argv) {
#ifdef _WIN32
  (void)argv;
  throw builtin::NotImplementedError("Starting programs is not available on Windows.");
#else
  if (argv.empty()) throw builtin::ValueError("No program to start.");
  const std::string program = find_program(argv[0]).string();
  // Everything the children need is prepared here: between fork and exec only
  // async-signal-safe calls are allowed, since other threads may hold locks.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  char** env = environ;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    throw builtin::OSError(fmt::format("Could not start {}: {}", argv[0], std::strerror(errno)));

  pid_t middle = fork();
  if (middle < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    throw builtin::OSError(fmt::format("Could not start {}: {}", argv[0], std::strerror(e)));
  }
  if (middle == 0) {
    // A middle child that exits at once, so the program is adopted and reaped by the system.
    close(report[0]);
    setsid();
    pid_t child = fork();
    if (child != 0) {
      if (child < 0) {
        int e = errno;
        (void)!write(report[1], &e, sizeof e);
      }
      _exit(0);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) {
      dup2(null, STDIN_FILENO);
      close(null);
    }
    // Serial ports and other files of ours stay ours.
    if (report[1] > 3) close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    execve(program.c_str(), args.data(), env);
    int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }

  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes when the program has been started (close-on-exec) or carries the reason
  // why it could not be.
  int failure = 0;
  ssize_t n;
  while ((n = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure))
    throw builtin::OSError(
        fmt::format("Could not start {}: {}", argv[0], std::strerror(failure)));
#endif
}

}  // namespace revoziz::app
