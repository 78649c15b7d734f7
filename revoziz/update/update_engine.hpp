// The update engine: for the current user it finds the newest allowed build that is newer
// than the running one, downloads it from the update repository, installs it beside the
// running program and restarts into it. UpdateClient is the window's handle on one engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/update/software_updater.hpp"
#include "revoziz/user_platform/userinfo.hpp"

namespace revoziz::update {

enum class UpdateStatus { DOWNLOADING, FAIL, SUCCESS };

struct UpdateProgress {
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  UpdateStatus status = UpdateStatus::DOWNLOADING;
  friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

using UpdateProgressCallable = std::function<void(const UpdateProgress&)>;
using UserPtr = std::shared_ptr<const user_platform::AbstractUserInfo>;

inline constexpr std::string_view PLATFORM_WINDOWS = "windows";
inline constexpr std::string_view PLATFORM_LINUX = "linux";
// The layout version of the local repository copy: raised when the root metadata or the
// repository layout changes.
inline constexpr int TUF_REPO_LAYOUT_VERSION = 1;
inline constexpr std::string_view TUF_REPO_FOLDER = "tufrepo_v";

// Deployment settings of the update engine, installed at start-up.
struct UpdateSettings {
  // TUF_REPO_URL: the repository's HTTPS base address.
  std::string repo_url;
  // The built-in root metadata (shipped read-only beside the program), as text.
  std::string root_json;
  // The root of the local repository copy; empty for the legacy cache root.
  std::filesystem::path cache_root;
};
void configure_update(const UpdateSettings& settings);
UpdateSettings configured_update();
class ScopedUpdateSettings {
 public:
  explicit ScopedUpdateSettings(const UpdateSettings& settings);

 private:
  util::ScopedSetting<UpdateSettings> scope_;
};

// "windows" or "linux"; app::UnsupportedOperatingSystem "OS not supported for in-application
// updates" elsewhere.
std::string get_platform_key();

// Whether an entry may be offered to the user: never to no user or the guest; only with the
// status "enabled"; a "developer" build only to a developer; every other build (of any other
// channel, or of none) to every signed-in user.
bool version_filter(const user_platform::AbstractUserInfo* user, const SoftwareVersion& version);

class UpdateEngine {
 public:
  virtual ~UpdateEngine() = default;

  // The version text of an allowed build newer than `current_version`, or none.
  virtual std::optional<std::string> check_update_available(const std::string& current_version) = 0;
  // Downloads the build that the last check found, reporting snapshots to the callback.
  virtual void download_latest_version(const UpdateProgressCallable& callback) = 0;
  // Installs the downloaded build; builtin::PermissionError where that is not allowed.
  virtual void apply() = 0;
  // Starts the installed build in place of the running program.
  virtual void restart() = 0;
  virtual UserPtr user() const = 0;
  virtual void set_user(UserPtr user) = 0;
};

// What the program supplies to the engine besides the repository.
struct EngineHooks {
  // True while work runs (a flash, a read-back): apply and restart wait for it to end.
  std::function<bool()> work_running;
  // The program's normal shut-down (waiting for the work thread, saving the window state),
  // which calls `start_new_build` as its last step. Without it the restart starts the new
  // build at once.
  std::function<void(std::function<void()> start_new_build)> shut_down;
  // A current access token for the user (renewed when needed); the user's own when empty.
  std::function<std::string(const user_platform::AbstractUserInfo&)> access_token;
  // The running program and its arguments after its name; this process's when empty.
  std::filesystem::path program;
  std::optional<std::vector<std::string>> arguments;
};

// SoftwareUpdateError "The update waits until the running work has ended." from apply or
// restart while work runs.
class TufUpdateEngine final : public UpdateEngine {
 public:
  TufUpdateEngine(std::unique_ptr<SoftwareUpdater> updater, std::string sw_path, EngineHooks hooks = {});

  std::optional<std::string> check_update_available(const std::string& current_version) override;
  void download_latest_version(const UpdateProgressCallable& callback) override;
  void apply() override;
  void restart() override;
  UserPtr user() const override { return user_; }
  // The request headers are reset at every change: a signed-in user's bearer token, or none.
  void set_user(UserPtr user) override;

  SoftwareUpdater& updater() noexcept { return *updater_; }
  const std::string& sw_path() const noexcept { return sw_path_; }
  const std::optional<SoftwareVersion>& found_version() const noexcept { return found_; }
  const std::optional<std::filesystem::path>& downloaded_file() const noexcept { return downloaded_; }
  const std::optional<std::filesystem::path>& installed_file() const noexcept { return installed_; }

 private:
  void refresh_headers();
  void require_idle() const;

  std::unique_ptr<SoftwareUpdater> updater_;
  std::string sw_path_;
  EngineHooks hooks_;
  UserPtr user_;
  std::optional<SoftwareVersion> found_;
  std::optional<std::filesystem::path> downloaded_;
  std::optional<std::filesystem::path> installed_;
};

// The engine for a software id ("SW0650-50"): its local copy is "tufrepo_v1" below the cache
// root, made with its parents when missing; `url` empty means the configured TUF_REPO_URL.
std::unique_ptr<TufUpdateEngine> create_tuf_engine(const std::string& sw_id, const std::string& url = {},
                                                   EngineHooks hooks = {});
// The same, for start-up: a failure (an unwritable cache root, no root metadata) is logged and
// gives none, and the program goes on without updates.
std::unique_ptr<UpdateEngine> create_tuf_engine_or_none(const std::string& sw_id, EngineHooks hooks = {});

// An inert engine that needs no repository (demonstrations).
std::unique_ptr<UpdateEngine> create_mock_engine();

class UpdateClient {
 public:
  UpdateClient(std::string local_version, std::shared_ptr<UpdateEngine> engine);

  // Remembers a found version as latest_found_version.
  std::optional<std::string> check_update_available();
  // True only when a SUCCESS snapshot arrived. An error of the engine is logged and ends the
  // progress with a FAIL snapshot (0 of 0) and false, so that a dialog never waits for ever.
  bool download_latest_version(const UpdateProgressCallable& callback = {});
  void apply();
  void restart();

  const std::string& local_version() const noexcept { return local_version_; }
  UpdateEngine& engine() noexcept { return *engine_; }
  const std::optional<std::string>& latest_found_version() const noexcept { return latest_found_version_; }

 private:
  std::string local_version_;
  std::shared_ptr<UpdateEngine> engine_;
  std::optional<std::string> latest_found_version_;
};

}  // namespace revoziz::update
