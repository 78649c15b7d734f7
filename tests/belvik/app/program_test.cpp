// The program as a process: its command line, its exit statuses and its console output, and a
// whole start (toolkit options reaching the toolkit, --file, a termination request).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/temp_folder.hpp"

extern char** environ;

namespace belvik::app {
namespace {

namespace fs = std::filesystem;
namespace nb = revoziz::gen::nurvbus3c;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A home with its own settings and cache, a dummy deployment, and the environment the program
// runs in.
class Sandbox {
 public:
  Sandbox() {
    const fs::path& root = folder_.path();
    for (const char* sub : {"config", "cache", "runtime", "dep"}) fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    std::string guards;
    std::uint32_t i = 0;
    for (auto g : nb::GUARD_CONSTANTS) guards += fmt::format("    {}: 0x{:08X}\n", nb::name(g), 0x10000000u + i++);
    std::ofstream(root / "dep" / "deployment.yaml")
        << "format: 1\nbus:\n  guard_values:\n" << guards
        << "settings:\n  file_key: abcdefghijklmnopqrstuvwxyz012345\n"
           "  legacy_safety_crc: {init: 1, xor_out: 2}\n  signoff_crc: {init: 3, xor_out: 4}\n"
           "project_data:\n  definitions_database: []\n  metadata_service: https://meta.example.test\n"
           "sign_in:\n  client_ids: {Belvik: a}\n  internal_client_id: b\n"
           "  external_authority: https://login.example.test/e\n"
           "  internal_authority: https://login.example.test/i\n  email_domains: [example.test]\n"
           "legacy_sso: {base_address: \"https://sso.example.test\", client_id: c, client_secret: d}\n"
           "update: {repo_url: \"https://u.example.test\", root_metadata: root.json}\n";
    std::ofstream(root / "dep" / "root.json") << "{}";
    env_ = {"HOME=" + root.string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
            "BELVIK_DEPLOYMENT=" + (root / "dep" / "deployment.yaml").string(),
            // A toolkit option on the command line must choose the platform.
            "QT_QPA_PLATFORM=none-such",
            "ASAN_OPTIONS=detect_leaks=0",
            std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  }
  // Replaces `from` by `to` in the deployment configuration.
  void edit_deployment(const std::string& from, const std::string& to) {
    const fs::path path = folder_.path() / "dep" / "deployment.yaml";
    std::ifstream in(path);
    std::string text(std::istreambuf_iterator<char>(in), {});
    in.close();
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(path) << text;
  }
  void accept_eula() { std::ofstream(folder_.path() / "config" / "korvant.conf") << "[belvik]\neula_accepted=true\n"; }
  const fs::path& root() const { return folder_.path(); }
  // "flashable/recent" below the cache root in this home; the program makes it.
  fs::path recent_folder() const { return root() / ".local" / "share" / "hestrel" / "flashable" / "recent"; }
  void set(const std::string& name, const std::string& value) {
    for (auto& entry : env_)
      if (entry.starts_with(name + "=")) entry = name + "=" + value;
  }
  std::vector<std::string>& environment() { return env_; }

 private:
  revoziz::testing::TempFolder folder_;
  std::vector<std::string> env_;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Runs the program to its end with standard output and error on pipes (or both on a
// pseudo-terminal), standard input empty.
Outcome run(Sandbox& sandbox, std::vector<std::string> arguments, bool on_terminal = false) {
  std::vector<std::string> argv{BELVIK_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto args = pointers(argv);
  auto env = pointers(sandbox.environment());
  Outcome outcome;
  if (on_terminal) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::execve(args[0], args.data(), env.data());
      ::_exit(127);
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.err = text;
    return outcome;
  }
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  std::thread reader([&] { outcome.err = read_all(err[0]); });
  outcome.out = read_all(out[0]);
  reader.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

TEST(ProgramTest, CommandLineEndsWithItsStatuses) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out_has;  // empty: nothing on standard output
    std::string err_has;  // empty: nothing on standard error
  };
  const Case cases[] = {
      {{"-V"}, 0, "04\n", ""},
      {{"--advanced", "--version"}, 0, "04\n", ""},
      {{"-h"}, 0,
       "Usage: Belvik [OPTIONS]\n\nGUI application for programming Korvant devices with new firmware, "
       "assets and prepackaged settings.\n",
       ""},
      {{"-f"}, 2, "", "--file"},
      {{"-v", ":help"}, 0, "built-in manual", "Exiting due to :help."},
      {{"-v", "matches-no-logger-at-all"}, 1, "", "[ERROR] "},
      {{"--nimbapp"}, 0, "", ""},
      {{"-f", "--nimbapp-session=1"}, 0, "", ""},
      {{"-v", "matches-no-logger-at-all", "--nimbappX"}, 0, "", ""},
      // Without the EULA accepted and no dialog possible: the deployment is read first.
      {{"-platform", "offscreen"}, 1, "", "[ERROR] Cannot read the deployment configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.arguments, " ")));
    Sandbox sandbox;
    if (c.err_has.starts_with("[ERROR] Cannot read")) sandbox.set("BELVIK_DEPLOYMENT", "/none/such.yaml");
    const Outcome outcome = run(sandbox, c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    if (c.out_has.empty()) {
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_NE(outcome.out.find(c.out_has), std::string::npos) << outcome.out;
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_NE(outcome.err.find(c.err_has), std::string::npos) << outcome.err;
    }
  }
}

TEST(ProgramTest, HelpEndsWithTheCommonEpilogue) {
  Sandbox sandbox;
  const Outcome outcome = run(sandbox, {"--help"});
  EXPECT_NE(outcome.out.find("-f,--file PATH"), std::string::npos);
  EXPECT_NE(outcome.out.find("show any experimental advanced features"), std::string::npos);
  EXPECT_TRUE(outcome.out.ends_with(
      "This program was developed by Korvant.\nFor support, please contact your local Korvant official.\n"))
      << outcome.out;
}

// On a terminal the library would colour its error prefix; this program never does.
TEST(ProgramTest, ErrorPrefixIsPlainOnATerminal) {
  Sandbox sandbox;
  const Outcome outcome = run(sandbox, {"-v", "matches-no-logger-at-all"}, true);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("[ERROR] Regular expression"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome.err;
}

// An error that nothing below handles ends the program as the console errors do, not through
// std::terminate.
TEST(ProgramTest, AnErrorThatEscapesEndsWithItsMessageAndStatus1) {
  Sandbox sandbox;
  sandbox.accept_eula();
  const fs::path blocked = sandbox.recent_folder().parent_path().parent_path();
  fs::create_directories(blocked.parent_path());
  std::ofstream(blocked) << "a file where the cache root's folder belongs";
  const Outcome outcome = run(sandbox, {"-platform", "offscreen"});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_TRUE(outcome.err.starts_with("[ERROR] ")) << outcome.err;
  EXPECT_NE(outcome.err.find(blocked.string()), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("terminate"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

// A malformed deployment configuration is refused with its validation errors: every kind of
// value that the reader refuses reaches the error's handler, in whatever build the program
// comes from.
TEST(ProgramTest, AMalformedDeploymentEndsWithItsValidationErrorsAndStatus1) {
  struct Case {
    std::string from, to;
    std::string message;  // the wrapped console text with its lines joined
  };
  const Case cases[] = {
      {"format: 1", "format: one", "1 validation error for deployment configuration format: Not an integer."},
      {"init: 1,", "init: [1],", "settings.legacy_safety_crc.init: Not an integer."},
      {"SET_DEBUG_MODE_PASSWORD: 0x", "SET_DEBUG_MODE_PASSWORD: x",
       "bus.guard_values['SET_DEBUG_MODE_PASSWORD']: Not an integer."},
      {"email_domains: [example.test]", "email_domains: {a: 1}", "sign_in.email_domains: Not a list."},
      {"client_ids: {Belvik: a}", "client_ids: [a]", "sign_in.client_ids: Not a map."},
      {"legacy_sso: {", "legacy_sso: [{", "Cannot read the deployment configuration: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    Sandbox sandbox;
    sandbox.accept_eula();
    sandbox.edit_deployment(c.from, c.to);
    const Outcome outcome = run(sandbox, {"-platform", "offscreen"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    std::string joined;
    for (char ch : outcome.err) {
      const bool space = std::isspace(static_cast<unsigned char>(ch)) != 0;
      if (!space || (!joined.empty() && joined.back() != ' ')) joined += space ? ' ' : ch;
    }
    EXPECT_TRUE(joined.starts_with("[ERROR] Cannot read the deployment configuration: ")) << outcome.err;
    EXPECT_NE(joined.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("terminate"), std::string::npos) << outcome.err;
  }
}

// A running program: started in the background, read until a condition, then asked to end.
class Running {
 public:
  Running(Sandbox& sandbox, std::vector<std::string> arguments) : err_path_(sandbox.root() / "stderr.txt") {
    std::vector<std::string> argv{BELVIK_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto args = pointers(argv);
    auto env = pointers(sandbox.environment());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Running() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string err() const {
    std::ifstream in(err_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Whether standard error came to hold `text` before the (generous) deadline.
  bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (err().find(text) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return err().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int terminate() {
    if (status_ >= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  fs::path err_path_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The toolkit takes the platform from the command line (the environment names none that
// exists), the program starts, scans, and ends on a termination request like a closed window.
TEST(ProgramTest, ToolkitOptionsReachTheToolkitAndTheProgramRuns) {
  Sandbox sandbox;
  sandbox.accept_eula();
  Running program(sandbox, {"-v", "-platform", "offscreen", "--advanced"});
  ASSERT_TRUE(program.wait_for("Status update: Scan completed.")) << program.err();
  EXPECT_NE(program.err().find("INFO:belvik.app:Starting up."), std::string::npos);
  EXPECT_EQ(program.terminate(), 0) << program.err();
  const std::string err = program.err();
  EXPECT_NE(err.find("Saving window state to "), std::string::npos) << err;
  EXPECT_NE(err.find("INFO:belvik.app:Closing down."), std::string::npos) << err;
  EXPECT_EQ(err.find("Closing down after the flash"), std::string::npos);
  // The program made the recent-files folder below its cache root.
  EXPECT_TRUE(fs::is_directory(sandbox.recent_folder()));
}

// --file: the file-selected region is first reset by the end of the start-up initialisation,
// then the preselected file is chosen.
TEST(ProgramTest, PreselectedFileIsChosenAfterTheInitialisation) {
  Sandbox sandbox;
  sandbox.accept_eula();
  Running program(sandbox, {"-v", "belvik.window.states", "-platform", "offscreen", "-f",
                            "/data/SW0650-50v04.kpk"});
  ASSERT_TRUE(program.wait_for("BinaryState: file_selected switched to true.")) << program.err();
  const std::string err = program.err();
  const auto reset = err.find("BinaryState: file_selected switched to false.");
  const auto chosen = err.find("BinaryState: file_selected switched to true.");
  ASSERT_NE(reset, std::string::npos) << err;
  EXPECT_LT(reset, chosen);
  EXPECT_LT(err.find("Status update: Scan completed."), chosen);
  EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace belvik::app
