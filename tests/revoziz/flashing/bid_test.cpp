// Bids, their overrides and ratings, the choice of the best bid, and plan evaluation with its
// score, on profiles and plans built in code.
#include "revoziz/flashing/bid/evaluation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "revoziz/flashing/engine_fixtures.hpp"
#include "support/log_capture.hpp"

namespace revoziz::flashing::bid {
namespace {

using revoziz::testing::device;
using revoziz::testing::hold;
using revoziz::testing::LogCapture;
using revoziz::testing::offer;
using revoziz::testing::plan;
using revoziz::testing::report_digest;
using O = Override;

// An empty override set, so every plan evaluated with it grants no override and any bid that needs
// one stays unactionable.
const Overrides NONE{};

TEST(Bid, FirmwareBidsNeedTheOverridesOfTheirChange) {
  struct Case {
    // The ratings below follow the version change: v03 to v04 is an upgrade at 1.0, the same
    // version is redundant at 0.8, and a downgrade or a change of project is rated 0.6.
    std::string target;  // empty: the MCU holds no firmware identity
    std::string file;
    std::vector<Override> needs;
    double rating;
    std::string verb;
  };
  // Each row is one MCU identity against one offered file, with the overrides, rating and verb the
  // bid must produce; for example, target SW0650-50v05 offered v04 needs nothing, rates 0.6 and
  // reads "downgraded".
  const std::vector<Case> cases{
      {"SW0650-50v04", "SW0650-50v04.hex", {O::REDUNDANT_NONSNAPSHOT}, 0.8, ""},
      {"SW0650-50v04pre", "SW0650-50v04pre.hex", {O::REDUNDANT_SNAPSHOT_SW}, 0.8, ""},
      {"SW0650-50v03", "SW0650-50v04.hex", {}, 1.0, "upgraded"},
      {"SW0650-50v05", "SW0650-50v04.hex", {}, 0.6, "downgraded"},
      {"SW0650-51v01", "SW0650-50v04.hex", {O::INCOMPATIBLE}, 0.6, "sidegraded"},
      {"", "SW0650-50v04.hex", {O::INCOMPATIBLE}, 0.6, "sidegraded"},
  };
  // Each case builds a device whose MCU 1 reports the target and a plan with that file as offer 0,
  // then bids that offer for MCU 1 as firmware.
  for (const auto& c : cases) {
    const auto profile = device({{1, c.target}});
    const auto p = plan({offer(c.file)});
    const Bid bid = make_bid(profile, PayloadType::FIRMWARE, 1, *p, 0);
    EXPECT_EQ(bid.overrides_required(), c.needs) << c.target << " " << c.file;
    EXPECT_DOUBLE_EQ(bid.evaluate(profile), c.rating) << c.target << " " << c.file;
    EXPECT_EQ(bid.get_verb(), c.verb) << c.target << " " << c.file;
    EXPECT_EQ(bid.offer_index, std::optional<std::size_t>(0));
    // A bid is actionable without overrides exactly when its list of required overrides is empty.
    EXPECT_EQ(bid.actionable_without_overrides(), c.needs.empty());
  }
}

// MCU 2 holds assets of project DDB0001 while the offer carries DDB0002, so the bid needs the DDB
// project override, and granting it makes the bid actionable.
TEST(Bid, AssetsOfAnotherDdbProjectNeedTheDdbOverride) {
  auto profile = device({{1, "SW0650-50v04"}, {2, "SW0650-51v01"}});
  hold(profile, 2, PayloadType::ASSETS, "DDB0001-01v01");
  const auto p = plan({offer("DDB0002-01v03.blob", PayloadType::ASSETS)});
  const Bid bid = make_bid(profile, PayloadType::ASSETS, 2, *p, 0);
  EXPECT_EQ(bid.payload_namespace, "DDB");
  EXPECT_EQ(bid.overrides_required(), std::vector<Override>{O::DIFFERENT_PROJECT_DDB});
  EXPECT_TRUE(bid.is_actionable({O::DIFFERENT_PROJECT_DDB}));
}

TEST(Bid, SettingsDigestsDecideInterpretabilityCaseAside) {
  auto profile = device({{1, "SW0650-50v04"}});
  // MCU 1 reports its configuration digest as 40 upper-case characters.
  report_digest(profile, 1, InterpretiveCompatType::SHA1_CONFIGURATION, std::string(40, 'A'));
  auto settings = [](std::string digest) {
    auto o = offer("custom.settings", PayloadType::SETTINGS);
    o.compatlists.insert_or_assign(InterpretiveCompatType::SHA1_CONFIGURATION, {digest});
    return o;
  };
  const auto other = plan({settings(std::string(40, 'b'))});
  // A digest that differs from the reported one needs INCOMPATIBLE, and none of the version-change
  // flags is set.
  const Bid refused = make_bid(profile, PayloadType::SETTINGS, 1, *other, 0);
  EXPECT_EQ(refused.overrides_required(), std::vector<Override>{O::INCOMPATIBLE});
  EXPECT_FALSE(refused.medial || refused.upgrade || refused.downgrade || refused.snapshot);

  // The device reports upper case, the file was written in lower case: the same digest.
  const auto same = plan({settings(std::string(40, 'a'))});
  // The same digest in lower case is interpretable and needs no override.
  const Bid accepted = make_bid(profile, PayloadType::SETTINGS, 1, *same, 0);
  EXPECT_TRUE(accepted.screening_verdict.interpretable);
  EXPECT_TRUE(accepted.overrides_required().empty());
}

TEST(HighestBids, LaterOfferReplacesOnlyWhenItNeedsLessAndFirstGoodOneStops) {
  const auto profile = device({{1, "SW0650-50v04"}});
  // Offer 0 is another project and offer 1 is the version MCU 1 already runs; the single bid for
  // MCU 1 comes from offer 1 and needs only the redundant override.
  const auto mixed = plan({offer("SW0650-51v02.hex"), offer("SW0650-50v04.hex")});
  auto bids = _highest_bids(profile, *mixed, nullptr);
  ASSERT_EQ(bids.size(), 1u);
  EXPECT_EQ(bids[0].offer_index, std::optional<std::size_t>(1));
  EXPECT_EQ(bids[0].overrides_required(), std::vector<Override>{O::REDUNDANT_NONSNAPSHOT});

  // Both offers are downgrades that need no override, and the bid keeps offer 0, so a later offer
  // does not displace an earlier one that is already actionable.
  const auto good = plan({offer("SW0650-50v05.hex"), offer("SW0650-50v06.hex")});
  bids = _highest_bids(profile, *good, nullptr);
  ASSERT_EQ(bids.size(), 1u);
  EXPECT_EQ(bids[0].offer_index, std::optional<std::size_t>(0));
}

TEST(Screening, OfferIsValidForMcusInScopeThatCompareOrInterpret) {
  // MCU 2 reports no firmware identity, so the unscoped offer screens in MCUs 1 and 3 only; MCU 3
  // is kept despite its different project.
  const auto profile = device({{1, "SW0650-50v04"}, {2, ""}, {3, "SW0651-01v01"}});
  EXPECT_EQ(offer("SW0650-50v05.hex").screen_profile(profile), (std::vector<int>{1, 3}));
  EXPECT_TRUE(offer("SW0650-50v05.hex").validate(profile));
  // Scoped to MCU 2 alone, the offer finds no MCU it can compare or interpret and fails
  // validation.
  EXPECT_FALSE(offer("SW0650-50v05.hex", PayloadType::FIRMWARE, 2, 2).validate(profile));
  // An offer starting at MCU 4 leaves MCU 3 out of scope, so screening it gives the default, empty
  // verdict.
  EXPECT_EQ(offer("SW0650-50v05.hex", PayloadType::FIRMWARE, 4).screen_mcu(profile, 3),
            plan::ScreeningVerdict{});
}

TEST(HighestBids, McusGoInTheOrderOfTheFirstOfferThatAdmitsThem) {
  const auto profile = device({{1, "SW0650-50v04"}, {2, "SW0650-51v01"}, {3, "SW0650-52v01"}});
  const auto p = plan({offer("SW0650-52v02.hex", PayloadType::FIRMWARE, 3, 3),
                       offer("SW0650-50v05.hex", PayloadType::FIRMWARE, 1, 1)});
  std::vector<int> order;
  for (const auto& b : _highest_bids(profile, *p, nullptr)) order.push_back(b.mcu_ordinal);
  // MCU 3 comes first because offer 0 admits it, then MCU 1 from offer 1, and MCU 2, which no
  // offer admits, comes last.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

TEST(EvaluatePlan, ScoreIsTheMeanOfValidityCountAndPeakQuality) {
  const auto three = device({{1, "SW0650-50v03"}, {2, "SW0650-51v01"}, {3, "SW0650-52v01"}});
  const auto p = plan({offer("SW0650-50v04.hex", PayloadType::FIRMWARE, 1, 1),
                       offer("SW0650-51v02.hex", PayloadType::FIRMWARE, 2, 2),
                       offer("SW0650-59v01.hex", PayloadType::FIRMWARE, 3, 3)});
  auto report = evaluate_plan(three, p, NONE);
  ASSERT_TRUE(report);
  // The expected score is the mean of three terms: (2/3 + 1 + 1) / 3 is about 0.889.
  EXPECT_NEAR(report->score, (2.0 / 3 + 1 + 1) / 3, 1e-9);
  EXPECT_TRUE(report->main_mcu_upgrade);
  EXPECT_TRUE(report->other_mcu_upgrade);
  EXPECT_TRUE(report->individual_compatibility);
  EXPECT_FALSE(report->mutual_compatibility);  // MCU 3's project differs

  std::vector<std::pair<int, std::string>> firmware{{1, "SW0650-50v09"}};
  std::vector<plan::Offer> offers;
  // MCU 1 runs v09 and gets no offer, while each of MCUs 2 to 13 runs its own project at v01 and
  // is offered v02 for itself alone; for example, MCU 2 runs SW0650-52v01 and is offered
  // SW0650-52v02.hex.
  for (int mcu = 2; mcu <= 13; ++mcu) {
    firmware.emplace_back(mcu, fmt::format("SW0650-{:02}v01", mcu + 50));
    offers.push_back(offer(fmt::format("SW0650-{:02}v02.hex", mcu + 50), PayloadType::FIRMWARE, mcu, mcu));
  }
  report = evaluate_plan(device(firmware), plan(offers), NONE);
  ASSERT_TRUE(report);
  // Here the three terms are 1, 1.2 and 0.6, giving a score of about 0.933.
  EXPECT_NEAR(report->score, (1 + 1.2 + 0.6) / 3, 1e-9);
}

TEST(EvaluatePlan, OneOfferFittingSeveralMcusScoresItsWholeValidityRatio) {
  const auto profile = device({{1, "SW0650-50v03"}, {2, "SW0650-50v03"}, {3, "SW0650-50v03"}});
  const auto report = evaluate_plan(profile, plan({offer("SW0650-50v04.hex")}), NONE);
  ASSERT_TRUE(report);
  // The unscoped offer fits all three MCUs, so one offer yields three bids.
  EXPECT_EQ(report->bids.size(), 3u);
  // Three valid bids of one offer, up to ten counting 1, and the main MCU's upgrade at 1.0.
  EXPECT_NEAR(report->score, (3.0 + 1 + 1) / 3, 1e-9);
}

// Each plan is spoiled in one way; evaluate_plan must return nothing and pass exactly one reason,
// naming the package, to the callback.
TEST(EvaluatePlan, PlansThatCannotApplySayWhy) {
  const auto profile = device({{1, "SW0650-50v03"}});
  auto no_method = plan({offer("SW0650-50v04.hex")}, "a.kpk");
  no_method->framework_allowlist.clear();
  auto newer = plan({offer("SW0650-50v04.hex")}, "b.kpk");
  // The only framework method allowed is version 2.
  newer->framework_allowlist = {plan::FrameworkVersionCheck(2)};
  auto no_family = plan({offer("SW0650-50v04.hex")}, "c.kpk");
  no_family->product_allowlist.clear();
  auto other_family = plan({offer("SW0650-50v04.hex")}, "d.kpk");
  // The only family allowed is YX_RX, while the reason names ZV-TX as the device's family.
  other_family->product_allowlist = {plan::ProductFamilyCheck(id::ProductFamily::YX_RX)};
  auto out_of_scope = plan({offer("SW0650-50v04.hex", PayloadType::FIRMWARE, 5, 6)}, "e.kpk");
  const std::vector<std::pair<std::shared_ptr<plan::FilePlan>, std::string>> cases{
      {no_method, "There is no known method to apply a.kpk."},
      {newer, "b.kpk can only be applied by unsupported method(s)."},
      {no_family, "c.kpk is not compatible with product family ZV-TX."},
      {other_family, "d.kpk is not compatible with product family ZV-TX."},
      {out_of_scope, "All available microcontrollers in the profiled device are out of scope for e.kpk."},
  };
  for (const auto& [p, reason] : cases) {
    std::vector<std::string> said;
    EXPECT_FALSE(evaluate_plan(profile, p, NONE, [&](const std::string& s) { said.push_back(s); }));
    EXPECT_EQ(said, std::vector<std::string>{reason});
  }
  // evaluate_all drops the plan that cannot apply, keeps the sound one, and logs the refusal at
  // DEBUG.
  LogCapture log("revoziz.flashing.bid");
  const auto reports = evaluate_all(profile, {no_method, plan({offer("SW0650-50v04.hex")})}, NONE);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_TRUE(log.has(util::logging::DEBUG, "Plan from a.kpk not applicable."));
}

TEST(EvaluatePlan, AssetsNeedingAnOverrideNotGrantedBreakMutualCompatibility) {
  auto profile = device({{1, "SW0650-50v03"}});
  hold(profile, 1, PayloadType::ASSETS, "DDB0001-01v01");
  const auto p = plan({offer("SW0650-50v04.hex"), offer("DDB0002-01v01.blob", PayloadType::ASSETS)});
  // Without the DDB override, the main MCU's upgrade still counts, but the assets bid breaks
  // mutual compatibility until the override is granted.
  auto report = evaluate_plan(profile, p, NONE);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->main_mcu_upgrade);
  EXPECT_FALSE(report->mutual_compatibility);
  report = evaluate_plan(profile, p, {O::DIFFERENT_PROJECT_DDB});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->mutual_compatibility);
}

}  // namespace
}  // namespace revoziz::flashing::bid
