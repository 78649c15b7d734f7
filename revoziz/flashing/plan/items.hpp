// The items of a file plan: the checks that a device and this software must pass, and the
// offers, each a payload with the MCUs it may go to and the projects it may replace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/flashing/payload.hpp"
#include "revoziz/flashing/plan/screening.hpp"
#include "revoziz/flashing/profile/profile.hpp"
#include "revoziz/habi/general_header.hpp"
#include "revoziz/id/kvid.hpp"
#include "revoziz/id/product_family.hpp"

namespace revoziz::flashing::plan {

using profile::CompatLists;
using profile::PluginSupport;
using profile::Profile;

// The engine's framework version: plans that ask for more cannot be applied.
inline constexpr int VERSION_FRAMEWORK_MAX = 1;

class Item {
 public:
  virtual ~Item() = default;
  // Whether the profile satisfies the item.
  virtual bool validate(const Profile& profile) const = 0;
  // One sentence.
  virtual std::string text() const = 0;
};

class ProductFamilyCheck final : public Item {
 public:
  explicit ProductFamilyCheck(id::ProductFamily target) : target(target) {}
  bool validate(const Profile& profile) const override;
  // "Product family must be {code}."
  std::string text() const override;

  id::ProductFamily target;
};

class FrameworkVersionCheck final : public Item {
 public:
  explicit FrameworkVersionCheck(std::int64_t target) : target(target) {}
  // Passes when this software's framework is new enough; the profile plays no part.
  bool validate(const Profile& profile) const override;
  // "Flashing application framework at least v{target}."
  std::string text() const override;

  std::int64_t target;
};

class Offer final : public Item {
 public:
  PayloadType payload_type = PayloadType::FIRMWARE;
  // The archive member, or the file itself for a single file.
  std::filesystem::path path;
  // Declared for the main MCU; shown in the text only, never used in screening.
  bool mcu_main = false;
  // Inclusive limits; none and 0 both mean no limit.
  std::optional<std::int64_t> mcu_ordinal_min;
  std::optional<std::int64_t> mcu_ordinal_max;
  // Only the project of each entry counts.
  std::vector<id::KVID> kvid_allowlist;
  std::optional<habi::GeneralHeader> habi_header;
  // The digests the payload needs (settings); empty for images.
  CompatLists compatlists;

  // The KVID in the file name of `path`; ProjectVersionCodeError when it holds none.
  id::KVID get_kvid() const;
  bool ordinal_is_applicable(std::int64_t ordinal) const noexcept;

  // Screening against one MCU. A given support reply or digest lists stand in for what the
  // profile holds for that MCU (a package's own digests when it brings new firmware).
  ScreeningVerdict screen_mcu(const Profile& profile, int mcu,
                              std::optional<PluginSupport> plugin_support = std::nullopt,
                              const CompatLists* compatlists = nullptr) const;
  // The profile's MCUs that are in scope and project-compared or interpretable.
  std::vector<int> screen_profile(const Profile& profile,
                                  const CompatLists* compatlists = nullptr) const;
  bool validate(const Profile& profile, const CompatLists* compatlists) const;
  bool validate(const Profile& profile) const override { return validate(profile, nullptr); }

  // "FIRMWARE “SW0650-50v04.hex” for MCU 2–3 if SW0650-50, compatible with ABC."
  std::string text() const override;
};

}  // namespace revoziz::flashing::plan
