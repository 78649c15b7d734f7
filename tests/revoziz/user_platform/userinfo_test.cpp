/*
 * Tests UserInfo built from a claims map. It covers the access level and its name derived from
 * role strings, and the count of offline days left after the activation time. It checks the
 * SHA-256 digest against a Python hashlib script, and saving and loading records, where the digest
 * is checked before validity. The fixed guest user is tested last. ACTIVATED is a fixed local time
 * with no fractional seconds; tests add offsets to it to probe the boundaries.
 */
#include "revoziz/user_platform/userinfo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "revoziz/exceptions.hpp"
#include "support/subprocess.hpp"

namespace revoziz::user_platform {
namespace {

using namespace std::chrono;
using util::doc::Array;
using util::doc::Map;
using util::doc::Value;

const util::LocalDateTime ACTIVATED = util::make_local_datetime(2024, 2, 29, 23, 59, 58);

// Leaving out family_name with with_family_name false gives the form for which sha256 throws
// InvalidFormatError.
Value claims(Array roles, bool with_family_name = true) {
  Map m{{"roles", std::move(roles)},
        {"name", "Ada Lovelace"},
        {"user_name", "ada@example.org"},
        {"email", "ada@example.org"},
        {"azure", true}};
  if (with_family_name) m.push_back("family_name", "Lovelace");
  return m;
}

// The tests expect this role set to give level 30, named "gold". The tunebench user role must be
// present for the tunebench level role to count.
Array gold_roles() {
  return Array{{"application.tunebench:user", "application.tunebench.level:30",
                "application.belvik:user", "application.belvik.level:10"}};
}

UserInfo gold_user(util::LocalDateTime activated = ACTIVATED) {
  // Passes "access" as the access token; the record made by serialize_save does not restore it, as
  // the SavedUser test shows.
  return UserInfo(claims(gold_roles()), "access", "refresh-token", activated);
}

TEST(UserInfo, DerivesLevelsAndAccessFromRoles) {
  const UserInfo u = gold_user();
  EXPECT_EQ(u.access_level(), 30);
  EXPECT_EQ(u.access_level_name(), "gold");
  EXPECT_FALSE(u.is_developer());
  EXPECT_TRUE(u.access_tunebench());
  EXPECT_TRUE(u.client_access("SW0650-50"));
  EXPECT_FALSE(u.access_documentation());
  EXPECT_TRUE(u.is_azure_user());
  EXPECT_EQ(u.str(), "<UserInfo: ada@example.org>");
  // An unknown client name throws KeyError rather than returning false.
  EXPECT_THROW(u.client_access("SW0000-00"), builtin::KeyError);

  // Without the sibling application's user role the level is 0, whatever level roles say.
  const UserInfo no_tb(claims(Array{{"application.tunebench.level:100"}}), "", "", ACTIVATED);
  EXPECT_EQ(no_tb.access_level(), 0);
  EXPECT_EQ(no_tb.access_level_name(), "guest");

  const UserInfo dev(claims(Array{{"application.tunebench:user", "application.tunebench.level:100"}}),
                     "", "", ACTIVATED);
  // Level 100 with the user role makes is_developer true.
  EXPECT_TRUE(dev.is_developer());
  const UserInfo missing(claims(Array{{"application.tunebench:user"}}), "", "", ACTIVATED);
  // A user role with no level role throws IndexError, and a level that is not a number throws
  // ValueError. Level 101 parses but has no name, so only access_level_name throws.
  EXPECT_THROW(missing.access_level(), builtin::IndexError);
  const UserInfo bad(claims(Array{{"application.tunebench:user", "application.tunebench.level:x"}}),
                     "", "", ACTIVATED);
  EXPECT_THROW(bad.access_level(), builtin::ValueError);
  const UserInfo disabled(
      claims(Array{{"application.tunebench:user", "application.tunebench.level:101"}}), "", "",
      ACTIVATED);
  EXPECT_THROW(disabled.access_level_name(), builtin::KeyError);
}

TEST(UserInfo, CountsOfflineDaysDownward) {
  const UserInfo u = gold_user();
  struct Case {
    microseconds elapsed;
    int days;
  };
  // Each case is the time since activation and the days expected. The count starts at 15 and drops
  // as soon as any part of a day has passed: 1 day + 1 µs counts as 2 days, giving 13. Exactly 15
  // days gives 0, one second more gives -1, and 2 days before activation gives 17.
  const Case cases[] = {
      {microseconds{0}, 15},
      {microseconds{1}, 14},
      {days{1}, 14},
      {days{1} + microseconds{1}, 13},
      {days{15}, 0},
      {days{15} + seconds{1}, -1},
      {-days{2}, 17},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u.days_left(ACTIVATED + c.elapsed), c.days) << c.elapsed.count();
  }
  // Renewal becomes needed only once days_left is below 0, or when the activation time lies after
  // now.
  EXPECT_FALSE(u.need_renewal(ACTIVATED + days{15}));
  EXPECT_TRUE(u.need_renewal(ACTIVATED + days{15} + seconds{1}));
  // An activation date after now would grant more than 15 days for ever.
  EXPECT_TRUE(u.need_renewal(ACTIVATED - seconds{1}));
}

TEST(UserInfo, DigestMatchesHashlib) {
  // Checks both a whole second and one microsecond past it, so the time text fed to the digest
  // must agree with the script's in both cases.
  for (const unsigned micro : {0u, 1u}) {
    const auto activated = ACTIVATED + microseconds{micro};
    const UserInfo u = gold_user(activated);
    // Arguments in the order the script takes them: username, ISO activation time, level, level
    // name, display name, family name, email, three flag values and the refresh token.
    const auto python = revoziz::testing::run_process(
        {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/user_platform/user_digest.py",
         "ada@example.org", util::format_iso_datetime(activated), "30", "gold", "Ada Lovelace",
         "Lovelace", "ada@example.org", "1", "1", "0", "refresh-token"});
    ASSERT_EQ(python.exit_status, 0);
    // The script's output ends with a newline, which is added here to the digest before comparing.
    EXPECT_EQ(u.sha256() + "\n", python.out) << micro;
  }
  EXPECT_EQ(util::format_iso_datetime(ACTIVATED + microseconds{1}, ' '),
            "2024-02-29 23:59:58.000001");
}

TEST(SavedUser, LoadChecksTheDigestBeforeTheValidity) {
  // Loading an hour after activation succeeds and keeps the username, refresh token and activation
  // time; the access token comes back empty.
  const UserRecord saved = serialize_save(gold_user());
  const UserInfo back = serialize_load(saved, ACTIVATED + hours{1});
  EXPECT_EQ(back.username(), "ada@example.org");
  EXPECT_EQ(back.access_token(), "");
  EXPECT_EQ(back.refresh_token(), "refresh-token");
  EXPECT_EQ(back.activation_date(), ACTIVATED);

  const auto too_late = ACTIVATED + days{15} + seconds{1};
  EXPECT_THROW(serialize_load(saved, too_late), RenewalIsNeededError);
  UserRecord edited = saved;
  edited.refresh_token = "another";
  // With the refresh token edited, the same late time reports a corrupt digest and not the
  // renewal, which shows the digest is checked first.
  EXPECT_THROW(serialize_load(edited, too_late), CorruptUserHashError);
  edited = saved;
  edited.activation_date += days{30};  // moved forward: the digest covers the date
  EXPECT_THROW(serialize_load(edited, ACTIVATED), CorruptUserHashError);

  const UserInfo old_form(claims(gold_roles(), false), "", "r", ACTIVATED);
  EXPECT_THROW(old_form.sha256(), InvalidFormatError);
}

TEST(SavedUser, RecordComesBackFromItsDocumentToTheMicrosecond) {
  const UserRecord saved = serialize_save(gold_user(ACTIVATED + microseconds{123456}));
  // A round trip through to_doc and from_doc keeps the activation time to the microsecond, and the
  // restored record still loads at that time.
  const UserRecord back = UserRecord::from_doc(saved.to_doc());
  EXPECT_EQ(back.activation_date, saved.activation_date);
  EXPECT_EQ(back.id_token, saved.id_token);
  EXPECT_NO_THROW(serialize_load(back, saved.activation_date));
  Value doc = saved.to_doc();
  Map without_hash;
  // Copies every entry except hash, so from_doc meets a record without its digest and throws
  // KeyError.
  for (const auto& e : doc.as_map()) {
    if (e.key != Value("hash")) without_hash.push_back(e.key, e.value);
  }
  EXPECT_THROW(UserRecord::from_doc(without_hash), builtin::KeyError);
}

TEST(GuestUser, IsTheGuest) {
  EXPECT_EQ(GUEST_USER.get_display_name(), "Guest");
  EXPECT_EQ(GUEST_USER.access_level_name(), "guest");
  // The guest has -1 days left, always needs renewal and has no refresh token; asking for its
  // access token throws with a fixed message.
  EXPECT_EQ(GUEST_USER.days_left(), -1);
  EXPECT_TRUE(GUEST_USER.need_renewal());
  EXPECT_TRUE(GUEST_USER.is_guest());
  EXPECT_TRUE(GUEST_USER.access_belvik());
  EXPECT_EQ(GUEST_USER.refresh_token(), std::nullopt);
  try {
    (void)GUEST_USER.access_token();
    FAIL();
  } catch (const RevozizException& e) {
    EXPECT_EQ(e.message(), "Access token unavailable for guest user");
  }
  EXPECT_EQ(STORE_LOCAL_KEY, "USER_3");
  EXPECT_EQ(DEFAULT_SETTINGS_ACCESS_WRITE, AccessLevel::BASIC);
}

}  // namespace
}  // namespace revoziz::user_platform
