// Packages whose small manifests ask for copies that multiply (Python's zipfile and msgpack
// write them): each is refused within the plan's budget, or planned as cheaply as its content
// allows, and a cache holding them still yields the others.
#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/flashing/plan/file_plan.hpp"
#include "revoziz/flashing/tiers/tiers.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/log_capture.hpp"
#include "support/subprocess.hpp"

namespace revoziz::flashing {
namespace {

using plan::FilePlan;

// All tests share one folder of generated packages, made once per suite by an external script.
class HostilePackages : public ::testing::Test {
 protected:
  // Runs the generator once for the whole suite and checks its exit status before any test reads
  // the folder.
  static void SetUpTestSuite() {
    dir_ = new revoziz::testing::TempFolder;
    const auto result = revoziz::testing::run_process(
        {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/flashing/make_hostile_kpks.py",
         dir_->path().string()});
    ASSERT_EQ(result.exit_status, 0);
  }
  static void TearDownTestSuite() {
    // Frees the folder object and clears the pointer, so nothing after teardown can reach a
    // dangling folder.
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path file(const std::string& name) { return dir_->path() / name; }

  // An inline static member, so one definition serves every test in the suite.
  static inline revoziz::testing::TempFolder* dir_ = nullptr;
};

// Each refused package paired with its exact error text; the cache test expects the same texts in
// its skip log.
const std::vector<std::pair<std::string, std::string>> REFUSED{
    {"conditions.kpk", "Planning conditions.kpk would make more than 262144 entries."},
    {"text.kpk", "Planning text.kpk would copy or decode more than 67108864 bytes."},
    {"ranges.kpk", "Flashing program of ranges.kpk has more than 10000 nodes."},
};

TEST_F(HostilePackages, WorkBeyondTheBudgetIsAnInvalidFileNamingIt) {
  // Each package must throw InvalidFileError; any other exception type escapes the try and fails
  // the test.
  for (const auto& [name, message] : REFUSED) {
    try {
      FilePlan::from_kpk(file(name));
      ADD_FAILURE() << name << " was planned";
    } catch (const InvalidFileError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

// settings.kpk yields 9999 SETTINGS offers that all carry the same configuration digest, and the
// last one starts at MCU ordinal 9999.
TEST_F(HostilePackages, OneMemberServesEverySplitCopyAndKeysMergeInOnePass) {
  const FilePlan settings = FilePlan::from_kpk(file("settings.kpk"));
  ASSERT_EQ(settings.offers.size(), 9999u);
  for (const auto& offer : settings.offers) {
    ASSERT_EQ(offer.payload_type, PayloadType::SETTINGS);
    ASSERT_EQ(*offer.compatlists.find(InterpretiveCompatType::SHA1_CONFIGURATION),
              std::vector<std::string>{std::string(40, 'e')});
  }
  EXPECT_EQ(settings.offers.back().mcu_ordinal_min, 9999);

  const FilePlan keys = FilePlan::from_kpk(file("keys.kpk"));
  ASSERT_EQ(keys.offers.size(), 1u);
  EXPECT_EQ(keys.offers[0].path, "software/SW0650-51v02.hex");
}

TEST_F(HostilePackages, CacheSkipsTheRefusedAndPlansTheRest) {
  // Captures the tiers logger, where skipped packages are reported at DEBUG level.
  revoziz::testing::LogCapture log("revoziz.flashing.tiers");
  std::vector<std::string> planned;
  for (const auto& p : tiers::gather_local_plans(dir_->path())) planned.push_back(p->path.filename().string());
  // Only the three acceptable packages are planned, in this order, while the refused ones are
  // skipped.
  EXPECT_EQ(planned, (std::vector<std::string>{"good.kpk", "keys.kpk", "settings.kpk"}));
  for (const auto& [name, message] : REFUSED) {
    // Each skip line is "Skipping " plus the full path, then ": " and the same message the planner
    // throws.
    EXPECT_TRUE(log.has(util::logging::DEBUG, "Skipping " + file(name).string() + ": " + message)) << name;
  }
}

}  // namespace
}  // namespace revoziz::flashing
