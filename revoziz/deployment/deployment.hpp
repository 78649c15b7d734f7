// The deployment configuration: every value that differs between deployments of the program
// (bus guard values, checksum defaults, the settings-file key, service addresses, sign-in and
// update settings), read once at start-up from one YAML file shipped read-only beside the
// program, and installed where the library reads each of them. Never the user's settings store.
//
// The format is documented in README.md beside this header. A missing, unknown or malformed key
// is a util::record::ValidationError that lists each failure with the path of its key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/comm/nurvbus/session.hpp"
#include "revoziz/fw/data/wear.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/auth/legacy_sso.hpp"
#include "revoziz/auth/sign_in.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/update/update_engine.hpp"
#include "revoziz/user_platform/dynamic.hpp"

namespace revoziz::deployment {

// The file's name beside the program.
inline constexpr std::string_view DEPLOYMENT_FILE = "deployment.yaml";
// The largest configuration file, and the largest root metadata file it names.
inline constexpr std::uint64_t DEPLOYMENT_FILE_CAP = std::uint64_t{1} << 20;

struct Deployment {
  gen::nurvbus3c::GuardValues guard_values;
  std::optional<std::uint16_t> usb_vendor_id;
  std::string settings_file_key;
  comm::nurvbus::SafetyCrcParams legacy_safety_crc;
  fw::data::SignOffParameters signoff_defaults{};
  std::vector<std::string> definitions_database;
  user_platform::MetadataServices metadata_services;
  net::HttpSettings http;
  fw::ArchiveLimits archive;
  // Whether this deployment ships the I/O-board tables component.
  bool io_board_tables = false;
  auth::SignInSettings sign_in;
  auth::legacy::LegacySsoSettings legacy_sso;
  // root_json is filled by read_deployment from the file named by update_root_file.
  update::UpdateSettings update;
  std::string update_root_file;
};

// The configuration in `text` (YAML; JSON is YAML too). The root metadata is not read.
Deployment parse_deployment(std::string_view text);

// The configuration in `file` with the root metadata file it names, which lies in the same
// folder (a plain file name, so the configuration cannot point elsewhere).
Deployment read_deployment(const std::filesystem::path& file);

// What the program links beside the library and the configuration may ask to install.
struct DeploymentHooks {
  std::function<void()> install_io_board_tables;
};

// Installs every value for the whole process. Checks everything first, so that a refusal
// (builtin::ValueError: the tables are asked for and no hook installs them) installs nothing.
void install_deployment(const Deployment& deployment, const DeploymentHooks& hooks = {});

// read_deployment, then install_deployment: what the program does once at start-up.
Deployment load_deployment(const std::filesystem::path& file, const DeploymentHooks& hooks = {});

}  // namespace revoziz::deployment
