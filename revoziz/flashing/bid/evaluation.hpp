// Evaluating a plan against a profile: the best bid per MCU and payload type, a score and four
// flags, wrapped in a report that the tiers rank and the schedule is laid from.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revoziz/flashing/bid/bid.hpp"

namespace revoziz::flashing::bid {

struct Report {
  std::shared_ptr<const FilePlan> plan;
  std::vector<Bid> bids;
  bool individualized = false;  // never set: reports are not individualised
  bool main_mcu_upgrade = false;
  bool other_mcu_upgrade = false;
  bool individual_compatibility = false;  // some bid is valid
  bool mutual_compatibility = false;      // every bid in scope is actionable
  double score = 0.0;                     // above 1 for many or widely fitting valid bids
};

// Where the reason a plan cannot apply goes; DEBUG logging by default.
using LogVerdict = std::function<void(const std::string&)>;

// The best bid of each of the profile's MCUs and each payload type relevant to it, screened
// with the MCU's area-0 support reply and the given digests (the device's own when null).
std::vector<Bid> _highest_bids(const Profile& profile, const FilePlan& plan,
                               const CompatLists* compatlists);

// None when the plan cannot apply; the reason goes to `log_verdict`.
std::optional<Report> evaluate_plan(const Profile& profile, std::shared_ptr<const FilePlan> plan,
                                    Overrides granted, const LogVerdict& log_verdict = {});
// The report of every plan that applies, in order.
std::vector<Report> evaluate_all(const Profile& profile,
                                 const std::vector<std::shared_ptr<const FilePlan>>& plans,
                                 Overrides granted);

}  // namespace revoziz::flashing::bid
