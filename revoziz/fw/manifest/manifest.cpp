/*
 * Finds a package's manifest inside its archive, decodes it, and reads its sections. get_contents
 * opens the archive once through read_one_member, checks the member's suffix and decodes
 * MessagePack with text keys only. Each getter then walks the decoded document along fixed key
 * paths, trying older layouts in a set order before falling back to the caller's default.
 * get_program and get_hash_allowlists throw InvalidFormatError when nothing usable is found,
 * instead of returning a default. The deprecated wrappers log a warning and delegate to the
 * current functions, and edit_n3s_data_dict rewrites a copy of the firmware plan.
 */
#include "revoziz/fw/manifest/manifest.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/collections.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::fw::manifest {

namespace {

namespace doc = util::doc;
using fw::InterpretiveCompatType;

// Looked up by module name on each call; every warning and error of this file goes through it.
auto& logger() { return util::logging::module_logger("revoziz.fw.manifest"); }

// Turns the text keys into doc values and follows them with util::get_in. Callers read a null
// result as the whole path being absent, so {"header", "version"} on a manifest without "header"
// counts as absent.
const doc::Value* lookup(const Contents& contents, std::initializer_list<std::string_view> keys) {
  std::vector<doc::Value> path;
  path.reserve(keys.size());
  for (auto k : keys) path.emplace_back(k);
  return util::get_in(contents, path);
}

// Maps each key under "content" "sha1" to its compatibility kind. get_hash_allowlists searches
// these four pairs linearly and skips any other key with a warning.
constexpr std::array<std::pair<std::string_view, InterpretiveCompatType>, 4> SHA1_KEYS{{
    {"settings", InterpretiveCompatType::SHA1_CONFIGURATION},
    {"memmap", InterpretiveCompatType::SHA1_TELEMETRY},
    {"flog", InterpretiveCompatType::SHA1_LOGGING},
    {"coldef", InterpretiveCompatType::SHA1_ASSETCOLLECTION},
}};

// Takes a non-empty array of integers that fit int64, e.g. [1, 2] gives {1, 2}. Null, a non-array,
// an empty array, any non-integer item or an unsigned value above the int64 range gives none, so
// the caller tries its next location.
std::optional<FileVersion> as_file_version(const doc::Value* v) {
  if (v == nullptr || !v->is_array() || v->as_array().empty()) return std::nullopt;
  FileVersion out;
  for (const auto& item : v->as_array()) {
    if (!item.is_integer() || item.is_large_unsigned()) return std::nullopt;
    out.push_back(item.as_int64());
  }
  return out;
}

// "2019-03-01 10:15 CET": the last word is dropped, the rest is exactly date and time.
util::DateTime parse_packing_date(std::string_view text) {
  // With a trailing zone word, the head is the text before the last blank. A text without any
  // blank is taken whole, and then fails the shape test because date and time need a blank at
  // index 10.
  const auto blank = text.rfind(' ');
  const std::string_view head = blank == std::string_view::npos ? text : text.substr(0, blank);
  // Only the length and the separator positions are tested here; whether the fields are digits is
  // left to parse_iso_datetime.
  const bool shape = head.size() == 16 && head[4] == '-' && head[7] == '-' && head[10] == ' ' &&
                     head[13] == ':';
  if (!shape) {
    // At most 40 characters of the head are quoted, so a long bad value does not flood the
    // message.
    throw builtin::ValueError(fmt::format("time data '{}' does not match format '%Y-%m-%d %H:%M'",
                                          head.substr(0, 40)));
  }
  // Putting 'T' in place of the blank at index 10 gives the ISO form date "T" hours ":" minutes,
  // which parse_iso_datetime then reads.
  std::string iso(head);
  iso[10] = 'T';
  return util::parse_iso_datetime(iso);
}

// Only whole names at the archive root.
constexpr std::string_view MANIFEST_NAME_PATTERN = "\\A(?:kpk\\.msgpack|main\\.n3s)\\z";

// These texts replace the default "No files" and "Multiple files" messages of the member lookup.
std::string no_manifest(const std::string& path) { return fmt::format("No manifest in {}.", path); }
std::string multiple_manifests(const std::string& path) {
  return fmt::format("Multiple manifests in {}.", path);
}

void log_deprecated(std::string_view name, std::string_view replacement) {
  logger().warning("{} is deprecated; use {} instead.", name, replacement);
}

}  // namespace

// Lists the member names and requires exactly one match of the root-only pattern; no member bytes
// are read.
std::string get_filename(const std::filesystem::path& archive) {
  const std::string path = archive.string();
  return get_one_member_name(archive, MANIFEST_NAME_PATTERN, no_manifest(path),
                             multiple_manifests(path));
}

Contents parse_manifest(ByteView data) {
  doc::Limits limits;
  limits.text_keys_only = true;
  return doc::from_msgpack(data, limits);
}

Contents get_contents(const std::filesystem::path& archive) {
  // One opening of the archive finds the manifest and reads it: a large cache of packages
  // pays for every opening.
  const std::string path = archive.string();
  auto [name, bytes] =
      read_one_member(archive, MANIFEST_NAME_PATTERN, no_manifest(path), multiple_manifests(path));
  // Both accepted suffixes go to the same MessagePack decoder. The test only rejects a name that
  // the pattern admits but that ends in neither suffix.
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (ext != ".msgpack" && ext != ".n3s") {
    logger().error("Unable to parse {} or any {} as a manifest.", archive.string(), ext);
    throw InvalidFileError(fmt::format("Unknown manifest type in {}.", archive.string()));
  }
  return parse_manifest(bytes);
}

std::optional<std::int64_t> get_header_version(const Contents& contents,
                                               std::optional<std::int64_t> fallback) {
  const doc::Value* v = lookup(contents, {KEY_SECTION_HEADER, KEY_VERSION_HEADER});
  // A text, a float or an unsigned value above the int64 range is treated as absent and gives the
  // fallback, not an error.
  if (v != nullptr && v->is_integer() && !v->is_large_unsigned()) return v->as_int64();
  return fallback;
}

std::optional<FileVersion> get_file_version(const Contents& contents,
                                            std::optional<FileVersion> fallback) {
  // A header "version" that is missing or invalid falls through to the root "version" before the
  // fallback is used.
  if (auto v = as_file_version(lookup(contents, {KEY_SECTION_HEADER, KEY_VERSION_FILE}))) return v;
  if (auto v = as_file_version(lookup(contents, {KEY_VERSION_FILE}))) return v;
  return fallback;
}

std::optional<util::DateTime> get_date(const Contents& contents,
                                       std::optional<util::DateTime> fallback) {
  // The first location holding text wins. A present text that does not parse throws rather than
  // falling through, while a non-text value is skipped.
  const doc::Value* v = lookup(contents, {KEY_SECTION_HEADER, KEY_DATE_CREATION});
  if (v != nullptr && v->is_text()) return util::parse_iso_datetime(v->as_text());
  v = lookup(contents, {KEY_SECTION_HEADER, KEY_SECTION_CREATION, KEY_DATE_AT});
  if (v != nullptr && v->is_text()) return util::parse_iso_datetime(v->as_text());
  v = lookup(contents, {KEY_SECTION_PACKING, KEY_DATE_AT});
  // Only the "packed" form uses the zone-trimming parser; the two header forms must already be ISO
  // texts.
  if (v != nullptr && v->is_text()) return parse_packing_date(v->as_text());
  return fallback;
}

const doc::Array& get_program(const Contents& contents) {
  // All three lookups are done before the loop, then tested in order. An empty "content" "program"
  // array is passed over, so a root "program" is used instead.
  for (const doc::Value* v : {lookup(contents, {KEY_SECTION_CONTENT, KEY_SECTION_PROGRAM}),
                              lookup(contents, {KEY_SECTION_PROGRAM}),
                              lookup(contents, {KEY_SECTION_DATA})}) {
    // The reference points into contents; that is why the overload taking a temporary is deleted.
    if (v != nullptr && v->is_array() && !v->as_array().empty()) return v->as_array();
  }
  throw InvalidFormatError("No firmware plan in manifest.");
}

CompatLists get_hash_allowlists(const Contents& contents) {
  // Only a non-empty map counts. A missing section, a non-map value and an empty map all give the
  // same error.
  const doc::Value* section = lookup(contents, {KEY_SECTION_CONTENT, KEY_SECTION_SHA1});
  if (section == nullptr || !section->is_map() || section->as_map().empty()) {
    throw InvalidFormatError("No compatibility hashes in manifest.");
  }
  CompatLists out;
  for (const auto& e : section->as_map()) {
    // A non-text key is rendered with doc::repr so the warning can still name it.
    const std::string key = e.key.is_text() ? e.key.as_text() : doc::repr(e.key);
    const auto* known = std::find_if(SHA1_KEYS.begin(), SHA1_KEYS.end(),
                                     [&](const auto& k) { return k.first == key; });
    if (known == SHA1_KEYS.end()) {
      logger().warning("Ignoring unknown SHA1 key \u201c{}\u201d.", key);
      continue;
    }
    std::vector<std::string> digests;
    // A single text becomes a one-item list. An array must hold only texts, and an empty array
    // gives an empty list for that kind. Any other value type is an error naming the key.
    if (e.value.is_text()) {
      digests.push_back(e.value.as_text());
    } else if (e.value.is_array()) {
      for (const auto& item : e.value.as_array()) {
        if (!item.is_text()) {
          throw InvalidFormatError(
              fmt::format("Invalid compatibility hash {} under \u201c{}\u201d.", doc::repr(item), key));
        }
        digests.push_back(item.as_text());
      }
    } else {
      throw InvalidFormatError(
          fmt::format("Invalid compatibility hashes {} under \u201c{}\u201d.", doc::repr(e.value), key));
    }
    out.insert_or_assign(known->second, std::move(digests));
  }
  return out;
}

// Logs its own deprecation warning, then reads through get_contents.
Contents read_n3s_from_kpk(const std::filesystem::path& archive) {
  log_deprecated("read_n3s_from_kpk", "get_contents");
  return get_contents(archive);
}

std::pair<std::optional<FileVersion>, doc::Array> interpret_n3s_data_dict(const Contents& contents) {
  log_deprecated("interpret_n3s_data_dict", "get_file_version and get_program");
  return {get_file_version(contents), get_program(contents)};
}

// Logs two deprecation warnings, one from each wrapper it calls.
std::pair<std::optional<FileVersion>, doc::Array> interpret_n3s_from_kpk(
    const std::filesystem::path& archive) {
  return interpret_n3s_data_dict(read_n3s_from_kpk(archive));
}

Contents edit_n3s_data_dict(const Contents& contents, const std::optional<std::string>& new_blob,
                            const std::optional<std::string>& new_settings) {
  // The whole manifest is copied and only the copy is edited; the plan is found in the same order
  // as get_program but through mutable lookups.
  Contents copy = contents;
  doc::Array* program = nullptr;
  for (auto keys : {std::vector<doc::Value>{KEY_SECTION_CONTENT, KEY_SECTION_PROGRAM},
                    std::vector<doc::Value>{KEY_SECTION_PROGRAM},
                    std::vector<doc::Value>{KEY_SECTION_DATA}}) {
    doc::Value* v = util::get_in(copy, keys);
    if (v != nullptr && v->is_array() && !v->as_array().empty()) {
      program = &v->as_array();
      break;
    }
  }
  if (program == nullptr) throw InvalidFormatError("No firmware plan in manifest.");
  // Items that are not maps, or that have no text class, are left as they are.
  for (doc::Value& item : *program) {
    if (!item.is_map()) continue;
    const doc::Value* cls = std::as_const(item).as_map().find(KEY_CLASS);
    if (cls == nullptr || !cls->is_text()) continue;
    if (new_blob && cls->as_text() == "FlashAlternatives") {
      doc::Value* alternatives = item.as_map().find(doc::Value("alternatives"));
      if (alternatives == nullptr || !alternatives->is_array() || alternatives->as_array().empty()) {
        continue;
      }
      // Only the first alternative is edited, and only when it is a map whose class is
      // "FlashBlob"; later alternatives keep their files.
      doc::Value& first = alternatives->as_array()[0];
      const doc::Value* first_cls =
          first.is_map() ? std::as_const(first).as_map().find(KEY_CLASS) : nullptr;
      if (first_cls != nullptr && first_cls->is_text() && first_cls->as_text() == "FlashBlob") {
        first.as_map().insert_or_assign("file", *new_blob);
      }
    } else if (new_settings && cls->as_text() == "WriteSettings") {
      // The whole item is replaced, so any other keys of the old "WriteSettings" map are dropped.
      item = doc::Map{{KEY_CLASS, "WriteSettings"}, {"file", *new_settings}};
    }
  }
  return copy;
}

void write_korvant_file(const Contents& contents, const std::filesystem::path& path) {
  log_deprecated("write_korvant_file", "dict_to_msgpack_file");
  // The full path text is also used as the name of the single member written into the new archive.
  dict_to_msgpack_file(path, path.string(), contents);
}

}  // namespace revoziz::fw::manifest
