/*
 * Tests the user-platform resource functions. It covers the per-system cache and source-tree
 * folders computed from an explicit system and home, and the environment-backed variants under a
 * fake home. It also covers the interchange-folder variable, whose warnings a memory log handler
 * captures, and opening a folder through a fake xdg-open on PATH that reports its arguments
 * through a FIFO. Service addresses built from deployment settings are tested last. A global
 * environment replaces HOME and clears the two developer variables before any test runs, so
 * functions that compute and keep their folders see only the fake home.
 */
#include "revoziz/user_platform/resources.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace revoziz::user_platform {
namespace {

using app::Os;
using revoziz::testing::ScopedEnv;
using revoziz::testing::TempFolder;
namespace fs = std::filesystem;

// Every test of this program runs with a made-up home folder and no developer variables, set
// before anything computes its folders.
class FakeHome : public ::testing::Environment {
 public:
  // The temporary folder exists before HOME points at it; passing nullptr clears each developer
  // variable, so a value from the caller's shell cannot leak into the tests.
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    home_ = std::make_unique<ScopedEnv>("HOME", folder_->path().c_str());
    git_root_ = std::make_unique<ScopedEnv>("NURV_GIT_ROOT", nullptr);
    interchange_ = std::make_unique<ScopedEnv>("NURV_DIR_INTERCHANGE_V1", nullptr);
  }
  // Reset in the reverse order of SetUp, so every ScopedEnv restores its variable before the
  // folder that HOME named is removed.
  void TearDown() override {
    interchange_.reset();
    git_root_.reset();
    home_.reset();
    folder_.reset();
  }
  // Reads HOME at call time, so it gives the fake folder only while this environment is set up.
  static fs::path home() { return fs::path(std::getenv("HOME")); }

 private:
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<ScopedEnv> home_, git_root_, interchange_;
};
// Registering through a static initializer hands the environment to gtest, which runs its SetUp
// before the first test and owns the object; the pointer is kept only so the call happens.
[[maybe_unused]] auto* const fake_home = ::testing::AddGlobalTestEnvironment(new FakeHome);

TEST(Folders, CacheRootsDependOnTheSystem) {
  const fs::path home = "/home/u";
  struct Case {
    Os os;
    const char* current;
    const char* legacy;
  };
  // Each case pairs the current and legacy cache roots expected for one system under the same
  // home.
  const Case cases[] = {
      {Os::WINDOWS, "/home/u/AppData/Local/Hestrel", "/home/u/AppData/Local/Korvant"},
      {Os::LINUX, "/home/u/.local/share/hestrel", "/home/u/.local/share/korvant"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hestrel_cache_folder_for(c.os, home), fs::path(c.current));
    EXPECT_EQ(kv_cache_folder_for(c.os, home), fs::path(c.legacy));
  }
  // Both functions must reject Os::OTHER with a plain std::runtime_error. The revoziz::Error
  // clause comes first so that a library error is reported as a failure instead of being taken by
  // the runtime_error clause.
  for (auto call : {hestrel_cache_folder_for, kv_cache_folder_for}) {
    try {
      call(Os::OTHER, home);
      ADD_FAILURE() << "no error";
    } catch (const revoziz::Error&) {
      ADD_FAILURE() << "a library error kind";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported operating system.");
    }
  }
}

TEST(Folders, SourceTreeRootComesFromTheVariableOnEverySystem) {
  const fs::path home = "/home/u";
  // A given source-tree root wins on every system, even Os::OTHER, where the call throws without
  // one.
  for (Os os : {Os::WINDOWS, Os::LINUX, Os::OTHER})
    EXPECT_EQ(rd_folder_for(os, "/src/tree", home), fs::path("/src/tree"));
  EXPECT_EQ(rd_folder_for(Os::WINDOWS, std::nullopt, home), fs::path(R"(C:\dev\git)"));
  EXPECT_EQ(rd_folder_for(Os::LINUX, std::nullopt, home), fs::path("/home/u/dev/git"));
  // An empty value counts as unset and falls back to the home-based default.
  EXPECT_EQ(rd_folder_for(Os::LINUX, "", home), fs::path("/home/u/dev/git"));
  try {
    rd_folder_for(Os::OTHER, std::nullopt, home);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported operating system. Please set NURV_GIT_ROOT.");
  }
}

TEST(Folders, CurrentSchemeHoldsFlashableAndRecentBelowTheHome) {
  const fs::path current = FakeHome::home() / ".local" / "share" / "hestrel";
  const fs::path legacy = FakeHome::home() / ".local" / "share" / "korvant";
  EXPECT_EQ(hestrel_cache_folder(), current);
  EXPECT_EQ(kv_cache_folder(), legacy);
  EXPECT_EQ(flashable_cache(), current / "flashable");
  EXPECT_EQ(recent_cache_folder(), current / "flashable" / "recent");
  EXPECT_EQ(dev_cache(), current / "dev");
  EXPECT_EQ(uuid_integrity_cache(), current / "uuid" / "integrity");
  EXPECT_EQ(image_cache_folder(), legacy / "doc_images");
  // Path arithmetic only: nothing was created.
  EXPECT_FALSE(fs::exists(current));
  EXPECT_FALSE(fs::exists(legacy));
}

// rd_folder keeps the first root it computes, so a later change to NURV_GIT_ROOT does not move it.
// The expected first value is the fake home's dev/git only because FakeHome cleared the variable
// before anything computed it. The definitions and package folders are all built on that same kept
// root.
TEST(Folders, SourceTreeRootIsTakenOnceFromTheEnvironment) {
  const fs::path first = rd_folder();
  EXPECT_EQ(first, FakeHome::home() / "dev" / "git");
  ScopedEnv later("NURV_GIT_ROOT", "/changed/later");
  EXPECT_EQ(rd_folder(), first);
  EXPECT_EQ(projectdata_folder(),
            first / "src" / "common" / "definitions" / DEFINITIONS_DATABASE_FOLDER);
  EXPECT_EQ(fw_package_folder(), first / "src" / "packages");
  EXPECT_EQ(mass_package_folder(), first / "src" / "packages" / "mass");
}

class LoggedFolders : public ::testing::Test {
 protected:
  // The module logger is set to DEBUG and gets an in-memory handler, so tests can compare the
  // exact formatted log lines.
  void SetUp() override {
    logger.set_level(util::logging::DEBUG);
    logger.add_handler(handler);
  }
  // Clears the handlers and the level again, so later tests see the logger's default
  // configuration.
  void TearDown() override {
    util::logging::reset(logger);
    logger.set_level(std::nullopt);
  }
  util::logging::Logger& logger = util::logging::get_logger("revoziz.user_platform.resources");
  std::shared_ptr<util::logging::MemoryHandler> handler =
      std::make_shared<util::logging::MemoryHandler>();
};

// An unset variable gives nullopt silently and a set one is returned as a path. The final call,
// made after the empty value was restored to unset, shows that the variable is read again on each
// call rather than kept.
TEST_F(LoggedFolders, InterchangeFolderIsReadAtEveryCall) {
  EXPECT_EQ(v1_interchange_folder(), std::nullopt);
  EXPECT_TRUE(handler->lines().empty());
  {
    ScopedEnv set("NURV_DIR_INTERCHANGE_V1", "/exports/v1");
    EXPECT_EQ(v1_interchange_folder(), fs::path("/exports/v1"));
  }
  {
    ScopedEnv empty("NURV_DIR_INTERCHANGE_V1", "");
    EXPECT_EQ(v1_interchange_folder(), std::nullopt);
  }
  // Exactly one warning is expected, from the empty value; neither the unset nor the path value
  // logs anything.
  EXPECT_EQ(handler->lines(),
            (std::vector<std::string>{"WARNING:revoziz.user_platform.resources:Invalid local "
                                      "environment variable: NURV_DIR_INTERCHANGE_V1 does not "
                                      "indicate a path."}));
  EXPECT_EQ(v1_interchange_folder(), std::nullopt);
}

// A fake file manager on PATH that writes its arguments, one per line, into a FIFO.
class FakeFileManager : public LoggedFolders {
 protected:
  void SetUp() override {
    // The base SetUp runs first so the handler is attached before anything can log.
    LoggedFolders::SetUp();
    fifo = bin.path() / "args";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto script = bin.path() / "xdg-open";
    std::FILE* f = std::fopen(script.c_str(), "w");
    // %% and \\n are escapes for fprintf, so the shell sees printf '%s\n'. It writes the argument
    // count, then each argument on its own line, into the FIFO, whose path is embedded in single
    // quotes.
    std::fprintf(f, "#!/bin/sh\nprintf '%%s\\n' \"$#\" \"$@\" > '%s'\n", fifo.c_str());
    std::fclose(f);
    // owner_all gives the owner read, write and execute, which is what lets the shell run the
    // script by name.
    fs::permissions(script, fs::perms::owner_all);
    // The fake's folder is put first on PATH, so it is found before any other xdg-open.
    path = std::make_unique<ScopedEnv>(
        "PATH", (bin.path().string() + ":" + std::getenv("PATH")).c_str());
    // Opened non-blocking because a blocking read-side open of a FIFO waits for a writer. Having
    // the read end open already also lets the script's write-side open go ahead.
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
  }
  void TearDown() override {
    // reader is still -1 if SetUp stopped before the open.
    if (reader >= 0) close(reader);
    path.reset();
    LoggedFolders::TearDown();
  }

  // What the fake wrote, once it has closed the FIFO; waits on the descriptor with a generous
  // deadline, never a fixed pause.
  std::string arguments_written() {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(60);
    std::string text;
    while (steady_clock::now() < deadline) {
      pollfd p{reader, POLLIN, 0};
      auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      // Waits for input up to the time left, but at least 1 ms; a timeout or error just loops back
      // to recheck the deadline.
      if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      char buffer[512];
      ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
      // A read of 0 is end of file after the writer closed. It ends the wait only once some text
      // has arrived, so an end of file seen before the script wrote anything is ignored.
      if (n == 0 && !text.empty()) return text;
    }
    ADD_FAILURE() << "the file manager never wrote";
    return text;
  }

  TempFolder bin;
  fs::path fifo;
  std::unique_ptr<ScopedEnv> path;
  int reader = -1;
};

// The folder name holds a semicolon, $HOME and quotes. Getting back a count of 1 and the name
// unchanged shows it reached xdg-open as one argument with no shell expansion.
TEST_F(FakeFileManager, OpenFolderHandsTheFolderAsOneArgumentWithoutAShell) {
  TempFolder target;
  fs::path folder = target.path() / "my files; echo $HOME 'quoted'";
  fs::create_directory(folder);
  EXPECT_TRUE(open_folder(folder));
  EXPECT_EQ(arguments_written(), "1\n" + folder.string() + "\n");
  EXPECT_TRUE(handler->lines().empty());
}

// A plain file and a missing path both make open_folder return false and log one error naming the
// path; clearing the handler for each path limits each check to that path's line.
TEST_F(FakeFileManager, OpenFolderStopsAfterNotAFolder) {
  TempFolder target;
  fs::path file = target.path() / "file.txt";
  std::fclose(std::fopen(file.c_str(), "w"));
  for (const fs::path& path : {file, target.path() / "missing"}) {
    handler->clear();
    EXPECT_FALSE(open_folder(path));
    EXPECT_EQ(handler->lines(), (std::vector<std::string>{
                                    "ERROR:revoziz.user_platform.resources:Not a folder: “" +
                                    path.string() + "”."}));
  }
}

TEST(ServiceAddresses, BuildsTheAddressesFromDeploymentSettings) {
  // The first base loses its trailing slash, both bases are listed in the order given, and the
  // metadata host gets https plus a fixed path for each of the two metadata addresses.
  auto addresses = make_service_addresses("https://defs.example.test/db/",
                                          "http://defs.example.test:8080/db", "meta.example.test");
  EXPECT_EQ(addresses.interchange_base_2, "https://defs.example.test/db");
  EXPECT_EQ(urls_interchange_base(addresses),
            (std::vector<std::string>{"https://defs.example.test/db",
                                      "http://defs.example.test:8080/db"}));
  EXPECT_EQ(url_metadata(addresses), "https://meta.example.test/quaymark/");
  EXPECT_EQ(url_metadata_plugin(addresses), "https://meta.example.test/quaymark-subsidiary/");
  // Each of these is rejected: an http first base, a base with no host, and a metadata host that
  // is empty, carries a scheme or carries a path.
  EXPECT_THROW(make_service_addresses("http://defs.example.test", "", "meta.example.test"),
               builtin::ValueError);
  EXPECT_THROW(make_service_addresses("https://", "", "meta.example.test"), builtin::ValueError);
  for (const char* host : {"", "https://meta.example.test", "meta.example.test/x"})
    EXPECT_THROW(make_service_addresses("https://d.example.test", "", host), builtin::ValueError)
        << host;
}

}  // namespace
}  // namespace revoziz::user_platform
