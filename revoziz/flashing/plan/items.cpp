/*
 * Holds the checks and offers of a file plan, each tested against a device profile and rendered as
 * a sentence. Offer::screen_mcu makes one verdict per MCU, screen_profile keeps the MCUs whose
 * verdict counts, and validate passes when any MCU remains. The framework check consults only this
 * software's VERSION_FRAMEWORK_MAX, never the profile.
 */
#include "revoziz/flashing/plan/items.hpp"

#include <fmt/format.h>

#include "revoziz/flashing/digest.hpp"
#include "revoziz/flashing/wording.hpp"
#include "revoziz/gen/nurvbus3c/catalogue.hpp"

namespace revoziz::flashing::plan {

namespace {

bool has_digests(const CompatLists& lists) {
  // True when any kind holds at least one digest; an empty map or only empty lists give false.
  for (const auto& [kind, list] : lists) {
    if (!list.empty()) return true;
  }
  return false;
}

}  // namespace

bool ProductFamilyCheck::validate(const Profile& profile) const {
  return profile.product_family == target;
}

std::string ProductFamilyCheck::text() const {
  return fmt::format("Product family must be {}.", target.text());
}

bool FrameworkVersionCheck::validate(const Profile&) const {
  return target <= VERSION_FRAMEWORK_MAX;
}

std::string FrameworkVersionCheck::text() const {
  return fmt::format("Flashing application framework at least v{}.", target);
}

id::KVID Offer::get_kvid() const { return id::KVID::from_path(path.filename().string()); }

bool Offer::ordinal_is_applicable(std::int64_t ordinal) const noexcept {
  // An unset or zero bound means no bound. Example: min 2, max 0 rejects ordinal 1 and accepts 5.
  if (mcu_ordinal_min.value_or(0) != 0 && ordinal < *mcu_ordinal_min) return false;
  if (mcu_ordinal_max.value_or(0) != 0 && ordinal > *mcu_ordinal_max) return false;
  return true;
}

ScreeningVerdict Offer::screen_mcu(const Profile& profile, int mcu,
                                   std::optional<PluginSupport> plugin_support,
                                   const CompatLists* given) const {
  // The caller's plugin support and digests, when given, replace the profile's; without them the
  // profile's plugin_support_of(mcu, 0) and compatibility_of(mcu) are used.
  const PluginSupport support =
      plugin_support ? *plugin_support : profile.plugin_support_of(mcu, 0);
  const CompatLists& device = given ? *given : profile.compatibility_of(mcu);
  ScreeningVerdict verdict;
  // An MCU outside the ordinal range gets an all-false verdict.
  if (!ordinal_is_applicable(mcu)) return verdict;
  verdict.mcu_in_scope = true;
  // The project is compared only when the profile knows a KVID for this MCU and payload kind; any
  // allowlisted KVID of the same project allows it.
  if (const auto target = profile.kvid_of(mcu, payload_type)) {
    verdict.project_compared = true;
    for (const auto& allowed : kvid_allowlist) {
      if (allowed.project() == target->project()) verdict.project_allowed = true;
    }
  }
  switch (payload_type) {
    case PayloadType::HABI_PLUGIN:
      if (support && habi_header) {
        verdict.interpretability_knowable = true;
        verdict.interpretable = habi::check_supportresponse(*support, *habi_header);
      }
      break;
    case PayloadType::SETTINGS:
    case PayloadType::ASSETS: {
      const auto kinds = compat_types(payload_type);
      // Settings and assets are judged only when the offer has some digest; they are interpretable
      // when, for any of the payload's compatibility kinds, both sides list a shared digest.
      if (kinds.empty() || !has_digests(compatlists)) break;
      verdict.interpretability_knowable = true;
      for (const auto kind : kinds) {
        const auto* mine = compatlists.find(kind);
        const auto* theirs = device.find(kind);
        if (mine && theirs && digests_share(*mine, *theirs)) verdict.interpretable = true;
      }
      break;
    }
    default:
      break;
  }
  return verdict;
}

std::vector<int> Offer::screen_profile(const Profile& profile,
                                       const CompatLists* compatlists) const {
  std::vector<int> out;
  for (const int mcu : profile.mcus()) {
    const auto v = screen_mcu(profile, mcu, std::nullopt, compatlists);
    // An in-scope MCU is kept when its project was compared or its payload was found
    // interpretable.
    if (v.mcu_in_scope && (v.project_compared || v.interpretable)) out.push_back(mcu);
  }
  return out;
}

bool Offer::validate(const Profile& profile, const CompatLists* compatlists) const {
  return !screen_profile(profile, compatlists).empty();
}

std::string Offer::text() const {
  std::string out = fmt::format("{} \u201c{}\u201d", name(payload_type), path.filename().string());
  const auto min = mcu_ordinal_min.value_or(0), max = mcu_ordinal_max.value_or(0);
  // The main-MCU flag takes precedence over ordinals. Example: min 2, max 4 reads " for MCU 2–4";
  // min and max both 3 read " for MCU 3".
  if (mcu_main) {
    out += " for main MCU";
  } else if (min != 0 && max != 0) {
    out += min == max ? fmt::format(" for MCU {}", min) : fmt::format(" for MCU {}\u2013{}", min, max);
  } else if (min != 0) {
    out += fmt::format(" for MCU {}+", min);
  } else if (max != 0) {
    out += fmt::format(" for MCU {} or lower", max);
  }
  if (!kvid_allowlist.empty()) {
    std::vector<std::string> projects;
    for (const auto& code : kvid_allowlist) projects.push_back(code.project().str());
    out += projects.size() == 1 ? " if " + projects.front()
                                : " if one of " + join_and(projects, " or ");
  }
  std::vector<std::string> digests;
  for (const auto& [kind, list] : compatlists) digests.insert(digests.end(), list.begin(), list.end());
  if (!digests.empty()) out += fmt::format(", compatible with {}", fmt::join(digests, " and "));
  return out + ".";
}

}  // namespace revoziz::flashing::plan
