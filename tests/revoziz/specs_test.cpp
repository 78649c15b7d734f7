/*
 * Checks the MCU catalogue from several sides. It pins the sixteen entries and their fixed order,
 * and compares sampled rows field by field, including fields left unset. It covers lookup by id,
 * where the pointer form returns null and the throwing form raises KeyError for ids outside the
 * table. It also checks the timeout and flag constants, a USB vendor id that exists only while a
 * scoped override sets it, and the software-id sets of the I/O board CPUs.
 */
#include "revoziz/specs.hpp"

#include <gtest/gtest.h>

#include "revoziz/exceptions.hpp"

namespace revoziz::specs {
namespace {

TEST(McuCatalogue, HoldsTheSixteenWritableTypesInOrder) {
  // The ids are not sorted (0x0513 comes before 0x0511, and 0x1301 before 0x1300), so this pins
  // the table's own order rather than any numeric order.
  const int order[] = {0x0510, 0x0513, 0x0511, 0x0520, 0x0704, 0x0600, 0x1000, 0x1100,
                       0x1101, 0x1110, 0x1200, 0x1301, 0x1300, 0x1400, 0x1500, 0x1600};
  ASSERT_EQ(MCU_ID_TO_SPEC.size(), std::size(order));
  for (std::size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(MCU_ID_TO_SPEC[i].type_id, order[i]);
}

TEST(McuCatalogue, RowsCarryTheirSizesAndUnknowns) {
  // Each row is compared whole, so a std::nullopt here fails the test unless the table leaves that
  // same field unset.
  const MCUType expected[] = {
      {0x0510, 0x08000000, 4096, 262144, 2048, 64, std::nullopt, 2.0},
      {0x0513, 0x08000000, 2048, 16384, 1024, 8, std::nullopt, 2.0},
      {0x0704, 0x00200000, std::nullopt, 131072, std::nullopt, std::nullopt, 47460, 2.0},
      {0x0600, 0, 4096, 262144, std::nullopt, std::nullopt, std::nullopt, 2.0},
      {0x1000, 0x08000000, 4096, 65536, 128, 8, std::nullopt, 5.0},
      {0x1110, 0x08000000, 4096, 524288, 2048, 8, std::nullopt, 5.0},
      {0x1500, 0, 20480, 524288, 4096, 0, std::nullopt, 5.0},
      {0x1600, 0, std::nullopt, std::nullopt, 1024, std::nullopt, std::nullopt, 2.0},
  };
  // Streaming type_id labels a failing row with its id, printed in decimal.
  for (const auto& row : expected) EXPECT_EQ(mcu_type(row.type_id), row) << row.type_id;
}

TEST(McuCatalogue, LooksUpOnlyCatalogueIds) {
  // find_mcu_type also accepts the generated CPU-query constants and yields a row pointer whose
  // native_id can be read directly.
  EXPECT_EQ(find_mcu_type(gen::nurvbus3c::CPU_QUERY_CPUID_CC2538_NF11)->native_id, 0xB964u);
  // An id outside the catalogue gives nullptr from the pointer form rather than an exception.
  EXPECT_EQ(find_mcu_type(gen::nurvbus3c::CPU_QUERY_CPUID_GD32_F130X6), nullptr);
  // 0x0705 sits right next to the listed 0x0704, yet mcu_type still throws KeyError, so lookup
  // matches ids exactly.
  EXPECT_THROW(mcu_type(0x0705), builtin::KeyError);
  // Because this is a static_assert, a broken lookup fails at compile time, which requires
  // find_mcu_type to be usable in constant expressions.
  static_assert(find_mcu_type(0x1600)->type_id == 0x1600);
}

TEST(McuCatalogue, MaxTimeoutIsTheLargestOfTheTable) {
  EXPECT_DOUBLE_EQ(MAX_TIMEOUT, 5.0);
  EXPECT_DOUBLE_EQ(DEFAULT_TIMEOUT, 2.0);
  EXPECT_EQ(MCUFLAG_BOOTLOADER, 0x08);
  EXPECT_EQ(MCUFLAG_SAFETYMCU, 0x10);
}

TEST(McuCatalogue, UsbVendorIdIsConfiguredNotBuiltIn) {
  // The outer scope clears any configured value, so the test starts from nullopt whatever the
  // surrounding process set.
  const ScopedUsbVidHestrel outer(std::nullopt);
  EXPECT_EQ(usb_vid_hestrel(), std::nullopt);
  {
    const ScopedUsbVidHestrel scoped(0x1234);  // a dummy value
    EXPECT_EQ(usb_vid_hestrel(), 0x1234);
  }
  EXPECT_EQ(usb_vid_hestrel(), std::nullopt);
}

TEST(McuCatalogue, IoBoardSoftwareIds) {
  // Four ids in all, and each named subset is queried with one major and minor pair.
  EXPECT_EQ(IO_CPU_SWIDS.size(), 4u);
  EXPECT_TRUE(id::contains_swid(IO_MAIN_CPU_SWIDS, {745, 6}));
  EXPECT_TRUE(id::contains_swid(IO_SAFE_CPU_SWIDS, {745, 27}));
}

}  // namespace
}  // namespace revoziz::specs
