/*
 * Holds a KVID together with an optional product family and blob type. The constructor infers a
 * missing family from the project. Equality and less-than first check that the pair is comparable,
 * throwing IncomparableError if not, and then compare the KVIDs.
 */
#include "revoziz/id/software_info.hpp"

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/id/io_boards.hpp"
#include "revoziz/util/hash.hpp"

namespace revoziz::id {
namespace {

std::optional<ProductFamily> infer_family(const Project& project) {
  // The repeater major is checked first, before the IO CPU list, which is matched by (major,
  // minor); the namespace plays no part.
  if (project.major() == REPEATER_PROJECT_MAJOR) return ProductFamily::REPEATER;
  if (contains_swid(IO_CPU_SWIDS, project.to_tuple())) return ProductFamily::ZV_IO;
  return std::nullopt;
}

void require_comparable(const SoftwareInfo& a, const SoftwareInfo& b) {
  if (!a.is_comparable(b)) {
    throw IncomparableError(fmt::format("Trying to compare {} to {}.", a.str(), b.str()));
  }
}

}  // namespace

SoftwareInfo::SoftwareInfo(KVID kvid, std::optional<ProductFamily> family,
                           std::optional<std::int64_t> blob_type)
    : kvid_(std::move(kvid)), family_(family), blob_type_(blob_type) {
  // A family given by the caller is kept even when the project suggests another.
  if (!family_) family_ = infer_family(kvid_.project());
}

bool SoftwareInfo::is_comparable(const SoftwareInfo& other) const noexcept {
  // Only a present blob type of 0 matches, not an empty one. This rule and the assets rule read
  // each side differently, so a.is_comparable(b) can differ from b.is_comparable(a).
  if (blob_type_ == 0) return true;
  if (kvid_.project().namespace_id() == NAMESPACE_ASSETS &&
      other.kvid_.project().namespace_id() == NAMESPACE_ASSETS && other.blob_type_ == 0) {
    return true;
  }
  // Otherwise namespace, major and minor must all match.
  return kvid_.project() == other.kvid_.project();
}

std::string SoftwareInfo::family_to_text() const {
  // "N/A" when none was given and none could be inferred.
  return family_ ? std::string(family_->text()) : std::string("N/A");
}

std::string SoftwareInfo::repr() const { return fmt::format("<SoftwareInfo: {}>", str()); }

bool operator==(const SoftwareInfo& a, const SoftwareInfo& b) {
  // Throws instead of returning false for an incomparable pair, judging by a's rule.
  require_comparable(a, b);
  return a.kvid_ == b.kvid_;
}

bool operator<(const SoftwareInfo& a, const SoftwareInfo& b) {
  require_comparable(a, b);
  return a.kvid_ < b.kvid_;
}

}  // namespace revoziz::id

std::size_t std::hash<revoziz::id::SoftwareInfo>::operator()(
    const revoziz::id::SoftwareInfo& s) const noexcept {
  // Starts from zero and mixes each value of to_tuple in order.
  std::size_t h = 0;
  for (auto v : s.to_tuple()) {
    revoziz::util::hash_mix_value(h, v);
  }
  return h;
}
