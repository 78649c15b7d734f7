// The update engine against a repository made by @tufjs/models on a local HTTPS peer: the
// version choice, the download snapshots, the install into a temporary program folder and
// the restart into the installed build (in child processes, which are replaced or lose their
// privileges).
#include "revoziz/update/update_engine.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "revoziz/net/tuf_repository.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/log_capture.hpp"

namespace revoziz::update {
namespace {

namespace fs = std::filesystem;
using revoziz::testing::ScopedEnv;
using revoziz::testing::TufRepository;
using util::doc::Array;
using util::doc::Map;

// The repository prefix under which the engine looks; sw_path() must resolve to it for the
// "SW0650-50" given to create_tuf_engine.
const std::string SW = "tools/linux/SW0650-50";

// Claims with the tunebench user role and a level; developer() uses level 100 and basic() 10, and
// the token is what the access_token hook later reads.
UserPtr user_with(const std::string& level, const std::string& token) {
  Map claims{{"roles", Array{{"application.tunebench:user", "application.tunebench.level:" + level}}},
             {"name", "Ada"}, {"user_name", "ada"}, {"family_name", "L"}, {"email", "ada@example.org"}};
  return std::make_shared<user_platform::UserInfo>(claims, token, "refresh");
}
UserPtr developer(const std::string& token = "dev-token") { return user_with("100", token); }
UserPtr basic(const std::string& token = "basic-token") { return user_with("10", token); }
// Aliasing constructor with an empty owner: the pointer refers to the static GUEST_USER and never
// deletes it.
UserPtr guest() { return UserPtr(std::shared_ptr<void>(), &user_platform::GUEST_USER); }

// {"version": v, "filename": "belvik-v", ...} entries from "v", "v:disabled" or "v@channel".
std::string versions_json(const std::vector<std::string>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& e : entries) {
    // Only the first two characters are the version, so every entry must start with a two-digit
    // version such as "05" in "05@developer".
    const std::string v = e.substr(0, 2);
    nlohmann::json j = {{"version", v}, {"date", "2026-01-" + v}, {"filename", "belvik-" + v}, {"status", "enabled"}};
    if (e.find(":disabled") != std::string::npos) j["status"] = "disabled";
    if (const auto at = e.find('@'); at != std::string::npos) j["channel"] = e.substr(at + 1);
    list.push_back(j);
  }
  return nlohmann::json{{"versions", list}}.dump();
}

std::string target_op(const std::string& path, const std::string& text) {
  return nlohmann::json{{"op", "target"}, {"path", path}, {"text", text}}.dump();
}

class EngineNet : public ::testing::Test {
 protected:
  // A repository listing `entries`, each with a build "build <version>" unless `builds` says
  // otherwise.
  void publish(const std::vector<std::string>& entries, const std::vector<std::string>& extra_ops = {}) {
    // first_ makes only the first publish begin with init; later calls add to the existing
    // repository. Each entry also gets a target "belvik-<version>" holding "build <version>".
    std::string ops = std::string(first_ ? R"([{"op": "init"},)" : "[") + target_op(SW + "/versions.json", versions_json(entries));
    for (const std::string& e : entries) ops += "," + target_op(SW + "/belvik-" + e.substr(0, 2), "build " + e.substr(0, 2));
    for (const std::string& op : extra_ops) ops += "," + op;
    repo_.ops(ops + R"(, {"op": "publish"}])");
    first_ = false;
  }

  std::unique_ptr<TufUpdateEngine> engine(EngineHooks hooks = {}) {
    UpdateSettings s;
    s.repo_url = repo_.base();
    s.root_json = repo_.seed_root_text();
    s.cache_root = repo_.root() / "cache";
    // The settings are in scope only while create_tuf_engine runs.
    const ScopedUpdateSettings scope(s);
    // Defaults the program path to the file that Apply's SetUp creates.
    if (hooks.program.empty()) hooks.program = program_folder() / "belvik";
    return create_tuf_engine("SW0650-50", {}, std::move(hooks));
  }

  fs::path program_folder() const { return repo_.root() / "program"; }

  TufRepository repo_;
  bool first_ = true;
};

struct CheckRow {
  const char* name;
  std::vector<std::string> entries;
  std::string running;
  // A function pointer, so each test builds its own user object.
  UserPtr (*user)();
  std::optional<std::string> offered;
};

// Wrappers, since developer() and basic() take default arguments and cannot convert to UserPtr
// (*)().
UserPtr no_user() { return nullptr; }
UserPtr a_developer() { return developer(); }
UserPtr a_basic_user() { return basic(); }

// Traces: a basic user running 04 passes over 06@developer and gets 05@beta; in
// OlderBuildListedAboveIsPassedOver, 03 is listed first yet 05 is chosen, so list order does not
// decide.
const CheckRow CHECKS[] = {
    {"DeveloperIsOfferedTheDeveloperBuild", {"06:disabled", "05@developer", "04"}, "04", a_developer, "05"},
    {"SignedInUserIsOfferedNeitherDisabledNorDeveloperBuilds", {"06:disabled", "05@developer", "04"}, "04", a_basic_user, std::nullopt},
    {"GuestIsOfferedNothing", {"06:disabled", "05@developer", "04"}, "04", guest, std::nullopt},
    {"NoUserIsOfferedNothing", {"05", "04"}, "04", no_user, std::nullopt},
    {"RunningVersionNotListed", {"05", "04"}, "03", a_basic_user, std::nullopt},
    {"RunningVersionListedFirst", {"05", "04"}, "05", a_basic_user, std::nullopt},
    {"NewerBuildIsOffered", {"05", "04"}, "04", a_basic_user, "05"},
    {"OlderBuildListedAboveIsPassedOver", {"03", "05", "04"}, "04", a_basic_user, "05"},
    {"OtherChannelIsOfferedToEveryone", {"05@beta", "04"}, "04", a_basic_user, "05"},
    {"DeveloperChannelIsPassedOverForTheNextBuild", {"06@developer", "05@beta", "04"}, "04", a_basic_user, "05"},
};

class Check : public EngineNet, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(Check, OffersTheNewestAllowedNewerBuild) {
  const CheckRow& row = GetParam();
  publish(row.entries);
  auto e = engine();
  const UserPtr user = row.user();
  // The no-user row never calls set_user, leaving the engine without a user.
  if (user) e->set_user(user);
  revoziz::testing::LogCapture log("revoziz.net.update");
  UpdateClient client(row.running, std::move(e));
  EXPECT_EQ(client.check_update_available(), row.offered);
  EXPECT_EQ(client.latest_found_version(), row.offered);
  // The guest and no user are not sent to the repository.
  EXPECT_EQ(repo_.requests().empty(), !user || user->is_guest());
  // Only RunningVersionNotListed runs 03, and the notice must be logged exactly once.
  if (row.running == "03") {
    EXPECT_EQ(log.count(util::logging::INFO, "The running version 03 is not in the version list: no update is offered."), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(UpdateEngine, Check, ::testing::ValuesIn(CHECKS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineNet, DownloadReportsTwoSnapshotsAndAFailureEndsWithFail) {
  publish({"05", "04"});
  std::vector<UpdateProgress> seen;
  const auto record = [&](const UpdateProgress& p) { seen.push_back(p); };
  UpdateClient client("04", engine());
  client.engine().set_user(basic());
  ASSERT_EQ(client.check_update_available(), "05");
  EXPECT_TRUE(client.download_latest_version(record));
  // Both snapshots carry 0, 0: a successful download is reported as DOWNLOADING then SUCCESS.
  EXPECT_EQ(seen, (std::vector<UpdateProgress>{{0, 0, UpdateStatus::DOWNLOADING}, {0, 0, UpdateStatus::SUCCESS}}));

  // The served build now holds "build 5" rather than the signed "build 05".
  repo_.ops(R"([{"op": "tamper", "path": "tools/linux/SW0650-50/belvik-05", "text": "build 5"}])");
  UpdateClient failing("04", engine());
  // The cached copy left by the first client is removed so the second download must fetch and meet
  // the tampered bytes.
  fs::remove(repo_.root() / "cache" / "tufrepo_v1" / "targets" / SW / "belvik-05");
  failing.engine().set_user(basic());
  ASSERT_EQ(failing.check_update_available(), "05");
  seen.clear();
  EXPECT_FALSE(failing.download_latest_version(record));
  EXPECT_EQ(seen, (std::vector<UpdateProgress>{{0, 0, UpdateStatus::DOWNLOADING}, {0, 0, UpdateStatus::FAIL}}));

  // Without a found version the engine has nothing to download: a lookup error, and FAIL.
  UpdateClient unchecked("04", engine());
  EXPECT_THROW(unchecked.engine().download_latest_version({}), builtin::LookupError);
  seen.clear();
  EXPECT_FALSE(unchecked.download_latest_version(record));
  // The engine throws, and the client turns that into false with a single FAIL and no DOWNLOADING.
  EXPECT_EQ(seen, (std::vector<UpdateProgress>{{0, 0, UpdateStatus::FAIL}}));
}

TEST_F(EngineNet, HeadersFollowTheUserAndTheTokenIsFetchedAfresh) {
  publish({"05", "04"});
  int renewals = 0;
  EngineHooks hooks;
  hooks.access_token = [&](const user_platform::AbstractUserInfo& u) {
    // Each call fetches a new token: the header check gets dev-1, the version check dev-2 and the
    // build download dev-3.
    return u.access_token().empty() ? std::string() : u.access_token() + "-" + std::to_string(++renewals);
  };
  auto e = engine(std::move(hooks));
  EXPECT_EQ(e->sw_path(), SW);
  EXPECT_EQ(e->updater().repo_path(), repo_.root() / "cache" / "tufrepo_v1");
  e->set_user(developer("dev"));
  EXPECT_EQ(e->updater().headers(), (net::HttpHeaders{{"Authorization", "Bearer dev-1"}}));
  ASSERT_EQ(e->check_update_available("04"), "05");
  e->download_latest_version({});
  const auto lines = repo_.requests();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    // Every request of the version check carries the same dev-2, and the build request dev-3, so
    // one token serves a whole operation.
    EXPECT_TRUE(line.ends_with(line.find("belvik-05") != std::string::npos ? " Bearer dev-3" : " Bearer dev-2")) << line;
  }
  // A sign-out drops the developer's token; an empty token is never sent.
  e->set_user(guest());
  EXPECT_TRUE(e->updater().headers().empty());
  e->set_user(basic(""));
  EXPECT_TRUE(e->updater().headers().empty());
  e->set_user(nullptr);
  EXPECT_TRUE(e->updater().headers().empty());
}

// An engine that found and downloaded "belvik-05" (or the given build), running as a packaged
// build from the program folder.
class Apply : public EngineNet {
 protected:
  // Creates the program folder with the running build and an empty package folder.
  void SetUp() override {
    fs::create_directories(program_folder());
    fs::create_directories(repo_.root() / "package");
    std::ofstream(program_folder() / "belvik") << "running build";
    // A running program is executable; the installed build takes its mode.
    fs::permissions(program_folder() / "belvik", static_cast<fs::perms>(0755));
  }

  // Writes the version list by hand so version 05 may carry any filename, including unsafe ones;
  // by default the build is 200000 random bytes, else `build_file`.
  std::unique_ptr<TufUpdateEngine> downloaded(const std::string& filename, const std::string& build_file = {},
                                              EngineHooks hooks = {}) {
    nlohmann::json list = {{"versions", {{{"version", "05"}, {"date", "d"}, {"filename", filename}, {"status", "enabled"}},
                                         {{"version", "04"}, {"date", "d"}, {"filename", "belvik-04"}, {"status", "enabled"}}}}};
    nlohmann::json build = {{"op", "target"}, {"path", SW + "/" + filename}};
    if (build_file.empty()) {
      build["size"] = 200000;  // random bytes, more than one piece of a copy
    } else {
      build["file"] = build_file;
    }
    repo_.ops(R"([{"op": "init"},)" + target_op(SW + "/versions.json", list.dump()) + "," + build.dump() +
              R"(, {"op": "publish"}])");
    auto e = engine(std::move(hooks));
    e->set_user(basic());
    EXPECT_EQ(e->check_update_available("04"), "05");
    return e;
  }

  // By default APPIMAGE names a file that is never created; tests that install set their own
  // APPIMAGE on top.
  ScopedEnv package_{"APPIMAGE", (fs::temp_directory_path() / "unused").c_str()};
  ScopedEnv unpack_{"APPDIR", "/unused"};
};

TEST_F(Apply, InstallsAVerifiedCopyBesideTheProgram) {
  ScopedEnv package("APPIMAGE", (repo_.root() / "package" / "Belvik.AppImage").c_str());
  auto e = downloaded("belvik-05");
  e->download_latest_version({});
  // The copy takes the running program's permission bits exactly, not 0755 less the umask.
  fs::permissions(program_folder() / "belvik", static_cast<fs::perms>(0710));
  const mode_t mask = umask(077);
  e->apply();
  umask(mask);
  const fs::path installed = program_folder() / "belvik-05";
  EXPECT_EQ(e->installed_file(), installed);
  EXPECT_EQ(TufRepository::read(installed), TufRepository::read(*e->downloaded_file()));
  EXPECT_EQ(fs::file_size(installed), 200000u);
  struct stat st {};
  ASSERT_EQ(stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0710u);
  EXPECT_EQ(TufRepository::read(program_folder() / "belvik"), "running build");
}

TEST_F(Apply, RefusesNamesOutsideTheFolderAndTheProgramsOwn) {
  ScopedEnv package("APPIMAGE", (repo_.root() / "package" / "Belvik.AppImage").c_str());
  // "../x" and "a/b" are refused already at download, so apply then finds nothing to install;
  // "belvik" and "Belvik.AppImage" download but would replace the program or the package, so apply
  // refuses them.
  for (const std::string name : {"../x", "a/b", "belvik", "Belvik.AppImage"}) {
    SCOPED_TRACE(name);
    auto e = downloaded(name);
    const bool fetched = name == "belvik" || name == "Belvik.AppImage";
    if (fetched) {
      e->download_latest_version({});
      EXPECT_THROW(e->apply(), SoftwareUpdateError);
    } else {
      EXPECT_THROW(e->download_latest_version({}), SoftwareUpdateError);
      EXPECT_THROW(e->apply(), builtin::LookupError);
    }
    EXPECT_EQ(TufRepository::read(program_folder() / "belvik"), "running build");
    EXPECT_FALSE(fs::exists(repo_.root() / "x"));
    EXPECT_FALSE(fs::exists(program_folder() / "a"));
    EXPECT_FALSE(fs::exists(repo_.root() / "package" / "Belvik.AppImage"));
    // Clears the client cache and the repository so the next name starts again from an init.
    first_ = true;
    fs::remove_all(repo_.root() / "cache");
    fs::remove_all(repo_.root() / "repo");
  }
}

TEST_F(Apply, OnlyThePackagedBuildApplies) {
  auto e = downloaded("belvik-05");
  e->download_latest_version({});
  // Unsetting APPIMAGE makes this a loose build, which may not install.
  ScopedEnv loose("APPIMAGE", nullptr);
  revoziz::testing::LogCapture log("revoziz.net.update");
  EXPECT_THROW(e->apply(), builtin::PermissionError);
  EXPECT_EQ(log.count(util::logging::WARNING, "An update can be applied only from the packaged build."), 1u);
  EXPECT_FALSE(fs::exists(program_folder() / "belvik-05"));
}

TEST_F(Apply, WaitsWhileWorkRuns) {
  bool busy = true;
  EngineHooks hooks;
  // Checked by apply and by restart; while it returns true both throw and nothing is installed.
  hooks.work_running = [&] { return busy; };
  auto e = downloaded("belvik-05", {}, std::move(hooks));
  e->download_latest_version({});
  EXPECT_THROW(e->apply(), SoftwareUpdateError);
  EXPECT_THROW(e->restart(), SoftwareUpdateError);
  busy = false;
  e->apply();
  EXPECT_TRUE(fs::exists(program_folder() / "belvik-05"));
}

// Runs `body` in a child process; its exit status (-1 for a signal).
int in_child(const std::function<int()>& body) {
  // The child leaves through _exit, so the test runner's own exit handling never runs twice; an
  // uncaught std::exception is printed and gives 99.
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal yields -1, which no body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> program_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Sorted so the folder listing compares independently of directory order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Apply, FailureMidCopyLeavesNoFinalFile) {
  auto e = downloaded("belvik-05");
  e->download_latest_version({});
  // Writes beyond 64 KiB fail with EFBIG: the copy breaks off after its first pieces.
  const int status = in_child([&] {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child;
    // the 200000-byte build cannot fit under 65536 bytes.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      e->apply();
    } catch (const builtin::OSError&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(status, 0);
  // Only the running program remains: the broken copy left no file behind.
  EXPECT_EQ(program_files(program_folder()), std::vector<std::string>{"belvik"});
}

TEST_F(Apply, WithoutTheRightToWriteBesideTheProgram) {
  ScopedEnv package("APPIMAGE", (repo_.root() / "package" / "Belvik.AppImage").c_str());
  auto e = downloaded("belvik-05");
  e->download_latest_version({});
  const bool root = geteuid() == 0;
  // The unprivileged child must reach the downloaded build.
  fs::permissions(repo_.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  const auto as_nobody = [&](const std::function<void()>& step) {
    return in_child([&] {
      // Run as root, the child drops its groups, group and user; a failure to do so returns 2.
      // Otherwise the write bits are taken away below instead.
      if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 2;
      try {
        step();
      } catch (const builtin::PermissionError&) {
        return 0;
      }
      return 1;
    });
  };
  if (!root) {
    fs::permissions(program_folder(), fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(repo_.root() / "package", fs::perms::owner_read | fs::perms::owner_exec);
  }
  // With neither folder writable, apply must raise PermissionError and leave the program folder as
  // it was.
  EXPECT_EQ(as_nobody([&] { e->apply(); }), 0);
  EXPECT_EQ(program_files(program_folder()), std::vector<std::string>{"belvik"});
  // A package folder that may be written takes the build instead.
  if (root) {
    ASSERT_EQ(chown((repo_.root() / "package").c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(repo_.root() / "package", fs::perms::owner_all);
  }
  // The body throws PermissionError on purpose once it finds the build in the package folder, so 0
  // marks success; any other finding throws runtime_error and gives 99.
  EXPECT_EQ(as_nobody([&] {
              e->apply();
              if (e->installed_file() != repo_.root() / "package" / "belvik-05") throw std::runtime_error("where?");
              if (!fs::exists(repo_.root() / "package" / "belvik-05")) throw std::runtime_error("not there");
              throw builtin::PermissionError("installed beside the package");
            }),
            0);
  // Returns owner write access to the program folder, which the non-root branch took away.
  fs::permissions(program_folder(), fs::perms::owner_all);
}

TEST_F(Apply, RestartGoesThroughShutDownAndPassesOnlyStandardDescriptors) {
  const fs::path record = repo_.root() / "record.txt";
  EngineHooks hooks;
  // One argument holds a space, to show arguments pass through unsplit.
  hooks.arguments = std::vector<std::string>{"--project", "two words"};
  // Records the shutdown, then starts the new build, so the record shows the order.
  hooks.shut_down = [&](std::function<void()> start_new_build) {
    std::ofstream(record, std::ios::app) << "shut down\n";
    start_new_build();
  };
  auto e = downloaded("belvik-05", RESTART_STUB, std::move(hooks));
  e->download_latest_version({});
  e->apply();
  const int status = in_child([&] {
    setenv("RESTART_RECORD", record.c_str(), 1);
    // A descriptor of the old program that must not reach the new build.
    if (open("/dev/null", O_RDONLY) < 0) return 3;
    e->restart();
    // Reached only if restart returns; a status of 0 comes from the build that replaced the child.
    return 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TufRepository::read(record), "shut down\narg:--project\narg:two words\nfd:0\nfd:1\nfd:2\n");
}

}  // namespace
}  // namespace revoziz::update
