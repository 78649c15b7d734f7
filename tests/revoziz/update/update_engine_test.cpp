/*
 * Tests for the update layer's helpers. version_filter decides from a version's status and channel
 * whether a given user is offered it. SoftwareUpdateError carries a cause but sits outside
 * RevozizException. create_tuf_engine_or_none logs and returns null instead of throwing. The mock
 * engine drives UpdateClient through check, download, apply and restart without any repository.
 * Each test installs scoped overrides (ScopedUpdateSettings, ScopedClock, LogCapture) that last
 * only for its own body.
 */
#include "revoziz/update/update_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "revoziz/update/tuf/error.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/util/clock.hpp"
#include "support/log_capture.hpp"

namespace revoziz::update {
namespace {

using util::doc::Array;
using util::doc::Map;

// Builds a signed-in user whose roles carry the given level string; the tests pass "10" for a
// basic user and "100" for a developer, and nothing else differs between them.
user_platform::UserInfo user_at(const std::string& level) {
  Map claims{{"roles", Array{{"application.tunebench:user", "application.tunebench.level:" + level}}},
             {"name", "Ada"}, {"user_name", "ada"}, {"family_name", "L"}, {"email", "ada@example.org"}};
  return user_platform::UserInfo(claims, "token", "refresh");
}

TEST(UpdateEngine, VersionFilter) {
  const auto basic = user_at("10");
  const auto developer = user_at("100");
  const user_platform::AbstractUserInfo* guest = &user_platform::GUEST_USER;
  struct Case {
    const char* status;
    std::optional<std::string> channel;
    bool to_basic, to_developer;
  };
  // Status matching is case sensitive, so "Enabled" is refused; only the "developer" channel
  // narrows the audience, to the level-100 user, while beta or an empty channel reaches both.
  const Case cases[] = {
      {"enabled", std::nullopt, true, true},
      {"enabled", "developer", false, true},
      {"disabled", std::nullopt, false, false},
      {"Enabled", std::nullopt, false, false},
      // Every channel but "developer" is offered to every signed-in user.
      {"enabled", "beta", true, true},
      {"enabled", "", true, true},
      {"disabled", "beta", false, false},
  };
  for (const Case& c : cases) {
    // Only channel and status vary between cases; the other version fields stay fixed.
    const SoftwareVersion v{"05", "d", "f", c.channel, c.status, "tools/linux/SW0650-50"};
    EXPECT_EQ(version_filter(&basic, v), c.to_basic) << c.status << " " << c.channel.value_or("-");
    EXPECT_EQ(version_filter(&developer, v), c.to_developer) << c.status << " " << c.channel.value_or("-");
    // A guest and a null user are refused for every case, whatever the status or channel.
    EXPECT_FALSE(version_filter(guest, v));
    EXPECT_FALSE(version_filter(nullptr, v));
  }
}

TEST(UpdateEngine, UpdateErrorStandsOutsideTheLibrarysHierarchy) {
  const auto thrower = [] {
    throw SoftwareUpdateError("The repository cannot be reached.",
                              std::make_exception_ptr(tuf::TufError("The repository timed out.")));
  };
  bool library = false;
  bool general = false;
  // The inner handler catches only RevozizException, so the update error must escape it to reach
  // the outer handler for Error.
  try {
    try {
      thrower();
    } catch (const RevozizException&) {
      library = true;
    }
  } catch (const Error& e) {
    general = true;
    EXPECT_STREQ(e.what(), "The repository cannot be reached.");
    // The stored cause rethrows as the TufError it was built with.
    EXPECT_THROW(std::rethrow_exception(e.cause()), tuf::TufError);
  }
  EXPECT_FALSE(library);
  EXPECT_TRUE(general);
  // It is also catchable as a plain std::exception.
  EXPECT_THROW(thrower(), std::exception);
}

// The expected key holds only on a Linux build; PLATFORM_WINDOWS is the key the constant names for
// the other platform.
TEST(UpdateEngine, PlatformKeyOnLinux) {
  EXPECT_EQ(get_platform_key(), "linux");
  EXPECT_EQ(PLATFORM_WINDOWS, "windows");
}

// A regular file where a parent folder of the cache root should be makes the cache impossible to
// create; the engine maker must log and return null rather than throw.
TEST(UpdateEngine, StartUpGoesOnWithoutAnEngineThatCannotBeMade) {
  const revoziz::testing::TempFolder folder;
  std::ofstream(folder.path() / "blocker") << "a file where the cache root would go";
  UpdateSettings s;
  s.repo_url = "https://127.0.0.1:9/repo";
  s.root_json = "{}";
  s.cache_root = folder.path() / "blocker" / "cache";
  const ScopedUpdateSettings scope(s);
  revoziz::testing::LogCapture log("revoziz.net.update");
  EXPECT_EQ(create_tuf_engine_or_none("SW0650-50"), nullptr);
  // The capture counts cumulatively, so each failed attempt must add exactly one ERROR line,
  // giving one here and two after the second attempt.
  EXPECT_EQ(log.messages(util::logging::ERROR).size(), 1u);
  // No root metadata configured: also no engine, and no exception.
  s.cache_root = folder.path() / "cache";
  // This second scope nests over the first, with a cache root that can now be created.
  const ScopedUpdateSettings no_root(s);
  EXPECT_EQ(create_tuf_engine_or_none("SW0650-50"), nullptr);
  EXPECT_EQ(log.messages(util::logging::ERROR).size(), 2u);
}

// The manual clock records requested sleeps instead of waiting, so the mock's delays cost no real
// time and can be checked.
TEST(UpdateEngine, MockEngineNeedsNoRepository) {
  const auto clock = std::make_shared<util::ManualClock>();
  const util::ScopedClock scoped(clock);
  ::testing::internal::CaptureStdout();
  // Stdout is captured from just above because the mock engine reports apply and restart by
  // printing.
  UpdateClient client("1.0.0", create_mock_engine());
  EXPECT_EQ(client.check_update_available(), "1.0.1");
  // The mock's update check sleeps three seconds in total on the manual clock.
  EXPECT_DOUBLE_EQ(clock->slept(), 3.0);
  std::vector<UpdateProgress> seen;
  EXPECT_TRUE(client.download_latest_version([&](const UpdateProgress& p) { seen.push_back(p); }));
  // 31 DOWNLOADING reports for steps 0 to 30 plus one final SUCCESS make 32.
  ASSERT_EQ(seen.size(), 32u);
  for (int i = 0; i <= 30; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], (UpdateProgress{i, 30, UpdateStatus::DOWNLOADING}));
  EXPECT_EQ(seen.back(), (UpdateProgress{30, 30, UpdateStatus::SUCCESS}));
  client.apply();
  client.restart();
  client.engine().set_user(nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Apply and restart must print these two lines in this order.
  EXPECT_NE(out.find("APPLYING DOWNLOAD\nRestart software\n"), std::string::npos) << out;
  EXPECT_EQ(client.engine().user(), nullptr);
}

}  // namespace
}  // namespace revoziz::update
