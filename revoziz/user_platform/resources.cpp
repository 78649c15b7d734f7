/*
 * Turns deployment settings, environment variables and the user's account into service URLs and
 * folder paths, and touches the desktop only in open_folder. make_service_addresses checks the
 * addresses once, and the url_ functions only format text from the checked struct. Each of the
 * three root folders is worked out by a pure _for function from the system, the home folder and a
 * variable value, then kept in a function-local static. Every other folder getter appends fixed
 * parts to one of those roots. Environment variables are read through env, which tells an unset
 * variable from an empty one.
 */
#include "revoziz/user_platform/resources.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "revoziz/app/process.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace revoziz::user_platform {

namespace {

auto& log = util::logging::module_logger("revoziz.user_platform.resources");

// Returns none only when the variable is unset; a variable set to the empty string comes back as
// an empty string, so callers test for both.
std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

ServiceAddresses make_service_addresses(std::string interchange_base_2,
                                        std::string interchange_base_1,
                                        std::string metadata_host) {
  interchange_base_2 = strip_trailing_slashes(std::move(interchange_base_2));
  if (!interchange_base_2.starts_with("https://") || interchange_base_2.size() <= 8)
    throw builtin::ValueError("The definitions database's address must be an HTTPS address.");
  // The older base is only stripped, not checked.
  interchange_base_1 = strip_trailing_slashes(std::move(interchange_base_1));
  // A colon is not in the rejected set, so "host:8443" passes as a host and port.
  if (metadata_host.empty() ||
      metadata_host.find_first_of("/?#@ ") != std::string::npos)
    throw builtin::ValueError("The metadata service's host must be a bare host name.");
  return {std::move(interchange_base_2), std::move(interchange_base_1), std::move(metadata_host)};
}

std::vector<std::string> urls_interchange_base(const ServiceAddresses& addresses) {
  return {addresses.interchange_base_2, addresses.interchange_base_1};
}

std::string url_metadata(const ServiceAddresses& addresses) {
  return fmt::format("https://{}/quaymark/", addresses.metadata_host);
}

std::string url_metadata_plugin(const ServiceAddresses& addresses) {
  return fmt::format("https://{}/quaymark-subsidiary/", addresses.metadata_host);
}

path home_folder() {
#ifdef _WIN32
  // An empty USERPROFILE is passed over; HOMEDRIVE and HOMEPATH are then joined only when both are
  // set.
  if (auto profile = env("USERPROFILE"); profile && !profile->empty()) return *profile;
  auto drive = env("HOMEDRIVE");
  auto rest = env("HOMEPATH");
  if (drive && rest) return *drive + *rest;
#else
  if (auto home = env("HOME"); home && !home->empty()) return *home;
  // sysconf returns -1 when it has no limit to report, in which case a 16384-byte buffer is used
  // instead.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the account has no entry, and an empty pw_dir
  // counts as no home folder either.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
#endif
  throw builtin::OSError("Could not find the home folder.");
}

path hestrel_cache_folder_for(app::Os os, const path& home) {
  switch (os) {
    case app::Os::WINDOWS: return home / "AppData" / "Local" / "Hestrel";
    case app::Os::LINUX: return home / ".local" / "share" / "hestrel";
    // OTHER, or any value outside the enumeration, falls out of the switch to the exception.
    case app::Os::OTHER: break;
  }
  throw app::UnsupportedOperatingSystem();
}

path kv_cache_folder_for(app::Os os, const path& home) {
  switch (os) {
    case app::Os::WINDOWS: return home / "AppData" / "Local" / "Korvant";
    case app::Os::LINUX: return home / ".local" / "share" / "korvant";
    case app::Os::OTHER: break;
  }
  throw app::UnsupportedOperatingSystem();
}

path rd_folder_for(app::Os os, const std::optional<std::string>& git_root, const path& home) {
  // An empty value names no folder (it would mean the working directory); take it as unset.
  if (git_root && !git_root->empty()) return *git_root;
  switch (os) {
    // The Windows default is a fixed drive path and ignores the home folder.
    case app::Os::WINDOWS: return path(R"(C:\dev\git)");
    case app::Os::LINUX: return home / "dev" / "git";
    case app::Os::OTHER: break;
  }
  throw app::UnsupportedOperatingSystem(
      fmt::format("Unsupported operating system. Please set {}.", ENV_DIR_GITROOT));
}

path hestrel_cache_folder() {
  // If the initializer throws, the static stays uninitialised and the next call tries again; once
  // it succeeds, later changes to the environment are not seen.
  static const path folder = hestrel_cache_folder_for(app::current_os(), home_folder());
  return folder;
}

path kv_cache_folder() {
  static const path folder = kv_cache_folder_for(app::current_os(), home_folder());
  return folder;
}

path rd_folder() {
  static const path folder = [] {
    auto git_root = env(ENV_DIR_GITROOT);
    // The variable is tested here so that home_folder is consulted only when it is unset or empty;
    // with the variable set, no home folder is needed.
    if (git_root && !git_root->empty()) return path(*git_root);
    return rd_folder_for(app::current_os(), std::nullopt, home_folder());
  }();
  return folder;
}

path flashable_cache() { return hestrel_cache_folder() / "flashable"; }
path recent_cache_folder() { return flashable_cache() / "recent"; }

path projectdata_folder() {
  return rd_folder() / "src" / "common" / "definitions" / DEFINITIONS_DATABASE_FOLDER;
}

std::optional<path> v1_interchange_folder() {
  auto value = env(ENV_DIR_INTER_V1);
  if (!value) return std::nullopt;
  if (value->empty()) {
    log.warning("Invalid local environment variable: {} does not indicate a path.",
                ENV_DIR_INTER_V1);
    return std::nullopt;
  }
  return path(*value);
}

path fw_package_folder() { return rd_folder() / "src" / "packages"; }
path mass_package_folder() { return fw_package_folder() / "mass"; }
path image_cache_folder() { return kv_cache_folder() / "doc_images"; }
path dev_cache() { return hestrel_cache_folder() / "dev"; }
path uuid_integrity_cache() { return hestrel_cache_folder() / "uuid" / "integrity"; }

bool open_folder(const path& folder) {
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined reads as not a folder.
  if (!std::filesystem::is_directory(folder, error)) {
    log.error("Not a folder: “{}”.", folder.string());
    return false;
  }
#if defined(_WIN32)
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32, so lower values are errors.
  if (result <= 32) throw builtin::OSError("Could not open the folder.");
  return true;
#elif defined(__linux__)
  // Absolute, so that a folder named like an option cannot be read as one.
  app::spawn_detached({"xdg-open", std::filesystem::absolute(folder).string()});
  return true;
#else
  throw app::UnsupportedOperatingSystem();
#endif
}

}  // namespace revoziz::user_platform
