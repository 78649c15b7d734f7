// Version-3 settings files: the content (header, value pool, masked paths, notes), the format
// version of a decoded document, the text form of the paths that key the pool, and the writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "revoziz/id/semantic_version.hpp"
#include "revoziz/pd/device/v3/base.hpp"
#include "revoziz/pd/meta/ids.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/datetime.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/ordered_map.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::devset {

using pd::device::v3::EmbeddedPath;
using pd::device::v3::ExternalPool;

inline constexpr std::string_view SUFFIX_SETTINGS = ".settings";
inline constexpr std::string_view KEY_SECTION_HEADER = "header";
inline constexpr std::string_view KEY_VERSION_SCHEMA = "schema_version";

// The device-configuration project a file belongs to.
struct Project {
  std::string name;
  std::string customer;
  std::string device;
  id::SemanticVersion version_semantic{0};
  std::string description;
  friend bool operator==(const Project&, const Project&) = default;
  static util::record::Schema<Project> schema();
};

struct Header {
  std::int64_t schema_version = 3;
  // Per domain, the compatibility digest (40 hexadecimal digits) the values were made for.
  util::OrderedMap<pd::meta::DomainID, std::string> compat_id;
  std::string user_account;
  util::DateTime date_saved;
  Project project;
  friend bool operator==(const Header&, const Header&) = default;
  static util::record::Schema<Header> schema();
};

struct SettingsFileContent {
  Header header;
  ExternalPool values;
  // Nodes whose device values are kept when the settings are written.
  std::vector<EmbeddedPath> masked;
  // The user's notes by path; carried, never used.
  util::OrderedMap<EmbeddedPath, std::string> notes;
  friend bool operator==(const SettingsFileContent&, const SettingsFileContent&) = default;
  static util::record::Schema<SettingsFileContent> schema();
};

// 0 for a document that is no map or has no header, 2 for a header without a schema version,
// else that version. InvalidFormatError for a version that is no integer.
std::int64_t identify_version(const util::doc::Value& document);

// The validated content of a version-3 document. InvalidFileError "Not a recognized settings
// file format." for version 0, InvalidFormatVersionError for a version other than 3, the record
// layer's ValidationError for a field that does not validate.
SettingsFileContent parse(const util::doc::Value& document);

// A pool or notes key: a text "('uuid', 2)" (either quotes, optional blanks and trailing
// comma), or an array of steps. Each UUID must be of version 4; builtin::ValueError or
// builtin::TypeError otherwise.
EmbeddedPath path_from_key(const util::doc::Value& key);
// The text of a path as written: "('uuid', 2)", one step as "('uuid',)".
std::string path_to_text(const EmbeddedPath& path);

// Plain data: the records as maps of their fields in declaration order, paths as their text,
// domains by name, UUIDs as text, dates in ISO 8601, the semantic version as its five fields.
util::doc::Value simplify(const SettingsFileContent& content);
Bytes serialize(const SettingsFileContent& content);
SettingsFileContent deserialize(ByteView data);

// Writes the encrypted file through a unique temporary file in the same folder, renamed into
// place (util::replace_file), so concurrent writers of one path never share a temporary file.
// InvalidFileError "Settings file format not supported." unless the schema version is 3.
void save(const std::filesystem::path& path, const SettingsFileContent& content);
// Reads a file written by save (or an unencrypted MessagePack one), within the archive size cap.
SettingsFileContent load(const std::filesystem::path& path);

}  // namespace revoziz::devset
