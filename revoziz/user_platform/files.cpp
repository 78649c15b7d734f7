/*
 * Finds, fetches, checks and loads project-data files named by domain and compatibility digest.
 * get_file_from_digest first walks the search folders built from the domain's section and accepts
 * the first file whose stored digest matches (holds_digest reads it through decode and read_head,
 * or the legacy reader). If no local file matches, it tries each base URL, folder and suffix of
 * the definitions database, and cache keeps a download only when it passes the same check.
 * load_file decodes and checks a file's header and pass-1 configuration, and load_static turns
 * that into a resolved, optionally padded and indexed Static. The base URLs live in a process-wide
 * setting that configured_digest_lookup reads.
 */
#include "revoziz/user_platform/files.hpp"

#include <system_error>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/layout.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/pd/meta/domain.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/text.hpp"
#include "revoziz/util/record.hpp"

namespace revoziz::user_platform {

namespace {

namespace doc = util::doc;
namespace v3 = pd::device::v3;
using fw::data::V3FWProjectFileContent;

auto& log = util::logging::module_logger("revoziz.user_platform.files");

constexpr std::string_view BAD_FILE = "Bad embedded software project data file: ";
// Used with fmt::format and the digest as the only argument.
constexpr std::string_view MSG_NOT_PUBLISHED =
    "Data about embedded software with digest {} has not been published online.";
constexpr std::string_view MSG_NO_ADDRESS =
    "Data about embedded software with digest {} was not found locally, and no address to look "
    "for it online is configured.";
constexpr std::string_view MSG_OFFLINE =
    "Failed to download data about embedded software. Please check your Internet connection.";

// Prefixes every structural complaint with BAD_FILE, so messages read "Bad embedded software
// project data file: <reason>".
InvalidFormatError bad_file(std::string_view why) {
  return InvalidFormatError(std::string(BAD_FILE) + std::string(why));
}

Bytes read_whole(const path& file) {
  try {
    return fw::read_plain_file(file);
  } catch (const builtin::FileNotFoundError&) {
    // Replaces the lower-level message with a fixed one and keeps the original exception as the
    // cause.
    throw builtin::FileNotFoundError("Firmware project data file not found.", std::current_exception());
  }
}

// Steps 1 and 2 of reading a file: the decoded document.
doc::Value decode(const path& file) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined is reported as not found instead
  // of throwing a filesystem error.
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw builtin::FileNotFoundError("Firmware project data file not found.");
  }
  // A ZIP must hold exactly one member ending in .msgpack; the two messages passed here cover zero
  // and several matches, and the InvalidFileError is rethrown as a format error with the BAD_FILE
  // prefix.
  if (fw::is_zipped(file)) {
    std::string member;
    try {
      member = fw::get_one_member_name(file, R"(\.msgpack$)",
                                       "ZIP archive contains no MessagePack file.",
                                       "ZIP archive contains more than one MessagePack file.");
    } catch (const InvalidFileError& e) {
      throw InvalidFormatError(std::string(BAD_FILE) + e.message(), std::current_exception());
    }
    try {
      const Bytes bytes = fw::open_member(file, member).read_all();
      return doc::from_msgpack(bytes);
    } catch (const InvalidFormatError& e) {
      // The decoder's detail goes to debug, while the warning names the member and the archive.
      log.debug("Bad ZIP file for MessagePack: {}.", e.message());
      log.warning("Not a MessagePack file: {} in {}.", member, file.filename().string());
      throw bad_file("Not valid zipped MessagePack.");
    }
  }
  const Bytes bytes = read_whole(file);
  try {
    return doc::from_msgpack(bytes);
  } catch (const InvalidFormatError& e) {
    log.debug("Bad MessagePack file: {}.", e.message());
    throw bad_file("Not valid MessagePack.");
  }
}

std::int64_t read_version(const doc::Value& d, const path& file) {
  // A document that is not a map, or that has no version key, is rejected as not being project
  // data at all.
  const doc::Value* v = d.is_map() ? d.as_map().find(v3::KEY_VERSION_SCHEMA) : nullptr;
  if (v == nullptr) {
    log.error("Not an embedded software project data file: {}.", file.string());
    throw bad_file("No version in header.");
  }
  // Large unsigned values are rejected because they cannot be returned as int64.
  if (!v->is_integer() || v->is_large_unsigned()) {
    throw InvalidFormatVersionError(fmt::format(
        "Unsupported embedded software project data schema version: {}.", "(no integer)"));
  }
  return v->as_int64();
}

// read_head always sets both fields from the file.
struct Head {
  std::string sha1;
  pd::meta::DomainID domain = pd::meta::DomainID::fwparam;
};

// Steps 3 to 5: the version (3), the stored digest and the domain.
Head read_head(const doc::Value& d, const path& file) {
  const std::int64_t version = read_version(d, file);
  // Only schema 3 is accepted; for example, a version of 2 gives "Unsupported embedded software
  // project data schema version: 2.".
  if (version != 3) {
    throw InvalidFormatVersionError(
        fmt::format("Unsupported embedded software project data schema version: {}.", version));
  }
  // d is a map here, because read_version throws for anything else.
  const doc::Map& m = d.as_map();
  const doc::Value* sha1 = m.find(v3::KEY_HASH);
  if (sha1 == nullptr || !sha1->is_text()) {
    log.error("No hash specified in embedded software project data file {}: No key {} at root "
              "level.",
              file.string(), v3::KEY_HASH);
    throw bad_file("No compatibility ID in header.");
  }
  const doc::Value* domain = m.find(v3::KEY_DOMAIN);
  if (domain == nullptr) {
    log.error("No domain specified in embedded software project data file {}: No key {} at "
              "root level.",
              file.string(), v3::KEY_DOMAIN);
    throw bad_file("No domain ID in header.");
  }
  // The domain must be text that DomainID::find recognises; the log shows the quoted text, or "(no
  // text)" for another type.
  const auto found = domain->is_text() ? pd::meta::DomainID::find(domain->as_text()) : std::nullopt;
  if (!found) {
    log.error("Bad domain specified in embedded software project data file {}: {}.", file.string(),
              domain->is_text() ? util::quoted_literal(domain->as_text()) : std::string("(no text)"));
    throw bad_file("Unknown domain ID.");
  }
  return Head{sha1->as_text(), *found};
}

std::string legacy_definition_digest(const path& file) {
  // Legacy definitions keep their digest under "SHA1" of what interpret_korvant_file returns; a
  // missing or non-text value is a bad file.
  const doc::Value d = fw::interpret_korvant_file(file);
  const doc::Value* sha1 = d.is_map() ? d.as_map().find("SHA1") : nullptr;
  if (sha1 == nullptr || !sha1->is_text()) throw bad_file("No compatibility ID in the settings definition.");
  return sha1->as_text();
}

// Whether a file holds data of the kind stored under the digest; why not is logged.
bool holds_digest(const path& file, std::string_view digest, DigestFileKind kind) {
  // Any Error raised while reading, such as a missing file, bad format or wrong version, is logged
  // and gives false, so the callers simply move on to the next candidate.
  try {
    const std::string stored = kind == DigestFileKind::legacy_definition
                                   ? legacy_definition_digest(file)
                                   : read_head(decode(file), file).sha1;
    // Compared without regard to case, so a file storing "ABC…" matches a lookup for "abc…".
    if (same_digest(stored, digest)) return true;
    log.warning("The project data in {} is stored under another digest: {}.", file.string(),
                util::quoted_literal(stored));
  } catch (const Error& e) {
    log.warning("Unusable project data file {}: {}", file.string(), e.message());
  }
  return false;
}

std::vector<path> search_folders(const pd::meta::DomainProfile& profile, const DataRoots& r) {
  const std::string section(profile.name.interchange_section);
  // A domain with no section is searched only in the working folder.
  if (section.empty()) return {r.working};
  // The order here is the search order. With section "s" and no interchange root there are 7
  // folders: working, kv_cache/s, hestrel_cache/s, hestrel_cache/s_tmp, projectdata/s,
  // projectdata/s_tmp and projectdata/s/unreleased; an interchange root adds 2 more before the
  // projectdata ones.
  std::vector<path> out{r.working, r.kv_cache / section, r.hestrel_cache / section,
                        r.hestrel_cache / (section + "_tmp")};
  if (r.interchange_v1) {
    out.push_back(*r.interchange_v1 / section);
    out.push_back(*r.interchange_v1 / (section + "_tmp"));
  }
  out.push_back(r.projectdata / section);
  out.push_back(r.projectdata / (section + "_tmp"));
  out.push_back(r.projectdata / section / "unreleased");
  return out;
}

// The last component of the address's path, when it can serve as a file name.
std::optional<std::string> file_name_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = rest.substr(rest.rfind('/') + 1);
  // Rejecting ".", ".." and backslashes keeps the name a single plain component, so folder / name
  // cannot leave the cache folder.
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

// Keeps a downloaded body under its name when it is the data asked for; none otherwise.
std::optional<path> cache(const std::string& url, const Bytes& body, std::string_view digest,
                          DigestFileKind kind, const path& folder) {
  const auto name = file_name_of(url);
  if (!name) {
    log.error("Unable to cache file from URL {}: Unintelligible path.", url);
    throw builtin::ValueError(fmt::format("Unintelligible path in URL {}.", url));
  }
  const path target = folder / *name;
  // The body must be a ZIP archive that holds the digest of the lookup's kind; otherwise
  // replace_file returns false and the download is not kept.
  const auto wanted = [&](const path& part) { return fw::is_zipped(part) && holds_digest(part, digest, kind); };
  if (!util::replace_file(target, body, wanted)) {
    log.info("Not the data asked for at URL “{}”.", url);
    return std::nullopt;
  }
  log.info("Data cached at {}.", target.string());
  return target;
}

}  // namespace

DataRoots DataRoots::current() {
  // The arguments follow the field order of DataRoots, which is also the search order.
  return DataRoots{std::filesystem::current_path(), kv_cache_folder(), hestrel_cache_folder(),
                   v1_interchange_folder(), projectdata_folder()};
}

// Only ASCII A–Z are folded, and strings of different length differ at once; for example, "AB12"
// and "ab12" match.
bool same_digest(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void check_digest(std::string_view digest) {
  if (!util::is_sha1_hex(digest)) {
    throw builtin::ValueError(
        fmt::format("Not a compatibility digest: {}.", util::quoted_literal(digest)));
  }
}

path get_file_from_digest(pd::meta::DomainID domain, std::string_view digest,
                          const DigestLookup& lookup, const DataRoots& roots) {
  // Validating the digest first keeps it safe to use in the local file names and the URLs built
  // below.
  check_digest(digest);
  // Both suffix lists are checked before any search, so a suffix with a slash or backslash never
  // reaches a path or a URL.
  for (const auto* suffixes : {&lookup.offline_suffixes, &lookup.online_suffixes}) {
    for (const auto& s : *suffixes) {
      if (s.find_first_of("/\\") != std::string::npos) {
        throw builtin::ValueError(fmt::format("Bad file suffix {}.", util::quoted_literal(s)));
      }
    }
  }
  const auto& profile = pd::meta::domain_profile(domain);
  for (const path& folder : search_folders(profile, roots)) {
    // Within each folder every offline suffix is tried in turn (by default .msgpack, then .zip). A
    // file that exists but fails holds_digest is skipped, and the search goes on.
    for (const auto& suffix : lookup.offline_suffixes) {
      const path candidate = folder / (std::string(digest) + suffix);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(candidate, ec)) {
        log.debug("No file at {}.", candidate.string());
        continue;
      }
      if (!holds_digest(candidate, digest, lookup.kind)) continue;
      log.info("Found {}.", candidate.string());
      return candidate;
    }
  }
  const std::string section(profile.name.interchange_section);
  if (section.empty()) {
    throw builtin::FileNotFoundError(fmt::format(
        "No project data with digest {} in the working folder; the domain {} is not published.",
        digest, domain.name()));
  }
  // Without an address nothing is asked: "not published online" would be a guess.
  if (lookup.base_urls.empty()) {
    log.info("Data not found locally. No address is configured to check online.");
    throw builtin::FileNotFoundError(fmt::format(MSG_NO_ADDRESS, digest));
  }
  log.info("Data not found locally. Checking online.");
  // Stays true only if every request ended in a non-redirect HTTP error. Then the data counts as
  // not published; any other outcome, including a download that failed the check, means
  // NetworkError.
  bool only_status_errors = true;
  // legacy_caching puts the download below the kv cache root instead of the hestrel cache root, in
  // the domain's section.
  const path cache_folder = (lookup.legacy_caching ? roots.kv_cache : roots.hestrel_cache) / section;
  for (const auto& base : lookup.base_urls) {
    for (const std::string& folder : {section, section + "/unreleased"}) {
      for (const auto& suffix : lookup.online_suffixes) {
        const std::string url = fmt::format("{}/{}/{}{}", base, folder, digest, suffix);
        const net::HttpResponse r = net::http_get(url);
        switch (r.outcome) {
          case net::HttpOutcome::ok:
            log.info("Data found online at {}.", url);
            // The first download that passes the check is returned; a rejected one counts as more
            // than a status error, and the search goes on.
            if (auto cached = cache(url, r.body, digest, lookup.kind, cache_folder)) return *cached;
            only_status_errors = false;
            break;
          case net::HttpOutcome::http_error:
            // A redirect is what a network's login page answers: the database was not reached.
            if (r.status >= 300 && r.status < 400) {
              log.info("Redirect for URL “{}”.", url);
              only_status_errors = false;
              break;
            }
            log.info("HTTP error for URL “{}”.", url);
            break;
          case net::HttpOutcome::timeout:
            log.info("Session timeout for URL “{}”.", url);
            only_status_errors = false;
            break;
          case net::HttpOutcome::too_large:
            log.info("Answer too large from URL “{}”.", url);
            only_status_errors = false;
            break;
          case net::HttpOutcome::connection:
            log.info("Connection error for URL “{}”.", url);
            only_status_errors = false;
            break;
        }
      }
    }
  }
  if (only_status_errors) throw builtin::FileNotFoundError(fmt::format(MSG_NOT_PUBLISHED, digest));
  throw NetworkError(std::string(MSG_OFFLINE));
}

V3FWProjectFileContent load_file(const path& file) {
  const doc::Value d = decode(file);
  const Head head = read_head(d, file);
  V3FWProjectFileContent out;
  // Always 3, because read_head has already rejected every other version.
  out.VERSION = 3;
  out.SHA1 = head.sha1;
  out.domain = head.domain;
  const doc::Value* config = d.as_map().find(v3::KEY_CONFIGURATION);
  try {
    // A missing configuration and a record that fails to read both end in the same pass-1
    // InvalidFileError, with the original exception kept as its cause.
    if (config == nullptr) throw builtin::ValueError("No project configuration.");
    out.project_configuration = util::record::read<fw::data::Pass1Configuration>(*config);
  } catch (const builtin::ValueError&) {
    throw InvalidFileError("Firmware project data does not conform to pass-1 schema.", std::current_exception());
  }
  return out;
}

// Checks only that a version is present and fits int64, not that it is 3.
std::int64_t get_file_schema_version(const path& file) { return read_version(decode(file), file); }

fw::data::Static load_static(const V3FWProjectFileContent& content, bool pad, const Padder& padder) {
  fw::data::Pass2Configuration c2;
  try {
    c2 = fw::data::resolve_configuration(content.project_configuration);
  } catch (const Error&) {
    throw InvalidFileError("Firmware project data does not conform to pass-2 schema.", std::current_exception());
  }
  if (pad) {
    try {
      // An empty padder means the layout's pad_copy is used.
      c2 = padder ? padder(c2) : fw::data::pad_copy(c2);
    } catch (const Error&) {
      throw InvalidFileError("Bad embedded software project data: Could not be sorted and padded.", std::current_exception());
    }
  }
  // The index is built from the final, possibly padded, configuration before c2 is moved into the
  // result.
  fw::data::FoldedIndex index = fw::data::pass2_index(c2);
  return fw::data::Static{content.domain, std::move(c2), std::move(index)};
}

namespace {
// A function-local static shared by the configure, get and scoped-override functions.
util::ProcessSetting<std::vector<std::string>>& definitions_database() {
  static util::ProcessSetting<std::vector<std::string>> setting;
  return setting;
}
}  // namespace

void configure_definitions_database(std::vector<std::string> base_urls) {
  definitions_database().set(std::move(base_urls));
}

std::vector<std::string> configured_definitions_database() { return definitions_database().get(); }

DigestLookup configured_digest_lookup() {
  DigestLookup lookup;
  // Only the base URLs come from the setting; suffixes, caching root and kind keep the
  // DigestLookup defaults.
  lookup.base_urls = configured_definitions_database();
  return lookup;
}

ScopedDefinitionsDatabase::ScopedDefinitionsDatabase(std::vector<std::string> base_urls)
    : scope_(definitions_database(), std::move(base_urls)) {}

}  // namespace revoziz::user_platform
