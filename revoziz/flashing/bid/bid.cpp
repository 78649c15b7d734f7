/*
 * Judges one offer against one MCU. make_bid screens the offer, then compares the offered KVID
 * with the target's to set the same-project, upgrade, downgrade and snapshot flags. evaluate turns
 * those flags into a rating, overrides_required lists what must be granted, and is_actionable
 * checks a granted set against that list.
 */
#include "revoziz/flashing/bid/bid.hpp"

#include "revoziz/exceptions.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::bid {

// Upgrade and downgrade are only set within one project, so a bid for another project still gets
// the 0.2 for not downgrading. The main MCU with another project gives 0.6; the main MCU, same
// project and an upgrade give the maximum 1.0.
double Bid::evaluate(const Profile& profile) const {
  double rating = is_main(profile) ? 0.4 : 0.0;
  if (medial) rating += 0.2;
  if (upgrade) {
    rating += 0.4;
  } else if (!downgrade) {
    rating += 0.2;
  }
  return rating;
}

// Yields at most one override from the compatibility checks, tried in order: uninterpretable, then
// a project mismatch split by payload namespace, then nothing known at all. It adds at most one
// more for a redundant bid (same project, same version), split by snapshot and namespace.
std::vector<Override> Bid::overrides_required() const {
  const auto& v = screening_verdict;
  std::vector<Override> out;
  if (v.interpretability_knowable && !v.interpretable) {
    out.push_back(Override::INCOMPATIBLE);
  } else if (v.project_compared && !v.project_allowed) {
    if (payload_namespace == id::NAMESPACE_HABI_PLUGIN) {
      out.push_back(Override::DIFFERENT_PROJECT_PX);
    } else if (payload_namespace == id::NAMESPACE_ASSETS) {
      out.push_back(Override::DIFFERENT_PROJECT_DDB);
    } else {
      out.push_back(Override::INCOMPATIBLE);
    }
  } else if (!v.project_compared && !v.interpretability_knowable) {
    out.push_back(Override::INCOMPATIBLE);
  }
  if (is_redundant()) {
    if (!snapshot) {
      out.push_back(Override::REDUNDANT_NONSNAPSHOT);
    } else if (payload_namespace == id::NAMESPACE_FIRMWARE) {
      out.push_back(Override::REDUNDANT_SNAPSHOT_SW);
    } else if (payload_namespace == id::NAMESPACE_HABI_PLUGIN) {
      out.push_back(Override::REDUNDANT_SNAPSHOT_PX);
    } else if (payload_namespace == id::NAMESPACE_ASSETS) {
      out.push_back(Override::REDUNDANT_SNAPSHOT_DDB);
    } else {
      out.push_back(Override::REDUNDANT_SNAPSHOT_OTHER);
    }
  }
  return out;
}

// Every required override must be granted, so a bid that requires none is actionable with any set.
bool Bid::is_actionable(Overrides granted) const {
  for (const auto o : overrides_required()) {
    if (!granted.contains(o)) return false;
  }
  return true;
}

// The checks run in this order, so a bid for another project is "sidegraded" whatever its other
// flags. A bid that make_bid returned early is "sidegraded" too.
std::string Bid::get_verb() const {
  if (!medial) return "sidegraded";
  if (upgrade) return "upgraded";
  if (downgrade) return "downgraded";
  return "";
}

Bid make_bid(const Profile& profile, PayloadType payload_type, int mcu, const FilePlan& plan,
             std::size_t offer_index, std::optional<PluginSupport> plugin_support,
             const CompatLists* compatlists) {
  // at throws std::out_of_range for a bad index. offer_index stays empty when the MCU is out of
  // scope, but the verdict and flags are still filled.
  const plan::Offer& offer = plan.offers.at(offer_index);
  Bid bid;
  bid.payload_type = payload_type;
  bid.mcu_ordinal = mcu;
  bid.screening_verdict = offer.screen_mcu(profile, mcu, std::move(plugin_support), compatlists);
  if (bid.screening_verdict.mcu_in_scope) bid.offer_index = offer_index;
  const auto target = profile.kvid_of(mcu, payload_type);
  if (target) bid.payload_namespace = target->project().namespace_id();
  const auto& v = bid.screening_verdict;
  // Without a target KVID, or with an uninterpretable verdict, the bid keeps all its flags false;
  // the same happens when the offer names no KVID.
  if ((v.interpretability_knowable && !v.interpretable) || !target) return bid;
  std::optional<id::KVID> offered;
  try {
    offered = offer.get_kvid();
  } catch (const ProjectVersionCodeError&) {
    return bid;  // a settings file need not name one
  }
  bid.medial = offered->project() == target->project();
  bid.downgrade = bid.medial && *offered < *target;
  bid.upgrade = bid.medial && *offered > *target;
  bid.snapshot = target->version().is_snapshot();
  return bid;
}

Bid match(const Profile& profile, PayloadType payload_type, int mcu, const FilePlan& plan,
          std::size_t offer_index, std::optional<PluginSupport> plugin_support,
          const CompatLists* compatlists) {
  // Logs on every call, then forwards the arguments unchanged.
  util::logging::module_logger("revoziz.flashing.bid").warning("match is deprecated; use make_bid instead.");
  return make_bid(profile, payload_type, mcu, plan, offer_index, std::move(plugin_support), compatlists);
}

}  // namespace revoziz::flashing::bid
