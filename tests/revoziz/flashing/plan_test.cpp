// File plans from files that Python's zipfile, msgpack and yaml wrote: the manifest's program
// nodes (the `cpu` split, branches), the defaults of the first file version, the single-file
// kinds by suffix, hestpacks, and the texts.
#include "revoziz/flashing/plan/file_plan.hpp"

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/plan/program.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/flashing/plan_files.hpp"
#include "support/log_capture.hpp"

namespace revoziz::flashing::plan {
namespace {

using revoziz::testing::Json;
using revoziz::testing::kpk;
using revoziz::testing::LogCapture;
using revoziz::testing::manifest;
using util::logging::DEBUG;
using util::logging::ERROR;
using util::logging::WARNING;

using Limits = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;

// A minimal Flash node naming one file; tests add keys to it with update().
Json flash(std::string file) { return Json{{"__class__", "Flash"}, {"file", std::move(file)}}; }

// Each test gets a fresh temporary folder and a capture of the "revoziz.flashing.plan" logger, so
// log checks see only that test's messages.
class PlanFiles : public ::testing::Test {
 protected:
  // The plan of one KPK with this program (and these members).
  FilePlan plan_of(Json program, Json members = Json::object(),
                   Json version = Json::array({0, 0, 0})) {
    // count_ is pre-incremented, so a test's first KPK is "SW0650-50v04-1.kpk" and its second
    // "-2.kpk". The expected messages that name -1 and -2 depend on this call order.
    const std::string name = "SW0650-50v04-" + std::to_string(++count_) + ".kpk";
    // Every KPK gets the same creation date; only the program, the members and the file version
    // vary.
    revoziz::testing::write_plan_files(
        dir_.path(), Json::array({kpk(name, manifest(std::move(program), "2023-06-01T12:00:00",
                                                      std::move(version)),
                                      std::move(members))}));
    // Plans the file just written, so a failure to plan surfaces as an exception from this call.
    return FilePlan::from_kpk(dir_.path() / name);
  }
  // Writes one entry of any kind and returns its path; the entry must have a "name" string.
  std::filesystem::path write(Json entry) {
    revoziz::testing::write_plan_files(dir_.path(), Json::array({entry}));
    return dir_.path() / entry["name"].get<std::string>();
  }

  // One (min, max) pair per offer in offer order; std::nullopt stands where an offer has no limit.
  static std::vector<Limits> limits(const FilePlan& plan) {
    std::vector<Limits> out;
    for (const auto& o : plan.offers) out.emplace_back(o.mcu_ordinal_min, o.mcu_ordinal_max);
    return out;
  }
  static std::vector<std::string> texts(const FilePlan& plan) {
    std::vector<std::string> out;
    for (const auto& o : plan.offers) out.push_back(o.text());
    return out;
  }

  // One folder per test, so files of one test never reach another.
  revoziz::testing::TempFolder dir_;
  LogCapture log_{"revoziz.flashing.plan"};
  int count_ = 0;
};

TEST_F(PlanFiles, CpuEntriesSplitIntoDistinctAscendingRangesMetWithTheNodesLimits) {
  struct Case {
    Json node;
    std::vector<Limits> expected;
  };
  // Two scalars 3 and 1 become two single-ordinal ranges sorted as {1,1},{3,3}. A repeated 2 gives
  // one range, not two. The reversed range {3,1} gives no offer at all. A lower bound of 0 becomes
  // no minimum. The range 2 to 9 is cut to 2 to 5 by the node's mcu_ordinal_max.
  const std::vector<Case> cases{
      // 1 meets the minimum 4 as 4 to 1 and is dropped; 3 to 5 becomes 4 to 5.
      {{{"cpu", {1, {3, 5}}}, {"mcu_ordinal_min", 4}}, {{4, 5}}},
      {{{"cpu", {2, 2}}}, {{2, 2}}},
      {{{"cpu", {3, 1}}}, {{1, 1}, {3, 3}}},
      {{{"cpu", {{3, 1}}}}, {}},
      {{{"cpu", {{0, 4}}}}, {{std::nullopt, 4}}},
      {{{"cpu", {{2, 9}}}, {"mcu_ordinal_max", 5}}, {{2, 5}}},
  };
  for (const auto& c : cases) {
    Json node = flash("SW0650-51v02.hex");
    // update() adds the case's keys to the Flash node and replaces any key it already has.
    node.update(c.node);
    // Each case plans its own KPK, so the file numbers count up with the cases.
    EXPECT_EQ(limits(plan_of(Json::array({node}))), c.expected) << c.node.dump();
  }
  // Checked once after every case has run, so it only requires that some case logged the dropped
  // range.
  EXPECT_TRUE(log_.has(DEBUG, "Ignoring self-contradictory MCU ordinal range."));
}

// The branch's cpu {2} meets the Flash alternative's {2,3}, leaving MCU 2, and the FlashBlob has
// no cpu of its own, so it gets 2 as well. In each text the file's own ID comes first, then the ID
// from the branch's conditions, then the alternative's own conditions.
TEST_F(PlanFiles, BranchMergesIntoEachAlternativeWithItsRangesAndConditionsFirst) {
  const Json branch{{"__class__", "FlashAlternatives"},
                    {"cpu", {2}},
                    {"conditions", {{1, 2, 3, 0}}},
                    {"alternatives",
                     {{{"__class__", "Flash"}, {"cpu", {2, 3}}, {"file", "SW0650-51v02.hex"}},
                      {{"__class__", "FlashBlob"},
                       {"conditions", {{4, 5, 6, 0}}},
                       {"file", "DDB0007-08v03.blob"}}}}};
  const FilePlan plan = plan_of(Json::array({branch}));
  EXPECT_EQ(texts(plan),
            (std::vector<std::string>{
                "FIRMWARE \u201cSW0650-51v02.hex\u201d for MCU 2 if one of SW0650-51 or SW0001-02.",
                "ASSETS \u201cDDB0007-08v03.blob\u201d for MCU 2 if one of DDB0007-08, DDB0001-02 or "
                "DDB0004-05."}));
}

// The inner branch's two alternatives come in order before the outer branch's second alternative,
// and each file appears exactly once.
TEST_F(PlanFiles, NestedBranchReadsItsOwnAlternativesOnceEach) {
  const Json inner{{"__class__", "FlashAlternatives"},
                   {"alternatives", {flash("SW0650-51v02.hex"), flash("SW0650-52v02.hex")}}};
  const Json outer{{"__class__", "FlashAlternatives"},
                   {"alternatives", {inner, flash("SW0650-53v02.hex")}}};
  std::vector<std::string> files;
  // Offer paths carry the "software/" prefix that the node's file name lacks.
  for (const auto& o : plan_of(Json::array({outer})).offers) files.push_back(o.path.string());
  EXPECT_EQ(files, (std::vector<std::string>{"software/SW0650-51v02.hex", "software/SW0650-52v02.hex",
                                             "software/SW0650-53v02.hex"}));
}

// File version [0, 0, 0] gets default checks: one framework minimum of 1 and one product entry for
// every family, from YX_TX first to ZV_IO last. Version [0, 1, 0] gets neither and logs a warning
// that names the second file.
TEST_F(PlanFiles, FirstFileVersionGetsDefaultChecksAndLaterVersionsNone) {
  const FilePlan original = plan_of(Json::array({flash("SW0650-50v04.hex")}));
  ASSERT_EQ(original.framework_allowlist.size(), 1u);
  EXPECT_EQ(original.framework_allowlist[0].target, 1);
  ASSERT_EQ(original.product_allowlist.size(), id::ProductFamily::COUNT);
  EXPECT_EQ(original.product_allowlist.front().target, id::ProductFamily::YX_TX);
  EXPECT_EQ(original.product_allowlist.back().target, id::ProductFamily::ZV_IO);

  const FilePlan later =
      plan_of(Json::array({flash("SW0650-50v04.hex")}), Json::object(), Json::array({0, 1, 0}));
  EXPECT_TRUE(later.framework_allowlist.empty());
  EXPECT_TRUE(later.product_allowlist.empty());
  EXPECT_TRUE(log_.has(WARNING, "Unexpected KPK version [0, 1, 0] in SW0650-50v04-2.kpk."));
}

// Checks in the program take the place of the defaults, giving one framework minimum of 2 and one
// product family. The obsolete code "ZV-RE" is stored as REPEATER and logged with its current
// name. FlashMaster marks its offer as meant for the main MCU.
TEST_F(PlanFiles, ChecksOfTheProgramAreKeptAndObsoleteFamilyCodesTranslated) {
  const FilePlan plan = plan_of(Json::array({{{"__class__", "MinFlashingVersionCheck"}, {"version", 2}},
                                             {{"__class__", "NameCheck"}, {"name", "ZV-RE"}},
                                             {{"__class__", "FlashMaster"}, {"file", "SW0716-01v02.hex"}}}));
  ASSERT_EQ(plan.framework_allowlist.size(), 1u);
  EXPECT_EQ(plan.framework_allowlist[0].target, 2);
  ASSERT_EQ(plan.product_allowlist.size(), 1u);
  EXPECT_EQ(plan.product_allowlist[0].target, id::ProductFamily::REPEATER);
  EXPECT_TRUE(log_.has(WARNING, "File SW0650-50v04-1.kpk uses obsolete product family code "
                                "\u201cZV-RE\u201d. The current code is \u201cRepeater\u201d."));
  EXPECT_TRUE(plan.offers.at(0).mcu_main);
}

// Bad nodes must raise InvalidFileError; a row with an empty message checks only the exception
// type.
TEST_F(PlanFiles, BadNodesAndHeadersAreRefusedWithTheirErrors) {
  struct Case {
    const char* what;
    Json program;
    std::string message;  // empty: only the kind is checked
  };
  // The messages print the node in a Python-like form, with single quotes and null. A missing,
  // empty or null __class__ all count as unclassified, at the top level and inside alternatives
  // alike.
  const std::vector<Case> invalid{
      {"no class", Json::array({{{"file", "a.hex"}}}), "Unclassified flashing program node: {'file': 'a.hex'}."},
      {"unknown class", Json::array({{{"__class__", "Erase"}}}), "Unknown class of flashing program node: Erase."},
      {"alternative without class",
       Json::array({{{"__class__", "FlashAlternatives"}, {"alternatives", {{{"file", "SW0650-51v02.hex"}}}}}}),
       "Unclassified flashing program node: {'file': 'SW0650-51v02.hex'}."},
      {"empty class", Json::array({{{"__class__", ""}, {"file", "a.hex"}}}),
       "Unclassified flashing program node: {'__class__': '', 'file': 'a.hex'}."},
      {"null class", Json::array({{{"__class__", nullptr}, {"file", "a.hex"}}}),
       "Unclassified flashing program node: {'__class__': null, 'file': 'a.hex'}."},
      {"alternative with empty class",
       Json::array({{{"__class__", "FlashAlternatives"},
                     {"alternatives", {{{"__class__", ""}, {"file", "SW0650-51v02.hex"}}}}}}),
       "Unclassified flashing program node: {'__class__': '', 'file': 'SW0650-51v02.hex'}."},
      {"alternative with null class",
       Json::array({{{"__class__", "FlashAlternatives"},
                     {"alternatives", {{{"__class__", nullptr}, {"file", "SW0650-51v02.hex"}}}}}}),
       "Unclassified flashing program node: {'__class__': null, 'file': 'SW0650-51v02.hex'}."},
      {"bad cpu", Json::array({{{"__class__", "Flash"}, {"cpu", "all"}, {"file", "SW0650-51v02.hex"}}}), ""},
  };
  for (const auto& c : invalid) {
    // Only InvalidFileError is caught, so any other exception type fails the test.
    try {
      plan_of(c.program);
      ADD_FAILURE() << c.what;
    } catch (const InvalidFileError& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(e.message(), c.message) << c.what;
      }
    }
  }
  // An unknown product family code raises ProductCodeError, not InvalidFileError.
  EXPECT_THROW(plan_of(Json::array({{{"__class__", "NameCheck"}, {"name", "NOPE"}}})), ProductCodeError);

  // A header without header-version reads as no header at all, while header-version 2 raises
  // InvalidFormatVersionError, a separate exception type.
  Json no_header = manifest(Json::array({flash("SW0650-50v04.hex")}));
  no_header["header"].erase("header-version");
  Json newer = manifest(Json::array({flash("SW0650-50v04.hex")}));
  newer["header"]["header-version"] = 2;
  const auto a = write(kpk("a.kpk", no_header));
  const auto b = write(kpk("b.kpk", newer));
  // A "raw" entry writes its text as is, so c.kpk is not a zip file.
  const auto c = write(Json{{"kind", "raw"}, {"name", "c.kpk"}, {"text", "no zip"}});
  try {
    FilePlan::from_kpk(a);
    ADD_FAILURE();
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), "No KPK header found in a.kpk.");
  }
  try {
    FilePlan::from_kpk(b);
    ADD_FAILURE();
  } catch (const InvalidFormatVersionError& e) {
    EXPECT_EQ(e.message(), "KPK header version 2 in b.kpk is not supported.");
  }
  try {
    FilePlan::from_kpk(c);
    ADD_FAILURE();
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), "c.kpk is not a zip file.");
  }
}

// The branch's 150 ranges times its alternative's 150 would make 22500 split nodes, beyond the
// node cap given in the message, so the whole file is refused.
TEST_F(PlanFiles, ProgramWhoseSplitsMultiplyBeyondTheCapIsRefused) {
  Json ranges = Json::array();
  // Overlapping ranges from i to 200 for each i from 1 to 150, all distinct, so none of them
  // merge.
  for (int i = 1; i <= 150; ++i) ranges.push_back({i, 200});
  const Json alternative{{"__class__", "Flash"}, {"cpu", ranges}, {"file", "SW0650-51v02.hex"}};
  const Json branch{{"__class__", "FlashAlternatives"}, {"cpu", ranges}, {"alternatives", {alternative}}};
  try {
    plan_of(Json::array({branch}));
    ADD_FAILURE();
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), "Flashing program of SW0650-50v04-1.kpk has more than 10000 nodes.");
  }
}

// The Flash offer is fine, but a FlashBlob whose file name has no project ID fails the whole plan
// after a warning that names the member and the KPK.
TEST_F(PlanFiles, AssetsOfferWithoutKvidFailsTheWholePlan) {
  EXPECT_THROW(plan_of(Json::array({flash("SW0650-50v04.hex"),
                                    {{"__class__", "FlashBlob"}, {"file", "assets.blob"}}})),
               ProjectVersionCodeError);
  EXPECT_TRUE(log_.has(WARNING, "There is no project compatibility ID in the offered file "
                                "\u201cassets.blob\u201d inside \u201cSW0650-50v04-1.kpk\u201d."));
}

// The member is stored under "software/", where the node's bare file name resolves. Only the
// fwparam digest of the header's compat_id becomes the SHA1_CONFIGURATION list; the fwmm digest is
// not in it. A member that is missing from the zip raises Error after a warning that starts with
// the member's path.
TEST_F(PlanFiles, SettingsOfferTakesTheDigestsOfItsMember) {
  const Json document{{"header",
                       {{"schema_version", 3},
                        {"compat_id", {{"fwparam", std::string(40, 'e')}, {"fwmm", std::string(40, 'f')}}},
                        {"user_account", "tester"},
                        {"date_saved", "2023-01-01T10:00:00"}}}};
  const FilePlan plan = plan_of(Json::array({{{"__class__", "WriteSettings"}, {"file", "custom.settings"}}}),
                                Json{{"software/custom.settings", {{"msgpack", document}}}});
  ASSERT_EQ(plan.offers.size(), 1u);
  const Offer& offer = plan.offers[0];
  EXPECT_EQ(offer.payload_type, PayloadType::SETTINGS);
  EXPECT_TRUE(offer.kvid_allowlist.empty());
  ASSERT_TRUE(offer.compatlists.contains(InterpretiveCompatType::SHA1_CONFIGURATION));
  EXPECT_EQ(*offer.compatlists.find(InterpretiveCompatType::SHA1_CONFIGURATION),
            std::vector<std::string>{std::string(40, 'e')});
  EXPECT_THROW(plan_of(Json::array({{{"__class__", "WriteSettings"}, {"file", "missing.settings"}}})),
               Error);
  EXPECT_TRUE(log_.has_prefix(WARNING, "No interpretive compatibility ID in offered file "
                                       "\u201csoftware/missing.settings\u201d"));
}

// The creation date is printed with a space in place of the "T". In the ordinal ranges, {3, 0}
// reads "MCU 3+" because an upper bound of 0 means no maximum, a lone mcu_ordinal_max of 4 reads
// "4 or lower", and {5, 6} reads "5–6".
TEST_F(PlanFiles, DescribeListsDateChecksAndOffers) {
  const FilePlan plan = plan_of(Json::array({
      {{"__class__", "MinFlashingVersionCheck"}, {"version", 1}},
      {{"__class__", "NameCheck"}, {"name", "ZV-TX"}},
      {{"__class__", "FlashMaster"}, {"file", "SW0650-50v04.hex"}},
      {{"__class__", "Flash"}, {"cpu", {{3, 0}}}, {"file", "SW0650-51v02.hex"}},
      {{"__class__", "Flash"}, {"mcu_ordinal_max", 4}, {"file", "SW0650-52v02.hex"}},
      {{"__class__", "Flash"}, {"cpu", {{5, 6}}}, {"file", "SW0650-53v02.hex"}},
  }));
  EXPECT_EQ(plan.describe(),
            (std::vector<std::string>{
                "=== SW0650-50v04-1.kpk ===",
                "Dated 2023-06-01 12:00:00.",
                "Flashing application framework at least v1.",
                "Product family must be ZV-TX.",
                "Offers:",
                "  FIRMWARE \u201cSW0650-50v04.hex\u201d for main MCU if SW0650-50.",
                "  FIRMWARE \u201cSW0650-51v02.hex\u201d for MCU 3+ if SW0650-51.",
                "  FIRMWARE \u201cSW0650-52v02.hex\u201d for MCU 4 or lower if SW0650-52.",
                "  FIRMWARE \u201cSW0650-53v02.hex\u201d for MCU 5\u20136 if SW0650-53.",
            }));
  // The KPK's ID comes from its file name without the "-1" suffix that plan_of adds.
  EXPECT_EQ(plan.get_kvid().str(), "SW0650-50v04");
  // Six items, the same as the six program nodes here.
  EXPECT_EQ(plan.get_items().size(), 6u);
}

// A minimum and a maximum of 0 both mean no limit, so the open offer applies to every ordinal
// tried, 200 included. The bounded offer includes both ends: 2 and 3 apply, and 1, 4 and 200 do
// not.
TEST_F(PlanFiles, OfferWithoutLimitsAppliesToEveryOrdinal) {
  Offer open;
  open.mcu_ordinal_min = 0;
  open.mcu_ordinal_max = 0;
  open.mcu_main = true;
  Offer bounded;
  bounded.mcu_ordinal_min = 2;
  bounded.mcu_ordinal_max = 3;
  for (int n : {1, 2, 3, 4, 200}) {
    EXPECT_TRUE(open.ordinal_is_applicable(n)) << n;
    EXPECT_EQ(bounded.ordinal_is_applicable(n), n == 2 || n == 3) << n;
  }
}

// A HABI header for area 0x08040000 of 0x1000 bytes: magic, then the fields little-endian.
std::string habi_header_hex() {
  std::string hex = "995AA566" "00000000" "0000" "0100" "0100" "02" "00" "00100000" "00000408"
                    "00000000" "00000000" "00000000";
  hex += "706C7567" + std::string(56, '0');  // "plug" and zeros to 32 bytes
  hex += "0300" "0100" "01" "00";
  return hex;
}

// The suffix must match exactly in case, so ".BIN" is refused. A ".bin" file is firmware only when
// its name holds a project ID, and "PX…" names are read as HABI plugins whose header must parse. A
// 4-byte payload fails that check. A ".blob" with no ID still plans as ASSETS, with an empty ID
// list and a warning.
TEST_F(PlanFiles, SingleFilesArePlannedByExactSuffix) {
  try {
    FilePlan::from_file(write(Json{{"kind", "raw"}, {"name", "SW0650-50v04.BIN"}, {"text", "x"}}));
    ADD_FAILURE();
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), "Cannot plan with unknown file type \u201c.BIN\u201d.");
  }
  EXPECT_THROW(FilePlan::from_file(write(Json{{"kind", "raw"}, {"name", "firmware.bin"}, {"text", "x"}})),
               ProjectVersionCodeError);

  const FilePlan firmware =
      FilePlan::from_file(write(Json{{"kind", "raw"}, {"name", "SW0650-50v04.bin"}, {"text", "x"}}));
  EXPECT_EQ(firmware.offers.at(0).payload_type, PayloadType::FIRMWARE);
  // A single firmware file gets one product entry for every family and no compatibility lists.
  EXPECT_EQ(firmware.product_allowlist.size(), id::ProductFamily::COUNT);
  EXPECT_TRUE(firmware.compatlists.empty());

  const FilePlan plugin = FilePlan::from_file(
      write(Json{{"kind", "raw"}, {"name", "PX0003-0001v01.bin"}, {"hex", habi_header_hex()}}));
  const Offer& offer = plugin.offers.at(0);
  EXPECT_EQ(offer.payload_type, PayloadType::HABI_PLUGIN);
  ASSERT_TRUE(offer.habi_header);
  EXPECT_EQ(offer.habi_header->flash_start_addr, 0x08040000u);
  EXPECT_EQ(offer.habi_header->get_kvid().str(), "PX0003-0001v01");
  try {
    FilePlan::from_file(write(Json{{"kind", "raw"}, {"name", "PX0003-0001v02.bin"}, {"hex", "00112233"}}));
    ADD_FAILURE();
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), "Invalid HABI header in file PX0003-0001v02.bin.");
  }

  const FilePlan blob = FilePlan::from_file(write(Json{{"kind", "raw"}, {"name", "assets.blob"}, {"text", "x"}}));
  EXPECT_EQ(blob.offers.at(0).payload_type, PayloadType::ASSETS);
  EXPECT_TRUE(blob.offers.at(0).kvid_allowlist.empty());
  EXPECT_TRUE(log_.has(WARNING, "No targeting information for \u201cassets.blob\u201d."));

  // A "settings" entry is written from this header, and the offer text lists its fwparam digest.
  const Json document{{"header",
                       {{"schema_version", 3},
                        {"compat_id", {{"fwparam", std::string(40, 'c')}}},
                        {"user_account", "tester"},
                        {"date_saved", "2023-01-01T10:00:00"}}}};
  const FilePlan settings = FilePlan::from_file(
      write(Json{{"kind", "settings"}, {"name", "custom.settings"}, {"document", document}}));
  EXPECT_EQ(settings.offers.at(0).text(),
            "SETTINGS \u201ccustom.settings\u201d, compatible with " + std::string(40, 'c') + ".");
}

TEST_F(PlanFiles, HestpackOffersMainSoftwareOthersAndSettings) {
  // Builds one image description of a hestpack. Its file name is build_id, then "v", build_ver,
  // "." and ending, as in "SW0683-01v08.hex".
  auto image = [](std::string id, std::string ver, std::string typ, std::string settingsdef,
                  std::string pluginparam) {
    Json info{{"VERSION", 1}, {"build_id", id}, {"build_ver", ver}, {"cpus", {1}},
              {"ending", "hex"}, {"slave_cpus", Json::object()}, {"typ", typ}};
    // The other definition keys are present but empty, so only settingsdef and pluginparam can add
    // compatibility digests.
    for (const char* key : {"memdef", "flogdef", "coldef", "pluginmm"}) info[key] = "";
    info["settingsdef"] = settingsdef;
    info["pluginparam"] = pluginparam;
    return info;
  };
  const Json package{{"VERSION", 2},
                     {"hestpack_id", "1e5"},
                     {"main_sw", image("SW0683-01", "08", "master", std::string(40, 'a'), "")},
                     {"other_sw", {image("PX0003-0001", "01", "plugin", "", std::string(40, 'b'))}},
                     {"semver", "1.4"},
                     {"settings", "device.settings"}};
  const FilePlan plan = FilePlan::from_file(
      write(Json{{"kind", "hestpack"}, {"name", "release.hestpack"}, {"package", package}}));
  ASSERT_EQ(plan.product_allowlist.size(), 1u);
  EXPECT_EQ(plan.product_allowlist[0].target, id::ProductFamily::YX_TX);
  // The main image gives firmware for the main MCU and the plugin image gives a HABI_PLUGIN offer.
  // The settings offer is compatible with the main image's settingsdef ('a') and the plugin's
  // pluginparam ('b'), in that order.
  EXPECT_EQ(texts(plan),
            (std::vector<std::string>{
                "FIRMWARE \u201cSW0683-01v08.hex\u201d for main MCU if SW0683-01.",
                "HABI_PLUGIN \u201cPX0003-0001v01.hex\u201d if PX0003-0001.",
                "SETTINGS \u201cdevice.settings\u201d for main MCU, compatible with " + std::string(40, 'a') +
                    " and " + std::string(40, 'b') + "."}));
  // Plain text named ".hestpack" is not a readable package and raises InvalidFileError.
  EXPECT_THROW(FilePlan::from_file(write(Json{{"kind", "raw"}, {"name", "x.hestpack"}, {"text", "x"}})),
               InvalidFileError);
}

}  // namespace
}  // namespace revoziz::flashing::plan
