/*
 * Picks, for each of a profile's MCUs and each payload type relevant to it, the plan offer that
 * fits best, and turns a plan into a scored report or into nothing with a stated reason.
 * _highest_bids orders the MCUs by the first offer that applies to them. It then makes a bid from
 * every offer of each relevant type with make_bid and keeps the winner under the better rule.
 * evaluate_plan first screens the plan against its framework and product allowlists, then counts
 * the actionable bids and averages three scores. evaluate_all runs evaluate_plan over a list of
 * plans and keeps the reports in order.
 */
#include "revoziz/flashing/bid/evaluation.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"

namespace revoziz::flashing::bid {

namespace {

// The module logger is looked up on the first call only and kept as a static reference.
auto& log() {
  static auto& logger = util::logging::module_logger("revoziz.flashing.bid");
  return logger;
}

// The order in which an MCU's payload types are visited, and so the order of that MCU's bids in
// the result.
constexpr std::array<PayloadType, 5> PAYLOAD_ORDER{PayloadType::FIRMWARE, PayloadType::ASSETS,
                                                   PayloadType::SETTINGS, PayloadType::HABI_PLUGIN,
                                                   PayloadType::PLUGIN_SETTINGS};

// Any one of three facts makes a type relevant: plug-in support for the MCU when the type is a
// plug-in, a KVID the profile holds for this MCU and type, or any compat kind of the type among
// the MCU's digests.
bool relevant(const Profile& profile, int mcu, PayloadType type) {
  if (type == PayloadType::HABI_PLUGIN && profile.plugin_support.contains(mcu)) return true;
  if (profile.find_kvid(mcu, type) != nullptr) return true;
  const CompatLists& digests = profile.compatibility_of(mcu);
  for (const auto kind : compat_types(type)) {
    if (digests.contains(kind)) return true;
  }
  return false;
}

// Whether `later` replaces `best`: in scope where the best is not, else fewer overrides, else
// one override each and a higher flag (INCOMPATIBLE, the lowest, loses to any other).
bool better(const Bid& later, const std::vector<Override>& later_needs, const Bid& best,
            const std::vector<Override>& best_needs) {
  if (later.offer_index && !best.offer_index) return true;
  if (later_needs.size() < best_needs.size()) return true;
  // Both sides needing exactly one override is the only case where the flags are compared, and the
  // later bid must be strictly higher, so on equal flags the earlier offer stays best.
  return later_needs.size() == 1 && best_needs.size() == 1 &&
         static_cast<std::uint32_t>(best_needs[0]) < static_cast<std::uint32_t>(later_needs[0]);
}

}  // namespace

std::vector<Bid> _highest_bids(const Profile& profile, const FilePlan& plan,
                               const CompatLists* compatlists) {
  // Each pair holds the index of the first offer applicable to the MCU (offers.size() when none
  // is) and the MCU ordinal.
  std::vector<std::pair<std::size_t, int>> order;
  for (const int mcu : profile.mcus()) {
    std::size_t first = plan.offers.size();
    for (std::size_t i = 0; i < plan.offers.size(); ++i) {
      if (plan.offers[i].ordinal_is_applicable(mcu)) {
        first = i;
        break;
      }
    }
    order.emplace_back(first, mcu);
  }
  // The sort is stable, so MCUs with the same first index keep the profile's order, and MCUs that
  // no offer fits go last; first indices 4, 0, 4 for MCUs 1, 2, 3 give the order 2, 1, 3.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<Bid> out;
  for (const auto& [_, mcu] : order) {
    // The MCU's support reply for area 0 is taken once and shared by every bid made for that MCU.
    const PluginSupport support = profile.plugin_support_of(mcu, 0);
    for (const PayloadType type : PAYLOAD_ORDER) {
      if (!relevant(profile, mcu, type)) continue;
      std::optional<Bid> best;
      std::vector<Override> best_needs;
      for (std::size_t i = 0; i < plan.offers.size(); ++i) {
        if (plan.offers[i].payload_type != type) continue;
        Bid bid = make_bid(profile, type, mcu, plan, i, support, compatlists);
        auto needs = bid.overrides_required();
        if (!best || better(bid, needs, *best, best_needs)) {
          best = std::move(bid);
          best_needs = std::move(needs);
        }
        // The first offer whose best bid needs no override ends the search, and no bids are made
        // for later offers of this type.
        if (best_needs.empty()) break;
      }
      // Nothing is kept only when the plan has no offer of this type, so the type then adds no
      // bid.
      if (best) out.push_back(std::move(*best));
    }
  }
  return out;
}

std::optional<Report> evaluate_plan(const Profile& profile, std::shared_ptr<const FilePlan> plan,
                                    Overrides granted, const LogVerdict& log_verdict) {
  const std::string name = plan->path.filename().string();
  // Only refusal reasons go through here, to the caller's callback when one is given and to the
  // debug log otherwise; the scoring lines below always go to the logger.
  auto verdict = [&](const std::string& text) {
    if (log_verdict) {
      log_verdict(text);
    } else {
      log().debug("{}", text);
    }
  };
  log().debug("Evaluating plan based on {} for framework {}.", name, plan::VERSION_FRAMEWORK_MAX);
  if (plan->framework_allowlist.empty()) {
    verdict(fmt::format("There is no known method to apply {}.", name));
    return std::nullopt;
  }
  if (std::none_of(plan->framework_allowlist.begin(), plan->framework_allowlist.end(),
                   [&](const auto& check) { return check.validate(profile); })) {
    verdict(fmt::format("{} can only be applied by unsupported method(s).", name));
    return std::nullopt;
  }
  // An empty product allowlist leaves none_of true, so such a plan is refused like one that no
  // product check accepts.
  if (std::none_of(plan->product_allowlist.begin(), plan->product_allowlist.end(),
                   [&](const auto& check) { return check.validate(profile); })) {
    verdict(fmt::format("{} is not compatible with product family {}.", name,
                        profile.product_family ? profile.product_family->text() : "None"));
    return std::nullopt;
  }
  Report report;
  // An empty set of compat lists is passed as null rather than as an empty pointee.
  report.bids = _highest_bids(profile, *plan, plan->compatlists.empty() ? nullptr : &plan->compatlists);
  // This also refuses a plan whose bid list is empty.
  if (std::none_of(report.bids.begin(), report.bids.end(),
                   [](const Bid& b) { return b.offer_index.has_value(); })) {
    verdict(fmt::format(
        "All available microcontrollers in the profiled device are out of scope for {}.", name));
    return std::nullopt;
  }
  std::size_t valid = 0;
  double peak = 0.0;
  // The flag starts true and is cleared by any bid that is in scope but not actionable with the
  // granted overrides; bids out of scope leave it alone.
  report.mutual_compatibility = true;
  for (const Bid& bid : report.bids) {
    const bool actionable = bid.is_actionable(granted);
    if (actionable) ++valid;
    if (bid.offer_index && !actionable) report.mutual_compatibility = false;
    // The peak runs over every bid, in scope or not, and never drops below its starting 0.
    peak = std::max(peak, bid.evaluate(profile));
    if (bid.upgrade) (bid.is_main(profile) ? report.main_mcu_upgrade : report.other_mcu_upgrade) = true;
  }
  // A plan with no valid bid is still reported, with individual_compatibility false, and is not
  // refused.
  if (valid == 0) {
    log().debug("{} would do nothing to the profiled device under normal circumstances.", name);
  }
  // One offer may fit several MCUs, so the ratio passes 1 then, as the count does above ten
  // valid bids: neither is capped.
  const double ratio = static_cast<double>(valid) / static_cast<double>(plan->offers.size());
  // The divisor is never zero here: bids are only made from offers, so a plan without offers has
  // no bid in scope and was refused above.
  log().debug("Offer validity ratio score: {:.2f}.", ratio);
  const double count = std::max(1.0, static_cast<double>(valid) / 10.0);
  log().debug("Offer count score: {:g}.", count);
  log().debug("Peak offer quality score: {:.2f}.", peak);
  // Example: 4 offers, 3 valid bids and a peak of 0.8 give ratio 0.75, count max(1, 0.3) = 1 and
  // score (0.75 + 1 + 0.8) / 3 = 0.85; count is at least 1, so the score is at least 1/3.
  report.score = (ratio + count + peak) / 3.0;
  report.individual_compatibility = valid > 0;
  // The plan is moved out last; name was copied from it at the start for the messages above.
  report.plan = std::move(plan);
  return report;
}

std::vector<Report> evaluate_all(const Profile& profile,
                                 const std::vector<std::shared_ptr<const FilePlan>>& plans,
                                 Overrides granted) {
  std::vector<Report> out;
  for (const auto& plan : plans) {
    // No verdict callback is passed, so each refusal reason goes to the debug log, and refused
    // plans are left out of the result.
    if (auto report = evaluate_plan(profile, plan, granted)) {
      out.push_back(std::move(*report));
    } else {
      log().debug("Plan from {} not applicable.", plan->path.filename().string());
    }
  }
  return out;
}

}  // namespace revoziz::flashing::bid
