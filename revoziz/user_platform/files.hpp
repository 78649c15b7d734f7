// Project-data files: found in the local folders by domain and compatibility digest,
// downloaded from the definitions database when no folder has them, kept in the user's cache,
// read and checked, and made ready for use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/fw/data/references.hpp"
#include "revoziz/fw/data/schema.hpp"
#include "revoziz/pd/meta/ids.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/process_setting.hpp"

namespace revoziz::user_platform {

using std::filesystem::path;

// The roots of the folders searched, in the order they are searched.
struct DataRoots {
  path working;
  path kv_cache;
  path hestrel_cache;
  std::optional<path> interchange_v1;
  path projectdata;
  // The working directory and the current user's folders.
  static DataRoots current();
};

// What the files of a lookup hold, and so how the digest stored in one is read.
enum class DigestFileKind {
  // Version-3 project data ("VERSION" 3, "SHA1", "domain").
  project_data,
  // A settings definition of the earlier generation, read as interpret_korvant_file reads it,
  // with its digest under "SHA1".
  legacy_definition,
};

struct DigestLookup {
  // Base addresses of the definitions database (HTTPS), tried in turn; a deployment setting.
  // With none, nothing is asked online.
  std::vector<std::string> base_urls;
  std::vector<std::string> offline_suffixes{".msgpack", ".zip"};
  std::vector<std::string> online_suffixes{".zip"};
  // Cache below the legacy root rather than the current one.
  bool legacy_caching = false;
  DigestFileKind kind = DigestFileKind::project_data;
};

// Deployment setting: the definitions database's base addresses, installed once at start-up;
// callers build their lookups from them (an empty list asks nothing online).
void configure_definitions_database(std::vector<std::string> base_urls);
std::vector<std::string> configured_definitions_database();
// A lookup of project data with the configured addresses and the other fields' defaults.
DigestLookup configured_digest_lookup();

class ScopedDefinitionsDatabase {
 public:
  explicit ScopedDefinitionsDatabase(std::vector<std::string> base_urls);

 private:
  util::ScopedSetting<std::vector<std::string>> scope_;
};

// A compatibility digest as it may name a file or an address: 40 hexadecimal digits in either
// case; builtin::ValueError otherwise.
void check_digest(std::string_view digest);
// Whether two digests are the same, case aside.
bool same_digest(std::string_view a, std::string_view b) noexcept;

// The path of a local file with the project data of the domain and digest: the first file of
// the search that holds data of the lookup's kind (version 3 for project data) whose stored
// digest equals the digest (either case),
// else a download that passes the same check, cached through a unique temporary file. A domain
// without a project-data section is looked for in the working folder only. Not published, or
// no base address to ask: builtin::FileNotFoundError (each with its message); unreachable, or
// redirected (a network's login page): NetworkError.
path get_file_from_digest(pd::meta::DomainID domain, std::string_view digest,
                          const DigestLookup& lookup, const DataRoots& roots = DataRoots::current());

// Reads and checks a project-data file, plain MessagePack or a ZIP archive holding one.
fw::data::V3FWProjectFileContent load_file(const path& file);
// Only the "VERSION" of a file, unchecked.
std::int64_t get_file_schema_version(const path& file);

// Sorts, encapsulates and pads a resolved configuration.
using Padder = std::function<fw::data::Pass2Configuration(const fw::data::Pass2Configuration&)>;

// Resolves the configuration, pads it when asked (with the given padder, else with the
// layout's pad_copy, which encapsulates the settings composites) and indexes it.
fw::data::Static load_static(const fw::data::V3FWProjectFileContent& content, bool pad = false,
                             const Padder& padder = {});

}  // namespace revoziz::user_platform
