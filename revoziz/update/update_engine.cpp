/*
 * Drives an in-application update through a SoftwareUpdater. TufUpdateEngine moves through states
 * that must be reached in order. check_update_available sets found_, download_latest_version
 * fetches it into downloaded_, apply copies and verifies that file into installed_, and restart
 * starts installed_. A new check clears found_ but leaves downloaded_ and installed_ as they were.
 * Request headers are rebuilt from the current user before each request. UpdateClient wraps any
 * UpdateEngine for the window, MockEngine stands in where no repository exists, and the deployment
 * settings live in one process-wide setting.
 */
#include "revoziz/update/update_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "revoziz/app/assets.hpp"
#include "revoziz/app/platform.hpp"
#include "revoziz/app/process.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/clock.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::update {

namespace fs = std::filesystem;

namespace {

auto& log = util::logging::module_logger("revoziz.net.update");

// A function-local static, so the setting is built on first use and shared by configure_update,
// configured_update and ScopedUpdateSettings.
util::ProcessSetting<UpdateSettings>& setting() {
  static util::ProcessSetting<UpdateSettings> s;
  return s;
}

// An unparsable version text is logged and becomes none, so the caller skips it instead of failing
// the whole check.
std::optional<id::KVVersion> parse_version(const std::string& text) {
  try {
    return id::KVVersion::from_str(text);
  } catch (const InvalidFormatError& e) {
    log.info("{}", e.message());
    return std::nullopt;
  }
}

// Whether files may be made in the folder by this process: its permissions for the effective
// user, and a file system not mounted read-only (a packaged build's own folder).
bool writable_folder(const fs::path& folder) {
  struct statvfs fs_info {};
  // A statvfs failure is not taken as read-only; the access check then decides. AT_EACCESS tests
  // the effective user ids, not the real ones.
  if (statvfs(folder.c_str(), &fs_info) == 0 && (fs_info.f_flag & ST_RDONLY) != 0) return false;
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// /proc/self/cmdline holds the arguments separated by NUL bytes. The first, the program name, is
// dropped because restart puts the new file's path in its place. Where the file cannot be opened
// the list is empty.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  if (!out.empty()) out.erase(out.begin());
  return out;
}

// Only standard input, output and error go to the new build.
void close_on_exec_above_stderr() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    // Without /proc, each descriptor from 3 to 1023 is marked; fcntl on a descriptor that is not
    // open simply fails.
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  const int own = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips ".", "..", any name that is not wholly a number, the three standard descriptors, and
    // the directory's own descriptor, which closedir releases.
    if (end == e->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  closedir(dir);
}

// Copies in 64 KiB chunks. The final short read sets failbit and ends the loop after its bytes are
// written; only bad() marks a real read error.
void copy_into(const fs::path& from, util::AtomicFile& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw builtin::OSError("Cannot read " + from.string() + ".");
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) to.write(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
  }
  if (in.bad()) throw builtin::OSError("Cannot read " + from.string() + ".");
}

}  // namespace

void configure_update(const UpdateSettings& settings) { setting().set(settings); }
UpdateSettings configured_update() { return setting().get(); }
ScopedUpdateSettings::ScopedUpdateSettings(const UpdateSettings& settings) : scope_(setting(), settings) {}

std::string get_platform_key() {
  switch (app::current_os()) {
    case app::Os::WINDOWS: return std::string(PLATFORM_WINDOWS);
    case app::Os::LINUX: return std::string(PLATFORM_LINUX);
    case app::Os::OTHER: break;
  }
  throw app::UnsupportedOperatingSystem("OS not supported for in-application updates");
}

bool version_filter(const user_platform::AbstractUserInfo* user, const SoftwareVersion& version) {
  if (user == nullptr || user->is_guest()) return false;
  if (version.status != "enabled") return false;
  if (version.channel == "developer") return user->is_developer();
  return true;
}

TufUpdateEngine::TufUpdateEngine(std::unique_ptr<SoftwareUpdater> updater, std::string sw_path, EngineHooks hooks)
    : updater_(std::move(updater)), sw_path_(std::move(sw_path)), hooks_(std::move(hooks)) {}

void TufUpdateEngine::set_user(UserPtr user) {
  user_ = std::move(user);
  refresh_headers();
}

void TufUpdateEngine::refresh_headers() {
  net::HttpHeaders headers;
  if (user_ && user_->id_token_available()) {
    // The hook lets the caller supply a renewed token; without it the user's stored token is used.
    const std::string token = hooks_.access_token ? hooks_.access_token(*user_) : user_->access_token();
    // An empty token would send "Bearer " and be refused; no header is the honest request.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  }
  updater_->set_headers(std::move(headers));
}

void TufUpdateEngine::require_idle() const {
  if (hooks_.work_running && hooks_.work_running()) {
    throw SoftwareUpdateError("The update waits until the running work has ended.");
  }
}

std::optional<std::string> TufUpdateEngine::check_update_available(const std::string& current_version) {
  // Cleared first, so a check that finds nothing or throws leaves no stale build for the download
  // to fetch.
  found_.reset();
  // The guest is not sent to the repository: nothing would be offered to it.
  if (!user_ || user_->is_guest()) return std::nullopt;
  refresh_headers();
  updater_->update_metadata();
  const std::vector<SoftwareVersion> versions = updater_->list_all_versions(sw_path_);
  // Example: the list ["1.3","1.2","1.1"] with current "1.1" gives index 2, so only indices 0 and
  // 1 are candidates.
  std::size_t current = 0;
  while (current < versions.size() && versions[current].version != current_version) ++current;
  if (current == versions.size()) {
    log.info("The running version {} is not in the version list: no update is offered.", current_version);
    return std::nullopt;
  }
  const auto running = parse_version(current_version);
  if (!running) return std::nullopt;
  // The first allowed entry that parses as newer wins, which in a newest-first list is the newest
  // one the user may have.
  for (std::size_t i = 0; i < current; ++i) {
    const SoftwareVersion& v = versions[i];
    if (!version_filter(user_.get(), v)) continue;
    // The list is meant newest first; a misordered one must not offer an older build.
    const auto candidate = parse_version(v.version);
    if (!candidate || !(*candidate > *running)) continue;
    found_ = v;
    return v.version;
  }
  return std::nullopt;
}

void TufUpdateEngine::download_latest_version(const UpdateProgressCallable& callback) {
  if (!found_) throw builtin::KeyError("No update was found to download.");
  // Only the start and the end are reported, both as 0 of 0; no byte counts are passed on here.
  if (callback) callback(UpdateProgress{0, 0, UpdateStatus::DOWNLOADING});
  refresh_headers();
  // found_ stays set so that apply can check the copy against the same entry's hashes.
  downloaded_ = updater_->get_file(*found_);
  if (callback) callback(UpdateProgress{0, 0, UpdateStatus::SUCCESS});
}

void TufUpdateEngine::apply() {
  require_idle();
  if (!downloaded_ || !found_) throw builtin::KeyError("No update was downloaded.");
  if (!app::is_packaged()) {
    log.warning("An update can be applied only from the packaged build.");
    throw builtin::PermissionError("An update can be applied only from the packaged build.");
  }
  const fs::path program = hooks_.program.empty() ? app::executable_path() : hooks_.program;
  const char* package_variable = std::getenv(std::string(app::ENV_PACKAGE).c_str());
  const fs::path package = package_variable != nullptr ? fs::path(package_variable) : fs::path();
  // Example: with the program named "revoziz", a build file also named "revoziz" is refused rather
  // than written over the running program.
  const std::string& name = found_->filename;
  // Never over the running program, nor over the package it was started from.
  if (!is_plain_file_name(name) || name == program.filename().string() ||
      (!package.empty() && name == package.filename().string())) {
    throw SoftwareUpdateError("The build file name “" + name + "” is refused.");
  }
  fs::path folder = program.parent_path();
  if (!writable_folder(folder)) {
    // A packaged build runs from a read-only image: the new build goes beside the package.
    const fs::path beside = package.parent_path();
    if (beside.empty() || !writable_folder(beside)) {
      throw builtin::PermissionError("No right to write the new build beside the running program.");
    }
    folder = beside;
  }
  // The new build runs like the running one: its permission bits exactly, whatever the umask.
  // Set-id and sticky bits are not handed on to a downloaded file.
  struct stat program_status {};
  // Masking with 0777 keeps only the read, write and execute bits: a mode of 0104755 gives 0755.
  if (::stat(program.c_str(), &program_status) != 0) {
    throw builtin::OSError("Cannot read the mode of " + program.string() + ".");
  }
  util::AtomicFile copy(folder / name, program_status.st_mode & 0777, util::AtomicFile::Umask::ignored);
  copy_into(*downloaded_, copy);
  // The copy itself is checked through its temporary path, so corruption in either the downloaded
  // file or the copy is caught. commit is reached only after the hashes match.
  if (!updater_->matches_build(*found_, copy.temporary())) {
    throw SoftwareUpdateError("The copy of " + name + " does not match the repository's hashes.");
  }
  copy.commit();
  // Set only after a successful commit; restart refuses to run without it.
  installed_ = folder / name;
}

void TufUpdateEngine::restart() {
  require_idle();
  if (!installed_) throw builtin::KeyError("No update was installed.");
  std::cout << "Restarting with new software: " << installed_->string() << std::endl;
  const fs::path file = *installed_;
  // Arguments from the hook take precedence over this process's own command line.
  const std::vector<std::string> arguments = hooks_.arguments ? *hooks_.arguments : own_arguments();
  // Captures by value, so the path and arguments stay valid when shut_down calls this later.
  auto start_new_build = [file, arguments] {
    if (app::is_linux()) {
      std::vector<std::string> argv{file.string()};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      // Marked just before execv, so this process's other files, sockets and pipes do not pass
      // into the new build.
      close_on_exec_above_stderr();
      std::cout.flush();
      // execv returns only on failure, so reaching the throw means the new build did not start.
      execv(file.c_str(), raw.data());
      throw builtin::OSError("Cannot start " + file.string() + ".");
    }
    // Off Linux the new build is started as a separate process, and this one then exits at once
    // with status 0.
    std::vector<std::string> argv{file.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    app::spawn_detached(argv);
    std::exit(0);
  };
  // With a shut_down hook, the hook decides when start_new_build runs, after its own clean-up.
  if (hooks_.shut_down) {
    hooks_.shut_down(start_new_build);
  } else {
    start_new_build();
  }
}

std::unique_ptr<TufUpdateEngine> create_tuf_engine(const std::string& sw_id, const std::string& url,
                                                   EngineHooks hooks) {
  const UpdateSettings s = configured_update();
  // Example: "SW0650-50" on Linux gives "tools/linux/SW0650-50". On an unsupported OS,
  // get_platform_key throws here.
  const std::string sw_path = "tools/" + get_platform_key() + "/" + sw_id;
  const fs::path root = s.cache_root.empty() ? user_platform::kv_cache_folder() : s.cache_root;
  // With layout version 1 the folder is "tufrepo_v1"; raising the version gives a fresh folder
  // rather than reusing the old one.
  const fs::path repo = root / (std::string(TUF_REPO_FOLDER) + std::to_string(TUF_REPO_LAYOUT_VERSION));
  fs::create_directories(repo);
  auto updater = create_software_updater(repo, url.empty() ? s.repo_url : url, s.root_json);
  return std::make_unique<TufUpdateEngine>(std::move(updater), sw_path, std::move(hooks));
}

std::unique_ptr<UpdateEngine> create_tuf_engine_or_none(const std::string& sw_id, EngineHooks hooks) {
  try {
    return create_tuf_engine(sw_id, {}, std::move(hooks));
  } catch (const std::exception& e) {
    log.error("In-application updates are off: {}", e.what());
    return nullptr;
  }
}

namespace {

class MockEngine final : public UpdateEngine {
 public:
  std::optional<std::string> check_update_available(const std::string&) override {
    std::cout << "Checking for updates (mock engine)" << std::endl;
    util::clock()->sleep(3.0);
    return "1.0.1";
  }
  void download_latest_version(const UpdateProgressCallable& callback) override {
    std::cout << "Downloading the update (mock engine)" << std::endl;
    // Sends 31 DOWNLOADING snapshots, 0 through 30 of 30, and then SUCCESS.
    for (int i = 0; i <= 30; ++i) {
      if (callback) callback(UpdateProgress{i, 30, UpdateStatus::DOWNLOADING});
      util::clock()->sleep(0.05);
    }
    if (callback) callback(UpdateProgress{30, 30, UpdateStatus::SUCCESS});
  }
  void apply() override { std::cout << "APPLYING DOWNLOAD" << std::endl; }
  void restart() override { std::cout << "Restart software" << std::endl; }
  UserPtr user() const override { return nullptr; }
  void set_user(UserPtr user) override { std::cout << (user ? user->str() : "None") << std::endl; }
};

}  // namespace

std::unique_ptr<UpdateEngine> create_mock_engine() { return std::make_unique<MockEngine>(); }

UpdateClient::UpdateClient(std::string local_version, std::shared_ptr<UpdateEngine> engine)
    : local_version_(std::move(local_version)), engine_(std::move(engine)) {}

std::optional<std::string> UpdateClient::check_update_available() {
  auto found = engine_->check_update_available(local_version_);
  // A check that finds nothing keeps the previously found version.
  if (found) latest_found_version_ = found;
  return found;
}

bool UpdateClient::download_latest_version(const UpdateProgressCallable& callback) {
  bool success = false;
  try {
    engine_->download_latest_version([&](const UpdateProgress& p) {
      // The wrapper records whether any SUCCESS snapshot passed before forwarding it. An engine
      // that returns without sending one gives false.
      success = success || p.status == UpdateStatus::SUCCESS;
      if (callback) callback(p);
    });
  } catch (const std::exception& e) {
    // The guard of the download step: the failure is logged and ends the progress.
    log.warning("The update download failed: {}", e.what());
    if (callback) callback(UpdateProgress{0, 0, UpdateStatus::FAIL});
    return false;
  }
  return success;
}

void UpdateClient::apply() { engine_->apply(); }
void UpdateClient::restart() { engine_->restart(); }

}  // namespace revoziz::update
