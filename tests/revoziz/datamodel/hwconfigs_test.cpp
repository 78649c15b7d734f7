// The hardware-configuration tables and the hardware model's queries on them.
#include "hwconfigcommon/hwconfigspecs.hpp"

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {
namespace {

using hwconfigcommon::HW_CONFIGS;
using hwconfigcommon::KV347_HW_CONFIGS;
using hwconfigcommon::KV347_MODEL_CONFIGS;
using hwconfigcommon::KV388_HW_CONFIGS;

using Values = std::vector<std::uint8_t>;

// Sixteen calibration values: eight of 120, then eight of 0. They are the main and safety CPU
// values of KV388 row 130, checked below.
Values eight_120_eight_0() {
  Values v(16, 0);
  std::fill(v.begin(), v.begin() + 8, 120);
  return v;
}

// Row ids in the table's own iteration order, which is not sorted: 128 comes after 129 to 131.
std::vector<int> ids(const HWConfigTable& table) {
  std::vector<int> out;
  for (const auto& row : table) out.push_back(row.id);
  return out;
}

// Builds a CPU whose software project is SW major-minor at version 3.0, with an optional stored
// configuration id. The board and CPU kind follow from the project numbers.
CPU cpu_of(std::uint64_t major, std::uint64_t minor, std::optional<int> hw_cfg_id = {}) {
  CPU cpu;
  cpu.sw = id::SoftwareInfo(id::KVID(id::Project("SW", major, minor), id::KVVersion(3, 0)));
  cpu.hw_cfg_id = hw_cfg_id;
  return cpu;
}

TEST(HWConfigTables, BoardsRowsAndOrderAreThoseOfTheDataFile) {
  ASSERT_EQ(HW_CONFIGS.size(), 2u);
  EXPECT_EQ(HW_CONFIGS.items()[0].first, "KV347");
  EXPECT_EQ(HW_CONFIGS.items()[0].second, &KV347_HW_CONFIGS);
  EXPECT_EQ(HW_CONFIGS.items()[1].first, "KV388");
  EXPECT_EQ(HW_CONFIGS.items()[1].second, &KV388_HW_CONFIGS);
  EXPECT_EQ(ids(KV347_HW_CONFIGS), (std::vector<int>{0, 1, 2, 3, 4, 129, 130, 131, 128}));
  EXPECT_EQ(ids(KV388_HW_CONFIGS), (std::vector<int>{0, 1, 129, 130, 131, 128}));
}

// KV347 rows carry ten values per CPU and KV388 rows sixteen, except the CPU2_INACTIVE row, which
// carries none.
TEST(HWConfigTables, EveryRowButCpu2InactiveHasTheValueCountOfItsBoard) {
  const std::pair<const HWConfigTable*, std::size_t> boards[] = {{&KV347_HW_CONFIGS, 10},
                                                                 {&KV388_HW_CONFIGS, 16}};
  for (const auto& [table, count] : boards) {
    for (const auto& row : *table) {
      SCOPED_TRACE(row.id);
      const std::size_t expected = row.id == CPU2_INACTIVE ? 0 : count;
      EXPECT_EQ(row.main_cpu_cal_vals.size(), expected);
      EXPECT_EQ(row.safe_cpu_cal_vals.size(), expected);
    }
  }
}

// The CPU2_INACTIVE row has the SAFE bit set in its id, yet is_safe is false. So is_safe, not the
// id bit, tells whether a row is safe.
TEST(HWConfigTables, Cpu2InactiveCarriesTheSafeBitButIsNotSafe) {
  for (const auto* table : {&KV347_HW_CONFIGS, &KV388_HW_CONFIGS}) {
    const auto& row = table->at(CPU2_INACTIVE);
    EXPECT_NE(row.id & SAFE, 0);
    EXPECT_FALSE(row.is_safe);
    EXPECT_TRUE(row.main_cpu_cal_vals.empty());
    EXPECT_TRUE(row.safe_cpu_cal_vals.empty());
    EXPECT_EQ(row.desc,
              "Configured to be non safe, and not use CPU2. In that case CPU2 shall have this setting");
    for (int safe_id : {129, 130, 131}) EXPECT_TRUE(table->at(safe_id).is_safe);
    EXPECT_EQ(table->at(NO_CONFIG).desc, "No configuration");
  }
}

// Model numbers point at the same row objects as the table (the pointers are equal). 197-053 is
// row 131. A model that is not listed throws builtin::KeyError.
TEST(HWConfigTables, ModelNumbersNameTheirRowsAndTheSafeVariantOf197053) {
  ASSERT_EQ(KV347_MODEL_CONFIGS.size(), 3u);
  const auto* safe_053 = KV347_MODEL_CONFIGS.at("197-053");
  EXPECT_EQ(safe_053, &KV347_HW_CONFIGS.at(hwconfigcommon::KV347_SAFE_GT_X_Y_RED_CENT_Z_SW_AND_CENT));
  EXPECT_EQ(safe_053->id, 131);
  EXPECT_TRUE(safe_053->is_safe);
  EXPECT_EQ(safe_053->main_cpu_cal_vals, (Values{130, 0, 0, 130, 130, 0, 110, 0, 130, 0}));
  EXPECT_EQ(safe_053->safe_cpu_cal_vals, (Values{130, 0, 0, 110, 130, 0, 0, 0, 0, 0}));
  EXPECT_EQ(KV347_MODEL_CONFIGS.at("197-051")->id, 4);
  EXPECT_EQ(KV347_MODEL_CONFIGS.at("197-051")->main_cpu_cal_vals,
            (Values{123, 0, 0, 123, 123, 0, 0, 0, 123, 0}));
  EXPECT_EQ(KV347_MODEL_CONFIGS.at("197-052")->id, 2);
  EXPECT_THROW(KV347_MODEL_CONFIGS.at("197-054"), builtin::KeyError);
}

class WithTables : public ::testing::Test {
 protected:
  // install() puts in place the global tables that CPU queries read. TearDown installs null in
  // their place so that later tests start without them.
  void SetUp() override { hwconfigcommon::install(); }
  void TearDown() override { install_hw_config_tables(nullptr); }
};

// Minor 6 and 26 give the main and safety CPU of KV347, and 7 and 27 those of KV388. Minor 8 and
// project 650 are neither kind, and every board query on them throws KeyError. A default CPU with
// no software info does the same, and its spec() throws too.
TEST_F(WithTables, CpuKindAndBoardFollowTheFirmwareProject) {
  struct Case {
    std::uint64_t major, minor;
    bool main, safe;
    const char* board;  // null: on no board
  };
  const Case cases[] = {
      {745, 6, true, false, "KV347"},  {745, 26, false, true, "KV347"},
      {745, 7, true, false, "KV388"},  {745, 27, false, true, "KV388"},
      {745, 8, false, false, nullptr}, {650, 50, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "-" << c.minor);
    const CPU cpu = cpu_of(c.major, c.minor, 1);
    EXPECT_EQ(cpu.is_io_main_cpu(), c.main);
    EXPECT_EQ(cpu.is_io_safe_cpu(), c.safe);
    if (c.board) {
      EXPECT_EQ(cpu.boardtype(), c.board);
      EXPECT_EQ(&cpu.configs(), HW_CONFIGS.at(c.board));
    } else {
      EXPECT_THROW(cpu.boardtype(), builtin::KeyError);
      EXPECT_THROW(cpu.configs(), builtin::KeyError);
      EXPECT_THROW(cpu.curr_config(), builtin::KeyError);
    }
  }
  const CPU unknown;
  EXPECT_FALSE(unknown.is_io_main_cpu());
  EXPECT_FALSE(unknown.is_io_safe_cpu());
  EXPECT_THROW(unknown.boardtype(), builtin::KeyError);
  EXPECT_THROW(unknown.spec(), builtin::KeyError);
}

TEST_F(WithTables, CurrentConfigIsTheRowOfTheStoredId) {
  // curr_config looks up the stored id in the table of the CPU's board. KV388 row 130 has sixteen
  // values for each CPU.
  const auto& row = cpu_of(745, 7, 130).curr_config();
  EXPECT_EQ(row.desc,
            "Two JRM paddels, two zero position supervised digital and two non zero position "
            "supervised digital");
  EXPECT_EQ(row.main_cpu_cal_vals, eight_120_eight_0());
  EXPECT_EQ(row.safe_cpu_cal_vals, eight_120_eight_0());
  // A KV347 safety CPU with id 128 gets the very row object of the table.
  EXPECT_EQ(&cpu_of(745, 26, 128).curr_config(), &KV347_HW_CONFIGS.at(CPU2_INACTIVE));
  // An id the board lacks (KV388 has no 2), and an id that was never read.
  EXPECT_THROW(cpu_of(745, 7, 2).curr_config(), builtin::KeyError);
  EXPECT_THROW(cpu_of(745, 6).curr_config(), builtin::KeyError);
}

// boardtype and configurations come from the board's main CPU. With no main CPU both throw
// KeyError, even though the safety CPU names a board.
TEST_F(WithTables, BoardAnswersForItsMainCpu) {
  IOBoard board{1, cpu_of(745, 7, 1), cpu_of(745, 27, 1)};
  EXPECT_EQ(board.boardtype(), "KV388");
  EXPECT_EQ(&board.configurations(), &KV388_HW_CONFIGS);
  const IOBoard headless{2, std::nullopt, cpu_of(745, 27, 1)};
  EXPECT_THROW(headless.boardtype(), builtin::KeyError);
  EXPECT_THROW(headless.configurations(), builtin::KeyError);
}

}  // namespace
}  // namespace revoziz::datamodel
