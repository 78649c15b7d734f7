// What is known of the software on one MCU or in one file: its code, its product family when
// known, and the type number of an asset blob.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "revoziz/id/kvid.hpp"
#include "revoziz/id/product_family.hpp"

namespace revoziz::id {

// Project major of every repeater, in any namespace.
inline constexpr std::uint64_t REPEATER_PROJECT_MAJOR = 716;

class SoftwareInfo {
 public:
  // Without a family, the family is inferred from the project: major 716 is a repeater, an
  // I/O-board CPU's project is ZV_IO, anything else stays unknown.
  explicit SoftwareInfo(KVID kvid, std::optional<ProductFamily> family = std::nullopt,
                        std::optional<std::int64_t> blob_type = std::nullopt);

  const KVID& kvid() const noexcept { return kvid_; }
  const std::optional<ProductFamily>& family() const noexcept { return family_; }
  const std::optional<std::int64_t>& blob_type() const noexcept { return blob_type_; }

  // A generic blob (blob type 0) on the left compares with anything, on the right only with
  // other asset blobs; otherwise both must have the same project. Not symmetric.
  bool is_comparable(const SoftwareInfo& other) const noexcept;

  // The family's text, or "N/A".
  std::string family_to_text() const;
  // The code's text.
  std::string str() const { return kvid_.str(); }
  // <SoftwareInfo: SW0650-50v04>
  std::string repr() const;
  // The four numbers of the code; the hash is made of these alone (no namespace, family, blob
  // type or status).
  std::array<std::uint64_t, 4> to_tuple() const noexcept { return kvid_.to_tuple(); }

  // Both raise IncomparableError when is_comparable is false; the other orders follow.
  friend bool operator==(const SoftwareInfo& a, const SoftwareInfo& b);
  friend bool operator<(const SoftwareInfo& a, const SoftwareInfo& b);
  // Derived from < and == with this object on the left, so each raises exactly as they do.
  friend bool operator>(const SoftwareInfo& a, const SoftwareInfo& b) { return !(a < b) && !(a == b); }
  friend bool operator<=(const SoftwareInfo& a, const SoftwareInfo& b) { return a < b || a == b; }
  friend bool operator>=(const SoftwareInfo& a, const SoftwareInfo& b) { return !(a < b); }

  // Equality of the codes that never throws: what hashed containers use (std::equal_to below).
  // It agrees with operator== wherever that one answers.
  bool same_code(const SoftwareInfo& other) const noexcept { return kvid_ == other.kvid_; }

 private:
  KVID kvid_;
  std::optional<ProductFamily> family_;
  std::optional<std::int64_t> blob_type_;
};

// Generic software: any asset blob (DDB0000-00v00, blob type 0) and any firmware.
inline const SoftwareInfo GENERIC_BLOB{KVID(Project("DDB", 0, 0), KVVersion(0)), std::nullopt, 0};
inline const SoftwareInfo GENERIC_SW{KVID(Project("SW", 0, 0), KVVersion(0))};

}  // namespace revoziz::id

// Hash of the four numbers of the code; family, blob type and status play no part.
template <>
struct std::hash<revoziz::id::SoftwareInfo> {
  std::size_t operator()(const revoziz::id::SoftwareInfo& s) const noexcept;
};

// Containers of SoftwareInfo compare by code and never throw, even across projects.
template <>
struct std::equal_to<revoziz::id::SoftwareInfo> {
  bool operator()(const revoziz::id::SoftwareInfo& a,
                  const revoziz::id::SoftwareInfo& b) const noexcept {
    return a.same_code(b);
  }
};
