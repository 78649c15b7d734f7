// Per-user cache folders, a developer's local project-data folders and the addresses of the
// online services. Only path arithmetic: nothing here creates a folder or reads a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/app/platform.hpp"

namespace revoziz::user_platform {

using std::filesystem::path;

// The root of a developer's source tree.
inline constexpr std::string_view ENV_DIR_GITROOT = "NURV_GIT_ROOT";
// A developer's local export of project data.
inline constexpr std::string_view ENV_DIR_INTER_V1 = "NURV_DIR_INTERCHANGE_V1";
// The definitions database's folder below "src/common/definitions/" of a source tree.
inline constexpr std::string_view DEFINITIONS_DATABASE_FOLDER = "interchange";

// The online services. Their hosts are deployment settings handed to the library.
struct ServiceAddresses {
  // HTTPS base of the project-data definitions database, without a trailing slash.
  std::string interchange_base_2;
  // The older plain-HTTP base of the same database, with its port; nothing reads it.
  std::string interchange_base_1;
  // Host (and optional port) of the dynamic project-metadata service.
  std::string metadata_host;
};

// Checks and normalises the addresses: the current base must be HTTPS (a trailing slash is
// dropped), the host a bare host name. builtin::ValueError otherwise.
ServiceAddresses make_service_addresses(std::string interchange_base_2,
                                        std::string interchange_base_1,
                                        std::string metadata_host);
// Both bases, the current one first.
std::vector<std::string> urls_interchange_base(const ServiceAddresses& addresses);
// "https://{host}/quaymark/", to which metadata queries are posted unchanged.
std::string url_metadata(const ServiceAddresses& addresses);
// "https://{host}/quaymark-subsidiary/", for plug-in metadata.
std::string url_metadata_plugin(const ServiceAddresses& addresses);

// The current user's home folder: HOME (USERPROFILE on Windows), else the account's entry.
path home_folder();

// The same answers for a given system, home folder and variable value. A system other than
// Windows and Linux raises app::UnsupportedOperatingSystem.
path hestrel_cache_folder_for(app::Os os, const path& home);
path kv_cache_folder_for(app::Os os, const path& home);
path rd_folder_for(app::Os os, const std::optional<std::string>& git_root, const path& home);

// Computed on first use and kept for the life of the process.
path hestrel_cache_folder();
path kv_cache_folder();
path rd_folder();

path flashable_cache();
path recent_cache_folder();
path projectdata_folder();
// The path in NURV_DIR_INTERCHANGE_V1, read at every call; none when it is unset, and none
// with a warning when its value is no path.
std::optional<path> v1_interchange_folder();
path fw_package_folder();
path mass_package_folder();
path image_cache_folder();
path dev_cache();
path uuid_integrity_cache();

// Shows a folder in the desktop file manager without waiting for it. A path that is no existing
// folder is logged as an error and not handed on; returns whether the file manager was started.
bool open_folder(const path& folder);

}  // namespace revoziz::user_platform
