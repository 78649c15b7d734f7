// Semantic versions (major.minor.patch[-prerelease][+build]) with their text form, strict
// parsing and precedence, as the published Semantic Versioning 2.0.0 rules define them.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace revoziz::util::doc {
class Value;
}

namespace revoziz::id {

// The prerelease that marks a development snapshot.
inline constexpr std::string_view PRERELEASE_SNAPSHOT = "SNAPSHOT";

class SemanticVersion {
 public:
  // An empty prerelease or build means none. Throws a value error when the prerelease or build
  // breaks the identifier rules.
  explicit SemanticVersion(std::uint64_t major, std::uint64_t minor = 0, std::uint64_t patch = 0,
                           std::string prerelease = {}, std::string build = {});

  // Throws a value error when the text is not a semantic version.
  static SemanticVersion from_str(std::string_view text);
  // A record field: a text (from_str), or a map with "major" and optionally "minor", "patch",
  // "prerelease" (also as "pre") and "build"; anything else is the type error
  // "Invalid semantic version ID.". The numbers may be integers or their decimal text; an
  // optional part that is null is absent.
  static SemanticVersion from_doc(const util::doc::Value& v);
  // The text form.
  util::doc::Value to_doc() const;

  std::uint64_t major() const noexcept { return major_; }
  std::uint64_t minor() const noexcept { return minor_; }
  std::uint64_t patch() const noexcept { return patch_; }
  const std::string& prerelease() const noexcept { return prerelease_; }
  const std::string& build() const noexcept { return build_; }

  // Exactly the prerelease "SNAPSHOT"; SNAPSHOT.1 or snapshot are ordinary prereleases.
  bool is_snapshot() const noexcept { return prerelease_ == PRERELEASE_SNAPSHOT; }

  std::string str() const;

  // Precedence; build metadata takes no part, so versions differing only in it are equal.
  friend std::weak_ordering operator<=>(const SemanticVersion& a,
                                        const SemanticVersion& b) noexcept;
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) noexcept {
    return (a <=> b) == 0;
  }

 private:
  std::uint64_t major_, minor_, patch_;
  std::string prerelease_, build_;
};

}  // namespace revoziz::id

// Consistent with equality: the build takes no part.
template <>
struct std::hash<revoziz::id::SemanticVersion> {
  std::size_t operator()(const revoziz::id::SemanticVersion& v) const noexcept;
};
