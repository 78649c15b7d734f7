// The wizard over a cache of packages that Python's zipfile and msgpack (and yaml, for the
// hestpacks) wrote: which files are passed over, the tiers, the summaries and the pick.
#include <gtest/gtest.h>

#include "revoziz/comm/nurvbus/communicator.hpp"
#include "revoziz/flashing/engine_fixtures.hpp"
#include "revoziz/flashing/plan_files.hpp"
#include "revoziz/flashing/tiers/filefinder.hpp"
#include "revoziz/flashing/tiers/summary.hpp"
#include "revoziz/flashing/tiers/tiers.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/log_capture.hpp"

namespace revoziz::flashing::tiers {
namespace {

using revoziz::testing::Json;
using revoziz::testing::kpk;
using revoziz::testing::manifest;
using O = bid::Override;

// A FlashMaster step for cpu 1, which the summaries call the main MCU.
Json master(std::string file) {
  return Json{{"__class__", "FlashMaster"}, {"cpu", {1}}, {"file", std::move(file)}};
}
// A Flash step for the given cpu list; in the cache, {{2, 4}} covers MCUs 2, 3 and 4, as the
// summary of 05-io-may.kpk shows.
Json flash(Json cpu, std::string file) {
  return Json{{"__class__", "Flash"}, {"cpu", std::move(cpu)}, {"file", std::move(file)}};
}
Json dated(Json program, std::string date) { return manifest(std::move(program), std::move(date)); }

// A package of a KPK header version this program does not know.
Json newer_header() {
  // Header version 2 is the one the expected error names as unsupported.
  Json newer = dated(Json::array({master("SW0650-50v09.hex")}), "2023-07-01T00:00:00");
  newer["header"]["header-version"] = 2;
  return newer;
}

// A package whose condition names a project id that no identity code can hold.
Json bad_project() {
  // The 300 in the condition is the value the expected error reports as a minor project ID too
  // large for namespace SW.
  return dated(Json::array({{{"__class__", "FlashMaster"}, {"cpu", {1}}, {"file", "SW0650-50v07.hex"},
                             {"conditions", {{650, 300, 1, 0}}}}}),
               "2023-08-01T09:00:00");
}

// Eighteen entries: sixteen .kpk files, one of them plain text, and two identical hestpacks, one
// of them in a subfolder.
Json cache() {
  const Json hestpack_info{
      {"VERSION", 2},
      {"hestpack_id", "7"},
      {"main_sw",
       {{"VERSION", 1}, {"build_id", "SW0650-50"}, {"build_ver", "09"}, {"cpus", {1}}, {"ending", "hex"},
        {"slave_cpus", Json::object()}, {"typ", "master"}, {"settingsdef", ""}, {"memdef", ""},
        {"flogdef", ""}, {"coldef", ""}, {"pluginparam", ""}, {"pluginmm", ""}}},
      {"other_sw", Json::array()},
      {"semver", "2.0"},
      {"settings", ""}};
  return Json::array({
      kpk("01-main-jan.kpk", dated(Json::array({master("SW0650-50v04.hex")}), "2023-01-15T09:00:00")),
      kpk("02-main-jun.kpk", dated(Json::array({master("SW0650-50v05.hex")}), "2023-06-01T09:00:00")),
      kpk("03-main-jun-too.kpk", dated(Json::array({master("SW0650-50v04.hex")}), "2023-06-01T09:00:00")),
      kpk("sub/deep/04-main-mar.kpk", dated(Json::array({master("SW0650-50v06.hex")}), "2023-03-01T09:00:00")),
      kpk("05-io-may.kpk", dated(Json::array({flash({{2, 4}}, "SW0651-01v02.hex")}), "2023-05-01T09:00:00")),
      kpk("06-io-feb.kpk", dated(Json::array({flash({{2, 4}}, "SW0651-01v03.hex")}), "2023-02-01T09:00:00")),
      kpk("07-assets.kpk", dated(Json::array({{{"__class__", "FlashBlob"}, {"file", "DDB0002-01v01.blob"}},
                                              {{"__class__", "FlashBlob"}, {"cpu", {9}}, {"file", "DDB0002-01v02.blob"}}}),
                                 "2023-04-01T09:00:00")),
      kpk("08-downgrade.kpk", dated(Json::array({master("SW0650-50v02.hex")}), "2023-04-01T09:00:00")),
      kpk("09-limited.kpk", dated(Json::array({master("SW0650-50v04.hex"), flash({2}, "SW0652-01v01.hex")}),
                                  "2023-08-01T09:00:00")),
      kpk("10-same.kpk", dated(Json::array({master("SW0650-50v03.hex")}), "2023-08-01T09:00:00")),
      kpk("11-foreign.kpk", dated(Json::array({master("SW0650-59v01.hex")}), "2023-08-01T09:00:00")),
      kpk("14-unknown-family.kpk",
          dated(Json::array({{{"__class__", "NameCheck"}, {"name", "NOPE"}}, master("SW0650-50v07.hex")}),
                "2023-08-01T09:00:00")),
      {{"kind", "raw"}, {"name", "15-not-a-zip.kpk"}, {"text", "not an archive"}},
      kpk("16-other-family.kpk",
          dated(Json::array({{{"__class__", "NameCheck"}, {"name", "YX-TX"}}, master("SW0650-50v07.hex")}),
                "2023-08-01T09:00:00")),
      kpk("17-later-version.kpk",
          manifest(Json::array({master("SW0650-50v07.hex")}), "2023-08-01T09:00:00", Json::array({0, 1, 0}))),
      kpk("18-out-of-scope.kpk", dated(Json::array({flash({9}, "SW0650-50v08.hex")}), "2023-08-01T09:00:00")),
      {{"kind", "hestpack"}, {"name", "19-release.hestpack"}, {"package", hestpack_info}},
      {{"kind", "hestpack"}, {"name", "sub/20-release.hestpack"}, {"package", hestpack_info}},
  });
}

// Writes the cache into a fresh temp folder for each test. The device has MCU 1 on SW0650-50v03
// holding DDB0001-01v01, and MCUs 2 to 4 on SW0651-01v01.
class Wizard : public ::testing::Test {
 protected:
  Wizard() : profile_(revoziz::testing::device({{1, "SW0650-50v03"}, {2, "SW0651-01v01"},
                                                {3, "SW0651-01v01"}, {4, "SW0651-01v01"}})) {
    revoziz::testing::hold(profile_, 1, PayloadType::ASSETS, "DDB0001-01v01");
    revoziz::testing::write_plan_files(dir_.path(), cache());
  }

  // Makes paths relative to the temp folder, so the expectations need not carry its location.
  std::string relative(const std::filesystem::path& p) const {
    return std::filesystem::relative(p, dir_.path()).string();
  }

  revoziz::testing::TempFolder dir_;
  plan::Profile profile_;
  // What the window always grants.
  const bid::Overrides granted_{O::DIFFERENT_PROJECT_PX, O::DIFFERENT_PROJECT_DDB,
                                O::REDUNDANT_SNAPSHOT_DDB, O::SETTINGS};
};

TEST_F(Wizard, CacheIsTieredAndTheNewestMainUpgradePicked) {
  revoziz::testing::LogCapture log("revoziz.flashing.tiers");
  const auto plans = gather_local_plans(dir_.path());
  // The count of 16 matches the sixteen .kpk entries, and the 14 plans are those sixteen less the
  // two files skipped below.
  EXPECT_TRUE(log.has(util::logging::INFO, "16 file(s) under " + dir_.path().string() + "."));
  EXPECT_EQ(plans.size(), 14u);
  for (const char* skipped : {"14-unknown-family.kpk", "15-not-a-zip.kpk"}) {
    EXPECT_TRUE(log.has_prefix(util::logging::DEBUG, "Skipping " + (dir_.path() / skipped).string() + ": "))
        << skipped;
  }

  std::map<int, std::vector<std::string>> tiers;
  Tiers kept;
  // Copies each tier into kept, so the pick and the summaries below run on the same reports whose
  // names are checked.
  for (auto& [tier, reports] : report_by_tier(profile_, plans, granted_)) {
    for (const auto& r : reports) tiers[tier].push_back(relative(r.plan->path));
    kept[tier] = reports;
  }
  // 08-downgrade.kpk precedes 07-assets.kpk in tier 7, against file order. Eleven plans are listed
  // out of fourteen gathered, so three gathered plans fall in no tier.
  EXPECT_EQ(tiers, (std::map<int, std::vector<std::string>>{
                       {3, {"02-main-jun.kpk"}},
                       {4, {"01-main-jan.kpk", "03-main-jun-too.kpk", "sub/deep/04-main-mar.kpk"}},
                       {5, {"05-io-may.kpk"}},
                       {6, {"06-io-feb.kpk"}},
                       {7, {"08-downgrade.kpk", "07-assets.kpk"}},
                       {8, {"09-limited.kpk"}},
                       {9, {"10-same.kpk", "11-foreign.kpk"}},
                   }));

  // The pick is the tier-3 plan, and its summary leaves MCUs 2 to 4 out of scope; for the tier-5
  // plan the roles are the other way round.
  const auto pick = select_strong_recomendation(kept);
  ASSERT_TRUE(pick);
  EXPECT_EQ(relative(pick->plan->path), "02-main-jun.kpk");
  EXPECT_EQ(compose(profile_, *pick),
            (std::vector<std::string>{"MCU 1 (main) would be upgraded from SW0650-50v03 to v05.",
                                      "MCUs 2, 3 and 4 run SW0651-01v01 and are out of MCU ordinal scope."}));
  // kept.at(5).front() is 05-io-may.kpk, the upgrade of MCUs 2 to 4.
  EXPECT_EQ(compose(profile_, kept.at(5).front()),
            (std::vector<std::string>{"MCUs 2, 3 and 4 would be upgraded from SW0651-01v01 to v02.",
                                      "MCU 1 (main) runs SW0650-50v03 and is out of MCU ordinal scope."}));
}

// Only a file that is no package or names another product is passed over: a package of a
// newer form or with an impossible identity ends the gathering, for the wizard to report.
TEST_F(Wizard, OtherInvalidPackagesEndTheGathering) {
  struct Case {
    std::string name;
    Json manifest;
    std::string message;
  };
  const Case cases[] = {
      {"12-newer-header.kpk", newer_header(), "KPK header version 2 in 12-newer-header.kpk is not supported."},
      {"13-bad-project.kpk", bad_project(), "Minor project ID 300 is too large for project namespace SW."},
  };
  // Each case gets its own folder with a good plan beside the bad one, so the error must come from
  // the bad file and not from an empty cache.
  for (const auto& c : cases) {
    revoziz::testing::TempFolder dir;
    const Json good = dated(Json::array({master("SW0650-50v04.hex")}), "2023-01-15T09:00:00");
    revoziz::testing::write_plan_files(dir.path(), Json::array({kpk("01-main-jan.kpk", good), kpk(c.name, c.manifest)}));
    revoziz::testing::LogCapture log("revoziz.flashing.tiers");
    // Catching InvalidFileError and ProductCodeError ahead of InvalidFormatError fails the case if
    // the error comes out as either of those types; only an InvalidFormatError with the exact
    // message passes.
    try {
      gather_local_plans(dir.path());
      ADD_FAILURE() << c.name << ": the cache was gathered";
    } catch (const InvalidFileError& e) {
      ADD_FAILURE() << c.name << ": an invalid file: " << e.what();
    } catch (const ProductCodeError& e) {
      ADD_FAILURE() << c.name << ": a product code: " << e.what();
    } catch (const InvalidFormatError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    // The bad package must not have been logged as skipped before the error came.
    EXPECT_FALSE(log.has_prefix(util::logging::DEBUG, "Skipping " + (dir.path() / c.name).string())) << c.name;
  }
}

// With no file named, the finder ranks the cache under the window's overrides and returns the same
// tier-3 plan that the wizard test above picks.
TEST_F(Wizard, FileFinderRecommendsFromTheCache) {
  comm::nurvbus::Communicator communicator{comm::nurvbus::PersistentCommState{}};
  const auto found = filefinder_fn(std::nullopt, dir_.path(), granted_)(communicator, profile_);
  ASSERT_TRUE(found);
  EXPECT_EQ(relative(*found), "02-main-jun.kpk");
}

}  // namespace
}  // namespace revoziz::flashing::tiers
