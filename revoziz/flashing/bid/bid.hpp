// What one offer would do to one MCU: the screening verdict, the kind of change, and the
// overrides that must be granted before it may be acted on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/flashing/plan/file_plan.hpp"

namespace revoziz::flashing::bid {

using plan::CompatLists;
using plan::FilePlan;
using plan::PluginSupport;
using plan::Profile;
using plan::ScreeningVerdict;

// Each flag lifts one normal constraint on writing; a bid needs at most two.
enum class Override : std::uint32_t {
  INCOMPATIBLE = 1,
  DIFFERENT_PROJECT_PX = 2,
  DIFFERENT_PROJECT_DDB = 4,
  REDUNDANT_NONSNAPSHOT = 8,
  REDUNDANT_SNAPSHOT_SW = 16,
  REDUNDANT_SNAPSHOT_PX = 32,
  REDUNDANT_SNAPSHOT_DDB = 64,
  REDUNDANT_SNAPSHOT_OTHER = 128,
  SETTINGS = 256,  // settings may be scheduled; never required by a bid
};

// A set of overrides.
class Overrides {
 public:
  constexpr Overrides() = default;
  constexpr Overrides(std::initializer_list<Override> flags) {
    for (const auto f : flags) bits_ |= static_cast<std::uint32_t>(f);
  }
  constexpr bool contains(Override f) const noexcept {
    return (bits_ & static_cast<std::uint32_t>(f)) != 0;
  }
  constexpr Overrides& add(Override f) noexcept {
    bits_ |= static_cast<std::uint32_t>(f);
    return *this;
  }
  constexpr std::uint32_t bits() const noexcept { return bits_; }
  friend constexpr bool operator==(Overrides, Overrides) = default;

 private:
  std::uint32_t bits_ = 0;
};

struct Bid {
  PayloadType payload_type = PayloadType::FIRMWARE;
  // Namespace of the target's current KVID for the payload; empty when there is none.
  std::string payload_namespace;
  int mcu_ordinal = 0;
  // None when the MCU is out of the offer's scope.
  std::optional<std::size_t> offer_index;
  ScreeningVerdict screening_verdict;
  bool medial = false;  // the offered file's project is the target's
  bool downgrade = false;
  bool upgrade = false;
  bool snapshot = false;  // the target's version is a snapshot

  // 0.4 on the main MCU, 0.2 more within one project, then 0.4 for an upgrade or else 0.2
  // unless it is a downgrade.
  double evaluate(const Profile& profile) const;
  bool is_main(const Profile& profile) const { return mcu_ordinal == profile.mcu_ordinal_main; }
  bool is_redundant() const { return medial && !upgrade && !downgrade; }
  std::vector<Override> overrides_required() const;
  bool is_actionable(Overrides granted) const;
  bool actionable_without_overrides() const { return is_actionable({}); }
  // "sidegraded", "upgraded", "downgraded", or empty for the same version.
  std::string get_verb() const;

  friend bool operator==(const Bid&, const Bid&) = default;
};

// The bid of the plan's offer at `offer_index` for the MCU; the screening options stand in for
// the profile's support reply and digests as Offer::screen_mcu says.
Bid make_bid(const Profile& profile, PayloadType payload_type, int mcu, const FilePlan& plan,
             std::size_t offer_index, std::optional<PluginSupport> plugin_support = std::nullopt,
             const CompatLists* compatlists = nullptr);
// The older name of make_bid; logs a deprecation warning.
Bid match(const Profile& profile, PayloadType payload_type, int mcu, const FilePlan& plan,
          std::size_t offer_index, std::optional<PluginSupport> plugin_support = std::nullopt,
          const CompatLists* compatlists = nullptr);

}  // namespace revoziz::flashing::bid
