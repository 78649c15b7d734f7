// Runs an external program from an argument list (no shell) and captures its standard output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace revoziz::testing {

struct ProcessResult {
  int exit_status = -1;
  std::string out;
  // Only when run_process was given a file for standard error.
  std::string err;
};

// Starts `argv` with standard input from `stdin_path` and standard output into a pipe whose
// reading end goes to `out`; standard error goes to `stderr_path` when given.
inline pid_t spawn_process(const std::vector<std::string>& argv, const std::string& stdin_path,
                           int& out, const std::string& stderr_path = {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  out = pipe_fds[0];
  return pid;
}

// The exit status, or -1 when a signal ended the program.
inline int wait_process(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard input comes from `stdin_path` when given, else from /dev/null. With `stderr_path`,
// standard error is written there and read back into `err`.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::string& stdin_path = "/dev/null",
                                 const std::string& stderr_path = {}) {
  int out = -1;
  const pid_t pid = spawn_process(argv, stdin_path, out, stderr_path);
  ProcessResult result;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(out, buffer, sizeof buffer);
    if (got > 0) {
      result.out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  close(out);
  result.exit_status = wait_process(pid);
  if (!stderr_path.empty()) {
    const int err = open(stderr_path.c_str(), O_RDONLY);
    if (err >= 0) {
      ssize_t got = 0;
      while ((got = read(err, buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<std::size_t>(got));
      close(err);
    }
  }
  return result;
}

// A program left running while a test talks to it: the first line of its standard output is
// read at the start (empty when the program ended before writing one); the program is stopped
// with SIGTERM at the latest when this object goes.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv)
      : pid_(spawn_process(argv, "/dev/null", out_)) {
    char c = 0;
    for (;;) {
      const ssize_t got = read(out_, &c, 1);
      if (got == 1 && c != '\n') {
        first_line_ += c;
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  ~BackgroundProcess() { stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  const std::string& first_line() const { return first_line_; }

  // Sends SIGTERM and waits; the exit status, or -1 when a signal ended the program.
  int stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      status_ = wait_process(pid_);
      pid_ = -1;
      close(out_);
    }
    return status_;
  }

 private:
  int out_ = -1;  // before pid_, which the constructor sets along with it
  pid_t pid_ = -1;
  int status_ = -1;
  std::string first_line_;
};

}  // namespace revoziz::testing
