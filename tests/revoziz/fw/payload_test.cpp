/*
 * Checks, for each payload type, its enum number, its upper-case and lower-case names, the ordered
 * list of interpretive compatibility digest types that compat_types returns, and that
 * PAYLOADTYPE_TO_COMPATTYPES has an entry exactly when that list is non-empty. It then pins the
 * name and the numbers of two InterpretiveCompatType members.
 */
#include "revoziz/fw/payload.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace revoziz::fw {
namespace {

TEST(PayloadType, NamesAndCompatibilityDigests) {
  const struct {
    PayloadType type;
    int value;
    const char* name;
    const char* lower;
    std::vector<InterpretiveCompatType> compat;
  } cases[] = {
      {PayloadType::FIRMWARE, 1, "FIRMWARE", "firmware", {}},
      {PayloadType::ASSETS, 2, "ASSETS", "assets", {InterpretiveCompatType::SHA1_ASSETCOLLECTION}},
      {PayloadType::SETTINGS, 3, "SETTINGS", "settings",
       {InterpretiveCompatType::SHA1_CONFIGURATION, InterpretiveCompatType::SHA1_PLUGINPARAM}},
      {PayloadType::HABI_PLUGIN, 4, "HABI_PLUGIN", "habi_plugin", {}},
      {PayloadType::PLUGIN_SETTINGS, 5, "PLUGIN_SETTINGS", "plugin_settings", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.type), c.value);
    EXPECT_EQ(name(c.type), c.name);
    EXPECT_EQ(lower_name(c.type), c.lower);
    // compat_types is copied into a vector so that it is compared as an ordered sequence.
    // FIRMWARE, HABI_PLUGIN and PLUGIN_SETTINGS expect an empty list, and SETTINGS expects two
    // digests in this order.
    const auto compat = compat_types(c.type);
    EXPECT_EQ(std::vector<InterpretiveCompatType>(compat.begin(), compat.end()), c.compat);
    EXPECT_EQ(PAYLOADTYPE_TO_COMPATTYPES.contains(c.type), !c.compat.empty());
  }
  EXPECT_EQ(name(InterpretiveCompatType::SHA1_PLUGINMM), "SHA1_PLUGINMM");
  EXPECT_EQ(static_cast<int>(InterpretiveCompatType::SHA1_LOGGING), 1);
  EXPECT_EQ(static_cast<int>(InterpretiveCompatType::SHA1_PLUGINMM), 6);
}

}  // namespace
}  // namespace revoziz::fw
