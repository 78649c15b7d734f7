/*
 * Checks the application helpers for platform detection, asset location and program lookup, using
 * ScopedEnv to set environment variables and TempFolder for scratch folders. The asset tests
 * compare what the lookup functions return, with and without the package variables, against
 * TEST_FOLDER in the build tree. One test starts this same test binary again through a symbolic
 * link, with a made-up argv[0], and reads the child's stdout through a pipe. The child runs only
 * PrintLocalDirectoryForParent, which skips unless the marker variable is set. The process tests
 * write small files into a temporary folder and put that folder on PATH.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "revoziz/app/assets.hpp"
#include "revoziz/app/platform.hpp"
#include "revoziz/app/process.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"

// Passed to posix_spawn so the child inherits the current environment, including the marker
// variable set just before the spawn.
extern char** environ;

namespace revoziz::app {
namespace {

using revoziz::testing::ScopedEnv;
using revoziz::testing::TempFolder;
namespace fs = std::filesystem;

// The folder that get_local_directory() must resolve to in a loose build. Both sides of each
// comparison go through weakly_canonical, so links and dot segments cannot make equal folders
// differ.
const fs::path TEST_FOLDER = fs::path(REVOZIZ_BINARY_DIR) / "tests" / "revoziz" / "app";

TEST(Platform, DetectsTheSystemItWasBuiltFor) {
#ifdef __linux__
  // These four queries are checked only on Linux; on other systems only the exception check below
  // runs.
  EXPECT_EQ(os_name(), "Linux");
  EXPECT_TRUE(is_linux());
  EXPECT_FALSE(is_windows());
  EXPECT_EQ(current_os(), Os::LINUX);
#endif
  // Handlers are tried in order: the error must not be a revoziz::Error, but must be catchable as
  // std::runtime_error with exactly this message.
  try {
    throw UnsupportedOperatingSystem();
  } catch (const revoziz::Error&) {
    ADD_FAILURE() << "a library error kind";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported operating system.");
  }
}

TEST(Assets, LooseBuildFindsAssetsBesideTheProgramWhateverTheWorkingFolder) {
  // The package variable is cleared, so the unpack folder, though set, must play no part.
  ScopedEnv image(ENV_PACKAGE.data(), nullptr);
  ScopedEnv unpacked(ENV_UNPACK_FOLDER.data(), "/ignored/without/package");
  TempFolder elsewhere;
  auto before = fs::current_path();
  // Moving to an unrelated working folder shows that the lookup does not depend on it. Only EXPECT
  // checks, which never return early, sit between this change and the restore.
  fs::current_path(elsewhere.path());
  EXPECT_FALSE(is_packaged());
  auto local = get_local_directory();
  auto changelog = get_changelog_html();
  fs::current_path(before);
  EXPECT_EQ(fs::weakly_canonical(local), fs::weakly_canonical(TEST_FOLDER));
  EXPECT_EQ(changelog, local / "resource" / "changelog.html");
  EXPECT_EQ(get_eula_html(), local / "resource" / "eula.html");
}

TEST(Assets, PackagedBuildFindsAssetsInItsUnpackFolder) {
  TempFolder unpack;
  // With both package variables set, the unpack folder becomes the local folder and resources sit
  // under its resource subfolder.
  ScopedEnv image(ENV_PACKAGE.data(), "/opt/Belvik.AppImage");
  ScopedEnv unpacked(ENV_UNPACK_FOLDER.data(), unpack.path().c_str());
  EXPECT_TRUE(is_packaged());
  EXPECT_EQ(get_local_directory(), unpack.path());
  EXPECT_EQ(get_resource_directory(), unpack.path() / "resource");
  EXPECT_EQ(get_asset("icons/app.png"), unpack.path() / "resource" / "icons" / "app.png");
  EXPECT_EQ(get_changelog_html(), unpack.path() / FILE_CHANGELOG_HTML);
  EXPECT_EQ(get_eula_html(), unpack.path() / FILE_ELUA_HTML);
}

TEST(Assets, RefusesPathsThatLeaveTheResourceFolder) {
  // An absolute path, a leading parent step and a path that climbs above its start all throw
  // ValueError. a/../b goes into a, back out, then into b, so it stays inside and is accepted.
  for (const char* subpath : {"/etc/passwd", "../secret", "a/../../b"})
    EXPECT_THROW(get_asset(subpath), builtin::ValueError) << subpath;
  EXPECT_NO_THROW(get_asset("a/../b"));
}

// Run in a child by the next test: prints the local folder.
TEST(Assets, PrintLocalDirectoryForParent) {
  // Skips unless the parent test set the marker, so a normal suite run prints nothing here.
  if (!std::getenv("REVOZIZ_PRINT_LOCAL_DIRECTORY")) GTEST_SKIP() << "only as a child";
  std::printf("local=%s\n", get_local_directory().c_str());
}

TEST(Assets, LocalFolderComesFromTheRealProgramNotFromTheFirstWord) {
  // Start this test program through a link in another folder, under a made-up first word.
  TempFolder other;
  fs::path link = other.path() / "linked-test";
  // The link lives in a temporary folder. A local folder derived from the start path would point
  // there instead of at TEST_FOLDER.
  fs::create_symlink(executable_path(), link);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
  // end.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  ScopedEnv marker("REVOZIZ_PRINT_LOCAL_DIRECTORY", "1");
  ScopedEnv image(ENV_PACKAGE.data(), nullptr);
  // argv[0] names a path that does not exist. The filter makes the child run only the printing
  // test.
  std::string first_word = "/made/up/program";
  std::string filter = "--gtest_filter=Assets.PrintLocalDirectoryForParent";
  char* argv[] = {first_word.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, link.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write end before reading. Otherwise an open writer remains and
  // read never reaches end of file.
  close(pipe_fds[1]);
  std::string output;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  auto at = output.find("local=");
  ASSERT_NE(at, std::string::npos) << output;
  // 6 is the length of "local=". For "local=/x/y\n" found at 0, this takes "/x/y". With no newline
  // the subtraction wraps and substr takes the rest.
  auto local = output.substr(at + 6, output.find('\n', at) - at - 6);
  EXPECT_EQ(fs::weakly_canonical(local), fs::weakly_canonical(TEST_FOLDER));
}

TEST(Process, FindsProgramsOnPathOnly) {
  TempFolder bin;
  auto tool = bin.path() / "tool";
  { std::FILE* f = std::fopen(tool.c_str(), "w"); std::fputs("#!/bin/sh\n", f); std::fclose(f); }
  auto plain = bin.path() / "plain";
  { std::FILE* f = std::fopen(plain.c_str(), "w"); std::fclose(f); }
  // owner_all replaces all permission bits with read, write and execute for the owner only.
  fs::permissions(tool, fs::perms::owner_all);
  // A missing folder comes first on PATH and must be skipped before the temporary folder is
  // searched.
  ScopedEnv path("PATH", (std::string("/nonexistent:") + bin.path().string()).c_str());
  EXPECT_EQ(find_program("tool"), tool);
  EXPECT_THROW(find_program("plain"), builtin::FileNotFoundError);  // not executable
  EXPECT_THROW(find_program("nosuchtool"), builtin::FileNotFoundError);
  // A name containing a slash is returned as given, without a PATH search or an existence check.
  EXPECT_EQ(find_program("./relative/x"), fs::path("./relative/x"));
  EXPECT_THROW(spawn_detached({"nosuchtool"}), builtin::FileNotFoundError);
}

TEST(Process, ReportsAProgramThatCannotBeStarted) {
  TempFolder bin;
  auto broken = bin.path() / "broken";  // executable, but neither a binary nor a script
  { std::FILE* f = std::fopen(broken.c_str(), "w"); std::fputs("\x01\x02garbage", f); std::fclose(f); }
  fs::permissions(broken, fs::perms::owner_all);
  try {
    spawn_detached({broken.string()});
    ADD_FAILURE() << "started";
  } catch (const builtin::OSError& e) {
    EXPECT_NE(std::string(e.what()).find("Could not start"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace revoziz::app
