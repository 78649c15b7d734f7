/*
 * Ties the update engine to a tuf::Client over a local folder. create_software_updater first
 * checks that the built-in root is signed by its own root keys. Holding the lock file, it then
 * makes the folders and reseeds root.json when the local copy is not usable. Only after that does
 * it build the SoftwareUpdater, whose client takes folders, URLs and headers from client_settings.
 * Every client call goes through guarded, which logs a TufError at WARNING and rethrows it as
 * SoftwareUpdateError. get_file and matches_build refuse file names that are not plain.
 */
#include "revoziz/update/software_updater.hpp"

#include <nlohmann/json.hpp>

#include "revoziz/update/tuf/error.hpp"
#include "revoziz/util/file_io.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::update {

namespace fs = std::filesystem;

namespace {

auto& log = util::logging::module_logger("revoziz.net.update");

// 4 << 20 is 4,194,304 bytes, the limit passed to read_file for versions.json.
constexpr std::uint64_t VERSIONS_MAX_LENGTH = 4u << 20;

fs::path current_dir(const fs::path& repo) { return repo / "metadata" / "current"; }

tuf::ClientSettings client_settings(const fs::path& repo, const std::string& url,
                                    const net::HttpHeaders* headers) {
  // Trailing slashes are dropped so the joined URLs have one slash: a base ending in "repo//"
  // gives "repo/metadata".
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  tuf::ClientSettings s;
  s.metadata_dir = current_dir(repo);
  s.previous_dir = repo / "metadata" / "previous";
  s.targets_dir = repo / "targets";
  s.lock_file = repo / "lock";
  s.metadata_url = base + "/metadata";
  s.targets_url = base + "/targets";
  // The pointer to the updater's headers_ is read at each call, so set_headers affects later
  // requests and the updater must not be copied.
  s.headers = [headers] { return *headers; };
  return s;
}

// Runs a step of the repository client; its errors come back as SoftwareUpdateError.
template <class F>
auto guarded(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const tuf::TufError& e) {
    log.warning("{}", e.message());
    throw SoftwareUpdateError(e.message(), std::current_exception());
  }
}

// Whether the local root can stand as the trusted one: a valid root of its own keys, not
// older than the built-in root and, at the built-in root's version, the same document.
bool usable_root(const fs::path& file, const tuf::Root& builtin) {
  std::error_code ec;
  // A missing file or a failed check gives false, and the root is then reseeded.
  if (!fs::is_regular_file(file, ec)) return false;
  try {
    const Bytes bytes = util::read_file(file, tuf::ROOT_MAX_LENGTH);
    const tuf::Root local = tuf::parse_root(bytes, "root.json");
    if (!tuf::meets_threshold(local, tuf::ROLE_ROOT, local.envelope)) return false;
    // Example with a built-in version of 3: local 2 is refused, local 3 is kept only when
    // identical, and local 5 is accepted.
    if (local.envelope.version < builtin.envelope.version) return false;
    return local.envelope.version > builtin.envelope.version ||
           local.envelope.canonical == builtin.envelope.canonical;
  } catch (const Error& e) {
    log.warning("The local root metadata is unusable: {}", e.message());
    return false;
  }
}

const nlohmann::json& entry_field(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) throw builtin::KeyError(key);
  if (!it->is_string()) throw InvalidFormatError(std::string("versions.json: \"") + key + "\" is not a string.");
  return *it;
}

}  // namespace

std::vector<SoftwareVersion> parse_versions(ByteView text, const std::string& sw_path) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw InvalidFormatError(std::string("versions.json is not JSON: ") + e.what());
  }
  if (!doc.is_object() || !doc.contains("versions") || !doc.at("versions").is_array()) {
    throw InvalidFormatError("versions.json has no \"versions\" list.");
  }
  std::vector<SoftwareVersion> out;
  for (const auto& entry : doc.at("versions")) {
    if (!entry.is_object()) throw InvalidFormatError("versions.json: an entry is not an object.");
    SoftwareVersion v;
    v.version = entry_field(entry, "version").get<std::string>();
    v.date = entry_field(entry, "date").get<std::string>();
    v.filename = entry_field(entry, "filename").get<std::string>();
    v.status = entry_field(entry, "status").get<std::string>();
    // An absent or null channel stays empty; any other non-string value is an InvalidFormatError.
    if (entry.contains("channel") && !entry.at("channel").is_null()) {
      v.channel = entry_field(entry, "channel").get<std::string>();
    }
    v.sw_path = sw_path;
    out.push_back(std::move(v));
  }
  return out;
}

bool is_plain_file_name(std::string_view name) noexcept {
  // The view has length 4 so that the NUL byte is among the refused characters: "fw.mot" passes,
  // while "a/b", "c:x" and ".." do not.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Members are built in declaration order, so repo_path_ and headers_ exist when the client's
// settings take them; a TufError from the client becomes SoftwareUpdateError.
SoftwareUpdater::SoftwareUpdater(fs::path repo_path, const std::string& url)
    : repo_path_(std::move(repo_path)),
      client_(guarded([&] { return tuf::Client(client_settings(repo_path_, url, &headers_)); })) {}

void SoftwareUpdater::update_metadata() {
  guarded([&] { client_.refresh(); });
}

fs::path SoftwareUpdater::bring_up_to_date(const std::string& target_path) {
  return guarded([&] { return client_.download_target(client_.target_info(target_path)); });
}

std::vector<SoftwareVersion> SoftwareUpdater::list_all_versions(const std::string& sw_path) {
  const fs::path file = bring_up_to_date(sw_path + "/versions.json");
  return parse_versions(util::read_file(file, VERSIONS_MAX_LENGTH), sw_path);
}

fs::path SoftwareUpdater::get_file(const SoftwareVersion& version) {
  if (!is_plain_file_name(version.filename)) {
    const std::string why = "The build file name “" + version.filename + "” is refused.";
    log.warning("{}", why);
    // Shaped like guarded's errors, with a TufError as cause, so callers see one error kind.
    throw SoftwareUpdateError(why, std::make_exception_ptr(tuf::TufError(why)));
  }
  return bring_up_to_date(version.sw_path + "/" + version.filename);
}

bool SoftwareUpdater::matches_build(const SoftwareVersion& version, const fs::path& file) const {
  // A refused name gives false without asking the client.
  if (!is_plain_file_name(version.filename)) return false;
  const tuf::TargetFile t = guarded([&] { return client_.target_info(version.sw_path + "/" + version.filename); });
  return tuf::file_matches(file, t.length, t.hashes);
}

std::unique_ptr<SoftwareUpdater> create_software_updater(const fs::path& repo_path, const std::string& url,
                                                         const std::string& root_json) {
  const ByteView seed(reinterpret_cast<const std::uint8_t*>(root_json.data()), root_json.size());
  const tuf::Root builtin = guarded([&] {
    tuf::Root r = tuf::parse_root(seed, "the built-in root metadata");
    // Thrown inside guarded, so a bad built-in root reaches the caller as SoftwareUpdateError.
    if (!tuf::meets_threshold(r, tuf::ROLE_ROOT, r.envelope)) {
      throw tuf::TufError("The built-in root metadata is not signed by its own root keys.");
    }
    return r;
  });
  const fs::path metadata = repo_path / "metadata";
  try {
    // The repository folder comes first so that the lock file can be made inside it.
    fs::create_directories(repo_path);
    // Held to the end of the try block, so the folders and any reseeding happen under it; it is
    // released before the client starts.
    const util::FileLock lock(repo_path / "lock");
    for (const fs::path& folder : {current_dir(repo_path), metadata / "previous", repo_path / "targets"}) {
      fs::create_directories(folder);
    }
    const fs::path root = current_dir(repo_path) / "root.json";
    if (!usable_root(root, builtin)) {
      log.info("Seeding the local update repository with the built-in root metadata.");
      util::replace_file(root, seed);
    }
  } catch (const fs::filesystem_error& e) {
    throw builtin::OSError(e.what());
  }
  return std::make_unique<SoftwareUpdater>(repo_path, url);
}

}  // namespace revoziz::update
