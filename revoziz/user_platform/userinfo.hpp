// Who works with the program: a user signed in through the identity provider, built from the
// claims of an identity token, or the guest; and the saved record that keeps a signed-in user
// between runs, guarded by a SHA-256 digest over the user's values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/net/user/access_level.hpp"
#include "revoziz/util/datetime.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/uuid.hpp"

namespace revoziz::user_platform {

using net::user::AccessLevel;
using net::user::UserType;

// The levels needed by default to read and to write a node of the legacy settings tree.
inline constexpr int DEFAULT_SETTINGS_ACCESS_READ = AccessLevel::BASIC;
inline constexpr int DEFAULT_SETTINGS_ACCESS_WRITE = AccessLevel::BASIC;
// The settings-store group of the saved record: "USER_" and the record version.
inline constexpr std::string_view STORE_LOCAL_KEY = "USER_3";
inline constexpr int DAYS_WITHOUT_INTERNET = 15;

class AbstractUserInfo {
 public:
  static constexpr int ACCESS_TIME_WITHOUT_INTERNET = 15;

  virtual ~AbstractUserInfo() = default;

  virtual bool id_token_available() const = 0;
  virtual std::string access_token() const = 0;
  int access_time_without_internet() const noexcept { return ACCESS_TIME_WITHOUT_INTERNET; }
  // builtin::KeyError when the level has no name.
  std::string access_level_name() const;
  // Days of offline validity left at `now`, rounded toward minus infinity.
  virtual int days_left(util::LocalDateTime now = util::local_now()) const;
  const util::LocalDateTime& activation_date() const noexcept { return activation_date_; }
  // True when no offline days are left, or when the activation date lies after `now`: a date
  // moved forward would otherwise grant more than the offline days, for ever.
  virtual bool need_renewal(util::LocalDateTime now = util::local_now()) const;
  // The record digest: 64 lower-case hexadecimal digits. InvalidFormatError when a claim is
  // missing or the access level has no name.
  std::string sha256() const;
  // "<UserInfo: {username}>".
  std::string str() const;
  // "SW0650-45": access_tunebench, "SW0650-50": access_belvik; builtin::KeyError otherwise.
  bool client_access(std::string_view client_id) const;

  virtual UserType user_type() const = 0;
  virtual std::string username() const = 0;
  virtual std::string get_display_name() const = 0;
  virtual std::string family_name() const = 0;
  virtual std::string email() const = 0;
  virtual bool is_guest() const = 0;
  virtual bool is_developer() const = 0;
  virtual int access_level() const = 0;
  virtual bool access_tunebench() const = 0;
  virtual bool access_belvik() const = 0;
  virtual bool access_documentation() const { return true; }
  virtual std::optional<std::string> refresh_token() const = 0;
  virtual bool is_azure_user() const { return false; }

 protected:
  explicit AbstractUserInfo(std::optional<util::LocalDateTime> activation_date);

 private:
  util::LocalDateTime activation_date_;
};

// A signed-in user. A claim that an operation needs and the map lacks is a builtin::KeyError.
class UserInfo final : public AbstractUserInfo {
 public:
  // The claims must be a map with text keys (builtin::TypeError otherwise).
  UserInfo(util::doc::Value claims, std::string access_token, std::string refresh_token,
           std::optional<util::LocalDateTime> activation_date = std::nullopt);

  const util::doc::Value& id_token() const noexcept { return claims_; }
  bool id_token_available() const override { return true; }
  std::string access_token() const override { return access_token_; }
  UserType user_type() const override { return UserType::NORMAL; }
  std::string username() const override { return text_claim("user_name"); }
  std::string get_display_name() const override { return text_claim("name"); }
  std::string family_name() const override { return text_claim("family_name"); }
  std::string email() const override { return text_claim("email"); }
  bool is_guest() const override { return false; }
  bool is_developer() const override { return access_level() == AccessLevel::DEVELOPER; }
  // GUEST unless access_tunebench; else the integer after the first colon of the first role
  // that contains "application.tunebench.level" (builtin::IndexError when there is none,
  // builtin::ValueError when it is no integer).
  int access_level() const override;
  bool access_tunebench() const override { return has_role("application.tunebench:user"); }
  bool access_belvik() const override { return has_role("application.belvik:user"); }
  bool access_documentation() const override {
    return has_role("application.documentation:user");
  }
  std::optional<std::string> refresh_token() const override { return refresh_token_; }
  bool is_azure_user() const override;

 private:
  const util::doc::Value& claim(std::string_view key) const;
  std::string text_claim(std::string_view key) const;
  std::vector<std::string> roles() const;
  bool has_role(std::string_view role) const;

  util::doc::Value claims_;
  std::string access_token_;
  std::string refresh_token_;
};

// The user who did not sign in.
class GuestUserInfo final : public AbstractUserInfo {
 public:
  GuestUserInfo() : AbstractUserInfo(std::nullopt) {}

  bool id_token_available() const override { return false; }
  // RevozizException "Access token unavailable for guest user".
  std::string access_token() const override;
  int days_left(util::LocalDateTime = util::local_now()) const override { return -1; }
  bool need_renewal(util::LocalDateTime = util::local_now()) const override { return true; }
  UserType user_type() const override { return UserType::GUEST; }
  std::string username() const override { return "Guest"; }
  std::string get_display_name() const override { return "Guest"; }
  std::string family_name() const override { return ""; }
  std::string email() const override { return "-"; }
  bool is_guest() const override { return true; }
  bool is_developer() const override { return false; }
  int access_level() const override { return AccessLevel::GUEST; }
  bool access_tunebench() const override { return false; }
  bool access_belvik() const override { return true; }
  bool access_documentation() const override { return false; }
  std::optional<std::string> refresh_token() const override { return std::nullopt; }
};

// The one guest, made when the library is loaded.
extern const GuestUserInfo GUEST_USER;

// The saved record of a signed-in user. It holds a refresh token: a credential, kept only in
// storage that the operating system protects for the user, and never logged.
struct UserRecord {
  util::doc::Value id_token;
  util::LocalDateTime activation_date{};
  std::string refresh_token;
  std::string hash;

  // The map of the four keys, the date as ISO 8601 text with microseconds; from_doc raises
  // builtin::KeyError for a missing key.
  util::doc::Value to_doc() const;
  static UserRecord from_doc(const util::doc::Value& v);
};

UserRecord serialize_save(const UserInfo& user);
// The user of a record, with an empty access token. CorruptUserHashError when the digest does
// not match; otherwise RenewalIsNeededError when the user needs renewal at `now`.
UserInfo serialize_load(const UserRecord& record, util::LocalDateTime now = util::local_now());

// The newer user record of identity-provider users; nothing reads it yet.
struct BaseUser {
  std::optional<util::Uuid> object_id;
  std::optional<util::Uuid> client_id;
  std::string latest_email;
  std::string latest_name;
  int latest_user_level = 0;
  util::LocalDateTime activation_date = library_load_time();

  static util::LocalDateTime library_load_time();
};

}  // namespace revoziz::user_platform
