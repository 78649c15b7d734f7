// The hardware model in a build without the hwconfigcommon component: what needs the tables
// fails with MissingModuleError, the rest works.
#include "revoziz/datamodel/hwmodel.hpp"

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::datamodel {
namespace {

TEST(HWModelWithoutTables, TableOperationsRequireTheComponent) {
  CPU cpu;
  cpu.sw = id::SoftwareInfo(id::KVID(id::Project("SW", 745, 26), id::KVVersion(3, 0)));
  cpu.hw_cfg_id = 129;
  EXPECT_TRUE(cpu.is_io_safe_cpu());
  EXPECT_FALSE(cpu.is_io_main_cpu());
  EXPECT_EQ(cpu.boardtype(), "KV347");
  const IOBoard board{1, cpu, std::nullopt};
  EXPECT_EQ(board.boardtype(), "KV347");

  const std::function<void()> needing_tables[] = {
      [&] { cpu.configs(); },
      [&] { cpu.curr_config(); },
      [&] { board.configurations(); },
      [] { hw_config_tables(); },
  };
  for (const auto& call : needing_tables) {
    try {
      call();
      ADD_FAILURE() << "no MissingModuleError";
    } catch (const MissingModuleError& e) {
      EXPECT_STREQ(e.what(), "This function requires module hwconfigcommon");
    }
  }
}

}  // namespace
}  // namespace revoziz::datamodel
