// The local copy of the update repository and what the update engine asks of it: a metadata
// refresh, the version list of one piece of software ("versions.json" in its target folder)
// and the verified download of one build file.
//
// Layout below the repository path: "metadata/current" (the verified metadata, "root.json"
// seeded from the built-in root), "metadata/previous" (the metadata verified before),
// "targets" (downloads under their repository paths) and "lock" (held around every write:
// the maker's programs share the folder).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/update/tuf/client.hpp"

namespace revoziz::update {

// A failed refresh, listing or download: the repository client's error is the cause. It stands
// outside the library's hierarchy (a handler of RevozizException does not catch it), deriving
// from the general error type alone.
class SoftwareUpdateError : public virtual Error {
 public:
  explicit SoftwareUpdateError(std::string message = {}, std::exception_ptr cause = nullptr) {
    init(std::move(message), std::move(cause));
  }
};

// One entry of "versions.json".
struct SoftwareVersion {
  std::string version;
  std::string date;
  std::string filename;
  std::optional<std::string> channel;
  std::string status;
  // The target folder the entry was listed from.
  std::string sw_path;

  friend bool operator==(const SoftwareVersion&, const SoftwareVersion&) = default;
};

class SoftwareUpdater {
 public:
  // Use create_software_updater, which prepares the folder first.
  SoftwareUpdater(std::filesystem::path repo_path, const std::string& url);
  // The repository client keeps a pointer to the headers.
  SoftwareUpdater(const SoftwareUpdater&) = delete;
  SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

  // SoftwareUpdateError (logged at WARNING) for any failure of the repository client.
  void update_metadata();
  // The entries in file order. SoftwareUpdateError when versions.json cannot be brought up to
  // date; InvalidFormatError when it is not JSON or has no "versions" list; builtin::KeyError
  // for an entry without "version", "date", "filename" or "status".
  std::vector<SoftwareVersion> list_all_versions(const std::string& sw_path);
  // The local path of the entry's build file below "targets". SoftwareUpdateError when the
  // download fails a check, and for a file name that is not a plain name.
  std::filesystem::path get_file(const SoftwareVersion& version);

  // Whether `file` has the length and hashes that the verified metadata gives the entry's
  // build file (a copy checked again after it was made).
  bool matches_build(const SoftwareVersion& version, const std::filesystem::path& file) const;

  const std::filesystem::path& repo_path() const noexcept { return repo_path_; }
  // Sent with every request of the repository client.
  const net::HttpHeaders& headers() const noexcept { return headers_; }
  void set_headers(net::HttpHeaders headers) { headers_ = std::move(headers); }

 private:
  std::filesystem::path bring_up_to_date(const std::string& target_path);

  std::filesystem::path repo_path_;
  net::HttpHeaders headers_;
  tuf::Client client_;
};

// Prepares the folder and returns the updater. The folder is (re)seeded with `root_json` when
// "metadata/current/root.json" is missing, does not parse, is not signed by its own keys, is
// older than the built-in root, or differs from it at the same version: a first run that died
// half-way must not disable updates for ever. SoftwareUpdateError when `root_json` is itself no
// valid root; builtin::OSError when the folders cannot be made.
std::unique_ptr<SoftwareUpdater> create_software_updater(const std::filesystem::path& repo_path,
                                                         const std::string& url,
                                                         const std::string& root_json);

// The entries of a versions.json text, each with `sw_path`. InvalidFormatError when it is not
// JSON or has no "versions" list, or an entry or field has the wrong type; builtin::KeyError for
// an entry without "version", "date", "filename" or "status".
std::vector<SoftwareVersion> parse_versions(ByteView text, const std::string& sw_path);

// Whether a versions.json file name may be used: one plain name, no folder.
bool is_plain_file_name(std::string_view name) noexcept;

}  // namespace revoziz::update
