/*
 * Checks how the highest Belvik and Tn access levels come out of role names, with letter case
 * significant, and checks fixed access level names, values and user type strings.
 */
#include "revoziz/net/user/access_level.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace revoziz::net::user {
namespace {

TEST(AccessLevels, HighestLevelOfEachTable) {
  struct Case {
    std::vector<std::string> roles;
    int belvik;
    int tn;
  };
  // Each row gives the expected Belvik and Tn maxima. Generic roles count toward both tables:
  // Level_3 gives 30 to each, and Level_2 gives Belvik 20 while Platinum still lifts Tn to 40.
  const Case cases[] = {
      {{"App.Belvik.Access.Level_1", "App.Generic.Access.Level_3"}, 30, 30},
      {{"App.Belvik.Access.Level_1"}, 10, 0},
      {{"App.Tn.Access.Developer"}, 0, 100},
      {{"App.TN.Access.Developer", "App.Tn7.Access.Developer"}, 0, 100},
      {{"app.generic.access.level_4"}, 0, 0},  // letter case matters
      {{"App.Tn7.Access.Platinum", "App.Generic.Access.Level_2"}, 20, 40},
      {{}, 0, 0},
      {{"Unknown", "Other"}, 0, 0},
  };
  for (const auto& c : cases) {
    // The role count is the only hint in the message of which case failed.
    EXPECT_EQ(highest_belvik_access_level(c.roles), c.belvik) << c.roles.size();
    EXPECT_EQ(highest_tn_access_level(c.roles), c.tn) << c.roles.size();
  }
}

TEST(AccessLevels, NamesAndTypes) {
  EXPECT_EQ(*ACCESS_LEVEL_NAMES.find(AccessLevel::PLATINUM), "platinum");
  // DISABLE has no entry in the name table, so find returns null.
  EXPECT_EQ(ACCESS_LEVEL_NAMES.find(AccessLevel::DISABLE), nullptr);
  EXPECT_EQ(AccessLevel::DEVELOPER, 100);
  EXPECT_EQ(ACCESS_LEVELS.back(), 101);
  EXPECT_EQ(to_string(UserType::NORMAL), "UserType.NORMAL");
  EXPECT_EQ(to_string(UserType::GUEST), "UserType.GUEST");
}

}  // namespace
}  // namespace revoziz::net::user
