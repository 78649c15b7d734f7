// The description of a hestpack release package, its member "package_info.yaml": the release
// and one record per firmware image, with the images' member names, families and the
// compatibility lists that the package offers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "revoziz/fw/manifest/manifest.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/id/product_family.hpp"
#include "revoziz/id/semantic_version.hpp"
#include "revoziz/util/ordered_map.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::fw::metadata {

inline constexpr std::string_view FILENAME_PACKAGE_INFO = "package_info.yaml";
inline constexpr std::string_view SUFFIX_HESTPACK = ".hestpack";

enum class ReleaseType { MASTER, SLAVE, OPTIONAL, SINGLE, PLUGIN };

// An entry of "slave_cpus": a list of codes, one code, or one project.
using SlaveCpu = std::variant<std::vector<id::KVID>, id::KVID, id::Project>;

struct CPUReleaseInfo {
  std::int64_t VERSION = 0;
  id::Project build_id{"SW", 0, 0};
  id::KVVersion build_ver{0};
  // Digests of project data: empty, or 40 hexadecimal digits kept as written.
  std::string settingsdef;
  std::string memdef;
  std::string flogdef;
  std::string coldef;
  std::string pluginparam;
  std::string pluginmm;
  std::vector<std::int64_t> cpus;
  std::string ending;
  std::optional<id::Project> plugin;
  std::string safety_build_suffix;
  util::OrderedMap<std::string, SlaveCpu> slave_cpus;
  ReleaseType typ = ReleaseType::SINGLE;

  // The image's code, from "build_id" and "build_ver".
  id::KVID combo() const { return id::KVID(build_id, build_ver); }
  // The member at the archive root: SW0683-01v02.hex.
  std::string filename() const;
  // YX_TX for project major 683, YX_RX for 668, else none.
  std::optional<id::ProductFamily> family() const;
  bool is_plugin() const noexcept { return typ == ReleaseType::PLUGIN; }

  static util::record::Schema<CPUReleaseInfo> schema();
};

struct SoftwarePackage {
  std::int64_t VERSION = 0;
  std::string hestpack_id;
  CPUReleaseInfo main_sw;
  std::vector<CPUReleaseInfo> other_sw;
  id::SemanticVersion semver{0};
  std::string settings;

  static util::record::Schema<SoftwarePackage> schema();
};

// The text form of "semver" made a semantic version: build metadata dropped, a missing patch
// added, "pre" turned into a prerelease (1.4pre2 gives 1.4.0-pre2). builtin::ValueError when
// the result is no semantic version.
id::SemanticVersion normalise_semver(std::string_view text);

// The record of a "package_info.yaml" text (YAML, safe loading); record::ValidationError lists
// every failing field, InvalidFormatError a text that is no YAML.
SoftwarePackage parse_package_info(std::string_view yaml);
// The description inside a hestpack; builtin::FileNotFoundError when it has none.
SoftwarePackage read_package_info(const std::filesystem::path& archive);

// The package's compatibility lists, each a one-item list: the main image's four digests, then
// the two plug-in digests of the first plug-in image; empty digests give no entry.
manifest::CompatLists get_hestpack_compatlist(const SoftwarePackage& package);

}  // namespace revoziz::fw::metadata
