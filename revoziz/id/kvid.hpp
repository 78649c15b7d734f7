// Identity codes of the maker's software: a project (namespace, major, minor) and a version,
// together a KVID such as SW0650-50v04. Codes arrive as four numbers from devices and as text
// from file names, manifests and project metadata.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace revoziz::util::doc {
class Value;
}

namespace revoziz::id {

// The one namespace whose minor project ids are 16 bits wide; all others use 8 bits.
inline constexpr std::string_view NAMESPACE_HABI_PLUGIN = "PX";
inline constexpr std::string_view NAMESPACE_FIRMWARE = "SW";
inline constexpr std::string_view NAMESPACE_ASSETS = "DDB";

// Width in bits of the minor project id in a namespace.
int minor_width_bits(std::string_view ns) noexcept;
// Number of digits of the minor project id in text: 2 for 8 bits, 4 for 16 bits.
int minor_digits(std::string_view ns) noexcept;

class Project {
 public:
  // Builds the project as given, without the bound check (see validate()).
  Project(std::string ns, std::uint64_t major, std::uint64_t minor)
      : namespace_(std::move(ns)), major_(major), minor_(minor) {}

  // Builds and validates; the namespace is "SW" unless given.
  static Project from_tuple(std::pair<std::uint64_t, std::uint64_t> major_minor,
                            std::string ns = std::string(NAMESPACE_FIRMWARE));
  // Reads a project from the start of the text; whatever follows the project is ignored.
  static Project from_str(std::string_view text);
  // A record field: a text (from_str), a pair (from_tuple), or a map of "namespace", "major"
  // and "minor" (built without the bound check). Errors are value or type errors.
  static Project from_doc(const util::doc::Value& v);
  // The map form, which reads back exactly (the text of a five-digit PX minor does not).
  util::doc::Value to_doc() const;

  // Throws ProjectVersionCodeError when the minor exceeds the namespace's bound.
  void validate() const;

  const std::string& namespace_id() const noexcept { return namespace_; }
  std::uint64_t major() const noexcept { return major_; }
  std::uint64_t minor() const noexcept { return minor_; }
  std::pair<std::uint64_t, std::uint64_t> to_tuple() const noexcept { return {major_, minor_}; }

  // SW0650-50; PX0003-0001.
  std::string str() const;

  friend bool operator==(const Project&, const Project&) = default;

 private:
  std::string namespace_;
  std::uint64_t major_;
  std::uint64_t minor_;
};

class KVVersion {
 public:
  // Minor 0 is a final release, 1 to 254 a numbered prerelease, 255 the snapshot; numbers
  // above 255 are prereleases too (text may carry any number after "pre").
  static constexpr std::uint64_t MINOR_FINAL = 0;
  static constexpr std::uint64_t MINOR_SNAPSHOT = 255;

  explicit KVVersion(std::uint64_t major, std::uint64_t minor = MINOR_FINAL,
                     std::string status = {})
      : major_(major), minor_(minor), status_(std::move(status)) {}

  // No check: codes read from devices carry any numbers.
  static KVVersion from_tuple(std::pair<std::uint64_t, std::uint64_t> major_minor,
                              std::string status = {});
  // Throws InvalidFormatError when the whole text is not a version.
  static KVVersion from_str(std::string_view text);
  // A record field: a text (from_str; its error is reported as a value error with the same
  // message), a pair (from_tuple), or a map of "major", "minor" and "status".
  static KVVersion from_doc(const util::doc::Value& v);
  // The map form of the three fields.
  util::doc::Value to_doc() const;

  std::uint64_t major() const noexcept { return major_; }
  std::uint64_t minor() const noexcept { return minor_; }
  const std::string& status() const noexcept { return status_; }
  bool is_snapshot() const noexcept { return minor_ == MINOR_SNAPSHOT; }
  std::pair<std::uint64_t, std::uint64_t> to_tuple() const noexcept { return {major_, minor_}; }

  // 04, 04pre3, 04pre, 04pre-beta, 12-mass.
  std::string str() const;

  // By major and minor; the status is informational only.
  friend bool operator==(const KVVersion& a, const KVVersion& b) noexcept {
    return a.major_ == b.major_ && a.minor_ == b.minor_;
  }
  // By major, then by minor with the final release (minor 0) after every prerelease.
  friend std::strong_ordering operator<=>(const KVVersion& a, const KVVersion& b) noexcept;

 private:
  std::uint64_t major_;
  std::uint64_t minor_;
  std::string status_;
};

class KVID {
 public:
  KVID(Project project, KVVersion version)
      : project_(std::move(project)), version_(std::move(version)) {}

  // From (project major, project minor, version major, version minor), as devices report it.
  // The project's bound is checked.
  static KVID from_tuple(const std::array<std::uint64_t, 4>& numbers,
                         std::string ns = std::string(NAMESPACE_FIRMWARE),
                         std::string status = {});
  // The whole text must be a code; one trailing line break is tolerated.
  static KVID from_str(std::string_view text);
  // The code at the start of a file name, found by dropping trailing words of the stem.
  static KVID from_path(std::string_view path);

  const Project& project() const noexcept { return project_; }
  const KVVersion& version() const noexcept { return version_; }
  std::array<std::uint64_t, 4> to_tuple() const noexcept {
    return {project_.major(), project_.minor(), version_.major(), version_.minor()};
  }

  // SW0650-50v04.
  std::string str() const;

  // Codes of different projects are simply unequal.
  friend bool operator==(const KVID& a, const KVID& b) noexcept {
    return a.project_ == b.project_ && a.version_ == b.version_;
  }
  // Order holds within one project only; across projects these raise IncomparableError.
  friend bool operator<(const KVID& a, const KVID& b);
  friend bool operator<=(const KVID& a, const KVID& b);
  friend bool operator>(const KVID& a, const KVID& b);
  friend bool operator>=(const KVID& a, const KVID& b);

 private:
  Project project_;
  KVVersion version_;
};

}  // namespace revoziz::id

template <>
struct std::hash<revoziz::id::Project> {
  std::size_t operator()(const revoziz::id::Project& p) const noexcept;
};
