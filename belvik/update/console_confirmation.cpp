/*
 * Asks on the console for the word "unsafe" before running without updates, and gives an exit
 * status for any other answer. confirm_unsafe reads from any stream; confirm_unsafe_on_console
 * installs a SIGINT handler, reads standard input byte by byte and restores the previous handler,
 * so Ctrl+C at the prompt returns 130 rather than ending the process at once.
 */
#include "belvik/update/console_confirmation.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>

namespace belvik::update {

namespace {

constexpr const char* WARNING_LINES[] = {
    "WARNING: In-app software updates will be DISABLED.",
    "Security vulnerabilities and other defects in this program will ",
    "not be fixed. Run in this mode only if you are certain that the ",
    "latest version is itself defective for your purposes, or to ",
    "compare versions.",
};

void print_warning(std::ostream& out) {
  for (const char* line : WARNING_LINES) out << line << '\n';
  // Flushed because the prompt has no newline and would otherwise stay buffered while input is
  // awaited.
  out << "Type \u201cunsafe\u201d to confirm that you want this: " << std::flush;
}

std::optional<int> answer_status(const std::optional<std::string>& answer, std::ostream& out) {
  if (!answer) {
    // On end of input the newline moves the shell's next prompt off the prompt line.
    out << std::endl;
    return 1;
  }
  // Exact, case-sensitive match: "Unsafe" or "unsafe " with a trailing blank is refused.
  if (*answer != "unsafe") {
    out << "Not confirmed." << std::endl;
    return 1;
  }
  out << "Unsafe mode confirmed." << std::endl;
  return std::nullopt;
}

volatile sig_atomic_t console_interrupted = 0;

// The handler only sets the flag; the reading loop acts on it.
extern "C" void on_interrupt(int) { console_interrupted = 1; }

enum class Read { LINE, END, INTERRUPTED };

// One line from standard input, byte by byte so that nothing beyond it is taken. SIGINT stays
// blocked except inside ppoll, so an interrupt that comes before the wait is not lost.
Read read_console_line(std::string& line) {
  sigset_t interrupt;
  sigset_t previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  // The caller's mask without SIGINT, so ppoll unblocks the signal only while waiting.
  sigset_t waiting = previous;
  sigdelset(&waiting, SIGINT);
  Read outcome = Read::END;
  for (;;) {
    if (console_interrupted) {
      outcome = Read::INTERRUPTED;
      break;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&input, 1, nullptr, &waiting);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // End of input after some characters still counts as a line; with none it is END.
    if (got <= 0) {
      outcome = line.empty() ? Read::END : Read::LINE;
      break;
    }
    if (c == '\n') {
      outcome = Read::LINE;
      break;
    }
    line += c;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return outcome;
}

}  // namespace

std::optional<int> confirm_unsafe(std::istream& in, std::ostream& out) {
  print_warning(out);
  std::string answer;
  if (!std::getline(in, answer)) return answer_status(std::nullopt, out);
  return answer_status(answer, out);
}

std::optional<int> confirm_unsafe_on_console() {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  console_interrupted = 0;
  sigaction(SIGINT, &action, &previous);
  // Caught from before the prompt shows.
  print_warning(std::cout);
  std::string answer;
  const Read outcome = read_console_line(answer);
  sigaction(SIGINT, &previous, nullptr);
  if (outcome == Read::INTERRUPTED) {
    std::cout << std::endl;
    // 130 is 128 plus SIGINT's number 2, the status shells report for a process ended by Ctrl+C.
    return 130;
  }
  return answer_status(outcome == Read::LINE ? std::optional<std::string>(answer) : std::nullopt, std::cout);
}

}  // namespace belvik::update
