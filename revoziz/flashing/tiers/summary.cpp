/*
 * Turns a report into one readable sentence per group of bids. Bids are grouped first by
 * group_key, which joins payload type, offer, the failing screens and the medial, downgrade and
 * upgrade flags. Each group is split again by what the device runs on each MCU. Each subgroup
 * gives one line naming its MCUs and the first screen that failed, or else the verb of the change.
 * Both groupings keep the order of first appearance.
 */
#include "revoziz/flashing/tiers/summary.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/wording.hpp"
#include "revoziz/ui/string.hpp"

namespace revoziz::flashing::tiers {

namespace {

using bid::Bid;

// Only the failing side of each screen enters the key: a project comparison never made and one
// that allowed the change both give false, so they share a group.
auto group_key(const Bid& b) {
  const auto& v = b.screening_verdict;
  return std::tuple(b.payload_type, b.offer_index, v.mcu_in_scope,
                    v.project_compared && !v.project_allowed,
                    v.interpretability_knowable && !v.interpretable, b.medial, b.downgrade,
                    b.upgrade);
}

// Items grouped by a key, groups and items in order of first appearance.
template <class T, class KeyFn>
auto group_by(const std::vector<T>& items, KeyFn key) {
  using Key = decltype(key(items.front()));
  // The linear search needs only operator== on keys, at quadratic cost; keys a, b, a for items 1,
  // 2, 3 give [(a, [1, 3]), (b, [2])].
  std::vector<std::pair<Key, std::vector<T>>> groups;
  for (const auto& item : items) {
    const Key k = key(item);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == k; });
    if (it == groups.end()) {
      groups.emplace_back(k, std::vector<T>{item});
    } else {
      it->second.push_back(item);
    }
  }
  return groups;
}

}  // namespace

std::vector<std::string> compose(const plan::Profile& profile, const bid::Report& report) {
  std::vector<std::string> out;
  // A report without bids gives no lines.
  if (report.bids.empty()) return out;
  for (const auto& [key, bids] : group_by(report.bids, group_key)) {
    const Bid& first = bids.front();
    // Every bid in a group shares its offer index through the key, so the first bid's offer serves
    // the whole group.
    const plan::Offer* offer =
        first.offer_index ? &report.plan->offers.at(*first.offer_index) : nullptr;
    auto source_of = [&](const Bid& b) {
      // The source is the KVID the device reports for that MCU and payload type, or the payload's
      // lower-case name when there is none.
      const auto code = profile.kvid_of(b.mcu_ordinal, b.payload_type);
      return code ? code->str() : lower_name(b.payload_type);
    };
    for (const auto& [source, members] : group_by(bids, source_of)) {
      const bool several = members.size() > 1;
      std::vector<std::string> ordinals;
      for (const Bid& b : members) {
        ordinals.push_back(ui::string::format_mcu_ordinal(b.mcu_ordinal, profile.mcu_ordinal_main));
      }
      std::string line = (several ? "MCUs " : "MCU ") + join_and(ordinals);
      // Verdict fields are part of the group key, so the first member's verdict holds for every
      // member.
      const auto& v = members.front().screening_verdict;
      std::optional<id::KVID> offered;
      if (offer) {
        try {
          // A ProjectVersionCodeError leaves offered empty, so the lines below show no version.
          offered = offer->get_kvid();
        } catch (const ProjectVersionCodeError&) {
          // Settings files need not name one.
        }
      }
      // The screens are tested in a fixed order, so a bid out of scope is reported only as out of
      // scope, even when other screens also failed.
      if (!v.mcu_in_scope) {
        line += several ? fmt::format(" run {} and are out of MCU ordinal scope.", source)
                        : fmt::format(" runs {} and is out of MCU ordinal scope.", source);
      } else if (v.project_compared && !v.project_allowed) {
        // Without an offered KVID, the offer's file name is shown where the target project would
        // be.
        line += fmt::format(" would have to go from {} to {}.", source,
                            offered ? offered->project().str() : offer->path.filename().string());
      } else if (v.interpretability_knowable && !v.interpretable) {
        line += " would not be able to interpret the offer.";
      } else if (first.payload_type == PayloadType::SETTINGS) {
        line += " would get new settings.";
      } else if (const std::string verb = first.get_verb(); !verb.empty()) {
        line += " would be " + verb;
        // Only a medial change with a known offered KVID names both ends, as " from {source} to
        // v{version}".
        if (first.medial && offered) line += fmt::format(" from {} to v{}", source, offered->version().str());
        line += ".";
      } else {
        line += fmt::format(" {} {}.", several ? "already run" : "already runs", source);
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

}  // namespace revoziz::flashing::tiers
