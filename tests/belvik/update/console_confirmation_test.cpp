// The typed confirmation before running without in-app updates: the warning, the prompt, and
// the statuses of each answer, on injected streams and on a real process's console.
#include "belvik/update/console_confirmation.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/subprocess.hpp"

namespace belvik::update {
namespace {

const std::string WARNING =
    "WARNING: In-app software updates will be DISABLED.\n"
    "Security vulnerabilities and other defects in this program will \n"
    "not be fixed. Run in this mode only if you are certain that the \n"
    "latest version is itself defective for your purposes, or to \n"
    "compare versions.\n"
    "Type \u201cunsafe\u201d to confirm that you want this: ";

struct AnswerRow {
  const char* name;
  std::string input;
  std::optional<int> status;
  std::string after_prompt;
};

const AnswerRow ANSWERS[] = {
    {"Unsafe", "unsafe\n", std::nullopt, "Unsafe mode confirmed.\n"},
    {"UnsafeAtEndOfInput", "unsafe", std::nullopt, "Unsafe mode confirmed.\n"},
    {"CapitalU", "Unsafe\n", 1, "Not confirmed.\n"},
    {"TrailingBlank", "unsafe \n", 1, "Not confirmed.\n"},
    {"EmptyLine", "\n", 1, "Not confirmed.\n"},
    {"EndOfInput", "", 1, "\n"},
};

class Answer : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(Answer, PrintsTheWarningAndGivesTheStatus) {
  const AnswerRow& row = GetParam();
  std::istringstream in(row.input);
  std::ostringstream out;
  EXPECT_EQ(confirm_unsafe(in, out), row.status);
  EXPECT_EQ(out.str(), WARNING + row.after_prompt);
}

INSTANTIATE_TEST_SUITE_P(ConsoleConfirmation, Answer, ::testing::ValuesIn(ANSWERS),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe with its standard input from a pipe kept open, so that it waits at the prompt.
struct Probe {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  Probe() {
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(from_child), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    char* argv[] = {const_cast<char*>(CONFIRMATION_PROBE), nullptr};
    EXPECT_EQ(posix_spawn(&pid, CONFIRMATION_PROBE, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    in = to_child[1];
    out = from_child[0];
  }
  ~Probe() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (pid > 0) {
      kill(pid, SIGKILL);
      revoziz::testing::wait_process(pid);
    }
  }

  // Reads until `text` has arrived or the output ends.
  std::string read_until(const std::string& text) {
    std::string got;
    char buffer[256];
    while (got.find(text) == std::string::npos) {
      const ssize_t n = read(out, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    return got;
  }

  int wait() {
    const int status = revoziz::testing::wait_process(pid);
    pid = -1;
    return status;
  }
};

TEST(ConsoleConfirmation, AnInterruptAtThePromptEndsWith130) {
  Probe probe;
  ASSERT_EQ(probe.read_until("want this: "), WARNING);
  // The prompt is printed before the read starts; a signal that comes before the read is
  // still seen by the flag, so this needs no pause.
  kill(probe.pid, SIGINT);
  EXPECT_EQ(probe.wait(), 130);
}

TEST(ConsoleConfirmation, TheConsoleAnswerDecidesTheStatus) {
  for (const auto& [input, status] : {std::pair<std::string, int>{"unsafe\n", 0}, {"Unsafe\n", 1}, {"", 1}}) {
    Probe probe;
    ASSERT_EQ(probe.read_until("want this: "), WARNING);
    ASSERT_EQ(write(probe.in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(probe.in);
    probe.in = -1;
    EXPECT_EQ(probe.wait(), status) << input;
  }
}

}  // namespace
}  // namespace belvik::update
