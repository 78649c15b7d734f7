// The manifest of a KPK package ("kpk.msgpack", or "main.n3s" in older archives): finding and
// parsing it, and the sections that planning reads from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/fw/payload.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/datetime.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/ordered_map.hpp"

namespace revoziz::fw::manifest {

inline constexpr std::string_view FILENAME_KPK = "kpk.msgpack";
inline constexpr std::string_view FILENAME_N3S = "main.n3s";
inline constexpr std::string_view KEY_CLASS = "__class__";
inline constexpr std::string_view KEY_SECTION_HEADER = "header";
inline constexpr std::string_view KEY_SECTION_CONTENT = "content";
inline constexpr std::string_view KEY_SECTION_PROGRAM = "program";
inline constexpr std::string_view KEY_SECTION_DATA = "data";
inline constexpr std::string_view KEY_SECTION_SHA1 = "sha1";
inline constexpr std::string_view KEY_SECTION_CREATION = ".created";
inline constexpr std::string_view KEY_SECTION_PACKING = "packed";
inline constexpr std::string_view KEY_DATE_AT = "at";
inline constexpr std::string_view KEY_DATE_CREATION = ".creation-date";
inline constexpr std::string_view KEY_VERSION_FILE = "version";
inline constexpr std::string_view KEY_VERSION_HEADER = "header-version";

// A parsed manifest: a map with text keys.
using Contents = util::doc::Value;
using FileVersion = std::vector<std::int64_t>;
// Per compatibility kind, the digest texts accepted, in the order the source gives them.
using CompatLists = util::OrderedMap<fw::InterpretiveCompatType, std::vector<std::string>>;

// The manifest's member name; InvalidFileError "No manifest in {path}." or "Multiple manifests
// in {path}.". Only whole names at the archive root count.
std::string get_filename(const std::filesystem::path& archive);

// The manifest bytes decoded as MessagePack with text keys (InvalidFormatError otherwise).
Contents parse_manifest(ByteView data);

// The manifest of the archive, parsed by the member's suffix.
Contents get_contents(const std::filesystem::path& archive);

// "header" "header-version", else the default.
std::optional<std::int64_t> get_header_version(const Contents& contents,
                                               std::optional<std::int64_t> fallback = std::nullopt);
// "header" "version" when present and not empty, else the root "version", else the default.
std::optional<FileVersion> get_file_version(const Contents& contents,
                                            std::optional<FileVersion> fallback = std::nullopt);
// ".creation-date", ".created" "at" or "packed" "at", the first present; else the default.
// A date that is present but does not parse is builtin::ValueError.
std::optional<util::DateTime> get_date(const Contents& contents,
                                       std::optional<util::DateTime> fallback = std::nullopt);
// The first present and non-empty of "content" "program", "program" and "data";
// InvalidFormatError "No firmware plan in manifest." when there is none. The result refers into
// the manifest, so a temporary manifest is refused.
const util::doc::Array& get_program(const Contents& contents);
const util::doc::Array& get_program(Contents&&) = delete;
// "content" "sha1" by kind; unknown keys are skipped with a warning. InvalidFormatError "No
// compatibility hashes in manifest." for a missing or empty section.
CompatLists get_hash_allowlists(const Contents& contents);

// Older functions kept for callers of earlier releases; each logs a deprecation warning.
Contents read_n3s_from_kpk(const std::filesystem::path& archive);
std::pair<std::optional<FileVersion>, util::doc::Array> interpret_n3s_data_dict(
    const Contents& contents);
std::pair<std::optional<FileVersion>, util::doc::Array> interpret_n3s_from_kpk(
    const std::filesystem::path& archive);
// A copy in which "FlashAlternatives" items whose first alternative is a "FlashBlob" take the new
// asset file and "WriteSettings" items are replaced by one naming the new settings file.
Contents edit_n3s_data_dict(const Contents& contents, const std::optional<std::string>& new_blob,
                            const std::optional<std::string>& new_settings);
void write_korvant_file(const Contents& contents, const std::filesystem::path& path);

}  // namespace revoziz::fw::manifest
