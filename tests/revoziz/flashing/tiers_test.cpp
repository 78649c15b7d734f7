// Ranking reports into tiers, the automatic pick and the summaries, on profiles and plans
// built in code.
#include "revoziz/flashing/tiers/tiers.hpp"

#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/flashing/engine_fixtures.hpp"
#include "revoziz/flashing/tiers/filefinder.hpp"
#include "revoziz/flashing/tiers/summary.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/log_capture.hpp"

namespace revoziz::flashing::tiers {
namespace {

using revoziz::testing::device;
using revoziz::testing::hold;
using revoziz::testing::LogCapture;
using revoziz::testing::offer;
using revoziz::testing::plan;
using O = bid::Override;

// Gives a plan date in 2023 from month and day, with the second member of DateTime left empty; the
// tests only compare these dates with one another, so only their order matters.
util::DateTime on(unsigned month, unsigned day = 1) {
  return {util::make_local_datetime(2023, month, day), std::nullopt};
}

// The file names of each tier.
std::map<int, std::vector<std::string>> names(const Tiers& tiers) {
  std::map<int, std::vector<std::string>> out;
  for (const auto& [tier, reports] : tiers) {
    // Indexing with out[tier] creates an entry even for a tier with no reports, which is why the
    // expectations below list tiers such as 7, 8 and 9 with empty vectors when sort_reports hands
    // them back empty.
    auto& list = out[tier];
    for (const auto& r : reports) list.push_back(r.plan->path.string());
  }
  return out;
}

// Every Tiering test ranks plans against one device: MCU 1 runs SW0650-50v03 and holds assets
// DDB0001-01v01, and MCU 2 runs SW0651-01v01.
class Tiering : public ::testing::Test {
 protected:
  Tiering() : profile_(device({{1, "SW0650-50v03"}, {2, "SW0651-01v01"}})) {
    hold(profile_, 1, PayloadType::ASSETS, "DDB0001-01v01");
  }
  // Evaluates one plan against the fixture's profile with the given overrides granted; the EXPECT
  // marks the test failed when no report comes back.
  Report report(std::shared_ptr<plan::FilePlan> p, bid::Overrides granted = {}) {
    auto r = bid::evaluate_plan(profile_, std::move(p), granted);
    EXPECT_TRUE(r);
    return *r;
  }
  plan::Profile profile_;
};

// Three main upgrades: jun.kpk offers v05 dated June, while jan.kpk and jun-too.kpk offer v04
// dated January and June. Only jun.kpk takes tier 3, and the other two fall to tier 4 in the order
// given, so jun-too.kpk's June date alone does not lift it.
TEST_F(Tiering, NewestMainUpgradeAloneInTierThreeAndPicked) {
  const Tiers tiers = sort_reports({
      report(plan({offer("SW0650-50v04.hex", PayloadType::FIRMWARE, 1, 1)}, "jan.kpk", on(1))),
      report(plan({offer("SW0650-50v05.hex", PayloadType::FIRMWARE, 1, 1)}, "jun.kpk", on(6))),
      report(plan({offer("SW0650-50v04.hex", PayloadType::FIRMWARE, 1, 1)}, "jun-too.kpk", on(6))),
  });
  EXPECT_EQ(names(tiers), (std::map<int, std::vector<std::string>>{
                              {3, {"jun.kpk"}}, {4, {"jan.kpk", "jun-too.kpk"}}, {7, {}}, {8, {}}, {9, {}}}));
  // With no limit given, the pick is the single tier-3 report.
  const auto pick = select_strong_recomendation(tiers);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->plan->path, "jun.kpk");
}

// Both plans upgrade MCU 2, not MCU 1. The March plan a.kpk takes tier 5 and the February plan
// b.kpk takes tier 6, although b offers the higher version v03, so the date decides between these
// two.
TEST_F(Tiering, OtherMcuUpgradesAreNeverPickedAutomatically) {
  const Tiers tiers = sort_reports({
      report(plan({offer("SW0651-01v02.hex", PayloadType::FIRMWARE, 2, 2)}, "a.kpk", on(3))),
      report(plan({offer("SW0651-01v03.hex", PayloadType::FIRMWARE, 2, 2)}, "b.kpk", on(2))),
  });
  EXPECT_EQ(names(tiers), (std::map<int, std::vector<std::string>>{
                              {5, {"a.kpk"}}, {6, {"b.kpk"}}, {7, {}}, {8, {}}, {9, {}}}));
  // With the default limit no report from tier 5 or 6 is picked; raising the limit to
  // TIER_MAX_SAFE lets one through.
  EXPECT_FALSE(select_strong_recomendation(tiers));
  EXPECT_TRUE(select_strong_recomendation(tiers, TIER_MAX_SAFE));
}

// limited.kpk adds assets of another DDB to the main upgrade, foreign.kpk offers firmware of
// another project, and same.kpk reinstalls the running v03. Without overrides the first lands in
// tier 8 and the other two in tier 9, in input order, while same.kpk with REDUNDANT_NONSNAPSHOT
// granted only drops to tier 7.
TEST_F(Tiering, OverridesNotGrantedSendReportsToTiersEightAndNine) {
  const auto upgrade_with_assets = plan({offer("SW0650-50v04.hex", PayloadType::FIRMWARE, 1, 1),
                                         offer("DDB0002-01v01.blob", PayloadType::ASSETS, 1, 1)},
                                        "limited.kpk");
  const auto foreign = plan({offer("SW0650-59v01.hex", PayloadType::FIRMWARE, 1, 1)}, "foreign.kpk");
  const auto same = plan({offer("SW0650-50v03.hex", PayloadType::FIRMWARE, 1, 1)}, "same.kpk");
  const Tiers tiers = sort_reports({report(upgrade_with_assets), report(foreign), report(same),
                                    report(same, {O::REDUNDANT_NONSNAPSHOT})});
  EXPECT_EQ(names(tiers), (std::map<int, std::vector<std::string>>{
                              {7, {"same.kpk"}}, {8, {"limited.kpk"}}, {9, {"foreign.kpk", "same.kpk"}}}));
  // Tier 9 lies above TIER_MAX_SAFE, so even the widened pick from the previous test does not
  // reach it.
  EXPECT_GT(9, TIER_MAX_SAFE);
  EXPECT_EQ(tier_name(8), "Limited compatibility");
}

// All three reinstall the running firmware with REDUNDANT_NONSNAPSHOT granted, so all go to tier
// 7. low.kpk, which carries a settings offer beside the firmware, is given first yet ends last,
// while high.kpk and high-too.kpk keep their input order: the tier is sorted by score, and ties
// stay stable.
TEST_F(Tiering, NoUpgradeTierIsOrderedByScoreStably) {
  auto low = plan({offer("SW0650-50v03.hex", PayloadType::FIRMWARE, 1, 1), offer("x.settings", PayloadType::SETTINGS)},
                  "low.kpk");
  auto high = plan({offer("SW0650-50v03.hex", PayloadType::FIRMWARE, 1, 1)}, "high.kpk");
  auto high_too = plan({offer("SW0650-50v03.hex", PayloadType::FIRMWARE, 1, 1)}, "high-too.kpk");
  const bid::Overrides redundant{O::REDUNDANT_NONSNAPSHOT};
  const Tiers tiers = sort_reports({report(low, redundant), report(high, redundant), report(high_too, redundant)});
  EXPECT_EQ(names(tiers).at(7), (std::vector<std::string>{"high.kpk", "high-too.kpk", "low.kpk"}));
}

// A device of 13 MCUs: MCU 1 runs SW0650-50v09, MCUs 2 to 4 share SW0651-01v01, and MCUs 5 to 13
// run SW0652-01v01 through SW0652-09v01.
TEST(TierOrder, OneOfferFittingThreeBoardsOutranksTwelveOffersOfLowerScore) {
  std::vector<std::pair<int, std::string>> firmware{
      {1, "SW0650-50v09"}, {2, "SW0651-01v01"}, {3, "SW0651-01v01"}, {4, "SW0651-01v01"}};
  for (int mcu = 5; mcu <= 13; ++mcu) firmware.emplace_back(mcu, "SW0652-0" + std::to_string(mcu - 4) + "v01");
  const auto profile = device(firmware);
  std::vector<plan::Offer> twelve;
  for (int mcu = 2; mcu <= 13; ++mcu) {
    // MCUs 2 to 4 each get the shared SW0651-01v02, and MCU 5 gets SW0652-01v02 up to MCU 13 with
    // SW0652-09v02, so each of the twelve offers upgrades exactly its own MCU.
    const std::string file = mcu <= 4 ? "SW0651-01v02.hex" : "SW0652-0" + std::to_string(mcu - 4) + "v02.hex";
    twelve.push_back(offer(file, PayloadType::FIRMWARE, mcu, mcu));
  }
  auto evaluated = [&](std::shared_ptr<plan::FilePlan> p) {
    auto r = bid::evaluate_plan(profile, std::move(p), {});
    EXPECT_TRUE(r);
    return *r;
  };
  const Report wide = evaluated(plan({offer("SW0651-01v02.hex", PayloadType::FIRMWARE, 2, 4)}, "wide.kpk", on(2)));
  const Report many = evaluated(plan(twelve, "many.kpk", on(3)));
  const Report newest =
      evaluated(plan({offer("SW0651-01v02.hex", PayloadType::FIRMWARE, 2, 2)}, "newest.kpk", on(6)));
  // Three valid bids of one offer, count 1, peak 0.6; twelve of twelve, count 1.2, peak 0.6.
  EXPECT_NEAR(wide.score, (3 + 1 + 0.6) / 3, 1e-9);
  // Worked: wide scores 4.6 / 3 ≈ 1.533 and many scores 2.8 / 3 ≈ 0.933.
  EXPECT_NEAR(many.score, (1 + 1.2 + 0.6) / 3, 1e-9);
  // newest.kpk, the June upgrade of MCU 2, takes tier 5. In tier 6, wide.kpk precedes many.kpk
  // because its score is higher, even though many.kpk is the newer plan (March against February).
  EXPECT_EQ(names(sort_reports({many, wide, newest})),
            (std::map<int, std::vector<std::string>>{
                {5, {"newest.kpk"}}, {6, {"wide.kpk", "many.kpk"}}, {7, {}}, {8, {}}, {9, {}}}));
}

// Each pair is ordered by instant, not by wall clock: 13:00+05:00 is 08:00 UTC, before 12:00 UTC;
// 01:00+05:00 on June 2 is 20:00 UTC on June 1, before 21:00 UTC; 12:00-00:01 is 12:01 UTC, after
// 12:00 UTC; the last pair has no offset and differs by one second.
TEST_F(Tiering, NewestIsTheLatestInstantWhenDatesGiveTheirOffsets) {
  struct Case {
    std::string earlier, later;  // earlier in time, whatever the wall clocks say
  };
  const std::vector<Case> cases{
      {"2023-06-01T13:00:00+05:00", "2023-06-01T12:00:00+00:00"},
      {"2023-06-02T01:00:00+05:00", "2023-06-01T21:00:00Z"},
      {"2023-06-01T12:00:00Z", "2023-06-01T12:00:00-00:01"},
      {"2023-06-01T12:00:00", "2023-06-01T12:00:01"},
  };
  for (const auto& c : cases) {
    for (const bool later_first : {false, true}) {
      std::vector<Report> reports{
          report(plan({offer("SW0650-50v04.hex", PayloadType::FIRMWARE, 1, 1)}, "earlier.kpk",
                      util::parse_iso_datetime(c.earlier))),
          report(plan({offer("SW0650-50v04.hex", PayloadType::FIRMWARE, 1, 1)}, "later.kpk",
                      util::parse_iso_datetime(c.later)))};
      // Both input orders are run, so the result cannot come from position in the list.
      if (later_first) std::swap(reports[0], reports[1]);
      const Tiers tiers = sort_reports(std::move(reports));
      EXPECT_EQ(names(tiers).at(3), std::vector<std::string>{"later.kpk"}) << c.earlier << " " << c.later;
    }
  }
}

// MCUs 2, 3 and 4 get the same upgrade from one offer and share one sentence. Every other MCU gets
// its own sentence: an upgrade, new settings, a reinstall, a change of project in firmware and in
// assets, and MCU 7, which has no offer, as out of scope.
TEST(Summary, BidsDifferingOnlyInTheirMcuShareOneSentence) {
  auto profile = device({{1, "SW0650-50v03"}, {2, "SW0651-01v01"}, {3, "SW0651-01v01"}, {4, "SW0651-01v01"},
                         {5, "SW0652-01v01"}, {6, "SW0653-01v01"}, {7, "SW0654-01v01"}});
  hold(profile, 6, PayloadType::ASSETS, "DDB0001-01v01");
  auto settings = offer("device.settings", PayloadType::SETTINGS, 1, 1);
  // The offer lists the configuration digest in lower case while the device reports it in upper
  // case; the summary still tells of new settings for MCU 1.
  settings.compatlists.insert_or_assign(InterpretiveCompatType::SHA1_CONFIGURATION, {std::string(40, 'a')});
  revoziz::testing::report_digest(profile, 1, InterpretiveCompatType::SHA1_CONFIGURATION, std::string(40, 'A'));
  const auto p = plan({offer("SW0650-50v04.hex", PayloadType::FIRMWARE, 1, 1),
                       offer("SW0651-01v02.hex", PayloadType::FIRMWARE, 2, 4),
                       offer("SW0652-01v01.hex", PayloadType::FIRMWARE, 5, 5),
                       offer("DDB0009-01v01.blob", PayloadType::ASSETS, 6, 6),
                       offer("SW0653-02v01.hex", PayloadType::FIRMWARE, 6, 6), settings});
  const auto report = bid::evaluate_plan(profile, p, {O::REDUNDANT_NONSNAPSHOT, O::DIFFERENT_PROJECT_DDB});
  ASSERT_TRUE(report);
  EXPECT_EQ(compose(profile, *report),
            (std::vector<std::string>{
                "MCU 1 (main) would be upgraded from SW0650-50v03 to v04.",
                "MCU 1 (main) would get new settings.",
                "MCUs 2, 3 and 4 would be upgraded from SW0651-01v01 to v02.",
                "MCU 5 already runs SW0652-01v01.",
                "MCU 6 would have to go from SW0653-01v01 to SW0653-02.",
                "MCU 6 would have to go from DDB0001-01v01 to DDB0009-01.",
                "MCU 7 runs SW0654-01v01 and is out of MCU ordinal scope.",
            }));
}

// An empty cache yields no tiers at all, not even the empty tiers 7 to 9 that sort_reports
// returned above; the gathering logs a count of 0 at INFO and a warning.
TEST(Gathering, EmptyCacheYieldsNothingAndWarns) {
  revoziz::testing::TempFolder dir;
  LogCapture log("revoziz.flashing.tiers");
  const auto plans = gather_local_plans(dir.path());
  EXPECT_TRUE(plans.empty());
  EXPECT_TRUE(report_by_tier(device({{1, "SW0650-50v03"}}), plans, {}).empty());
  EXPECT_TRUE(log.has(util::logging::INFO, "0 file(s) under " + dir.path().string() + "."));
  EXPECT_TRUE(log.has(util::logging::WARNING, "No suitable files found."));
}

// The cache path flashable/recent does not exist beforehand. A file named by the caller comes back
// as given; with none named and nothing cached the finder yields nothing, and the cache directory
// has still been made.
TEST(Filefinder, GivenFileIsReturnedAndAMissingCacheIsMade) {
  revoziz::testing::TempFolder dir;
  const auto cache = dir.path() / "flashable" / "recent";
  const auto profile = device({{1, "SW0650-50v03"}});
  comm::nurvbus::Communicator communicator{comm::nurvbus::PersistentCommState{}};
  EXPECT_EQ(filefinder_fn(std::filesystem::path("chosen.kpk"), cache, {})(communicator, profile),
            std::filesystem::path("chosen.kpk"));
  EXPECT_EQ(filefinder_fn(std::nullopt, cache, {})(communicator, profile), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(cache));
}

}  // namespace
}  // namespace revoziz::flashing::tiers
