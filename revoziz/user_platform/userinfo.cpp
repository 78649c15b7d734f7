/*
 * Implements the signed-in user, whose values are read on demand from an identity-token claims
 * map, the guest, and the saved record. The offline window runs from the activation date for
 * ACCESS_TIME_WITHOUT_INTERNET days, and need_renewal also closes it when that date lies in the
 * future. serialize_save stores the claims, the date, the refresh token and the sha256 digest.
 * serialize_load rebuilds the user from them and recomputes the digest, so an edit to a stored
 * value, or to how sha256 builds its text, makes older records fail to load.
 */
#include "revoziz/user_platform/userinfo.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::user_platform {

namespace {

namespace doc = util::doc;
using namespace std::chrono;

// Set during static initialisation, before main, and handed out by BaseUser::library_load_time as
// the default activation date.
const util::LocalDateTime LOAD_TIME = util::local_now();

constexpr std::string_view LEVEL_ROLE = "application.tunebench.level";

// Spells booleans as "True" and "False" in the digest text; another spelling would change every
// digest.
std::string_view py_bool(bool b) { return b ? "True" : "False"; }

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw RevozizException("SHA-256 is not available.");
  }
  // hexdump gives upper-case digits, so they are lowered here: the 32-byte SHA-256 digest becomes
  // 64 lower-case digits.
  std::string hex = util::hexdump(ByteView(digest, size));
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return hex;
}

// An integer as Python's int() reads it: optional blanks and sign around decimal digits.
int parse_level(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // std::from_chars accepts a leading minus but not a plus, so the plus is dropped first: " +7\n"
  // becomes "7" and parses to 7.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text, a value outside int, or trailing characters such as "7x" all raise ValueError;
  // the message quotes at most 40 characters.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw builtin::ValueError(
        fmt::format("invalid literal for int() with base 10: '{}'", text.substr(0, 40)));
  }
  return value;
}

}  // namespace

const GuestUserInfo GUEST_USER;

AbstractUserInfo::AbstractUserInfo(std::optional<util::LocalDateTime> activation_date)
    : activation_date_(activation_date ? *activation_date : util::local_now()) {}

std::string AbstractUserInfo::access_level_name() const {
  const int level = access_level();
  if (const auto* name = net::user::ACCESS_LEVEL_NAMES.find(level)) return std::string(*name);
  throw builtin::KeyError(fmt::format("{}", level));
}

int AbstractUserInfo::days_left(util::LocalDateTime now) const {
  // Example: 15 days plus one hour after activation, minus one hour is left, which floors to -1;
  // 14.5 days after activation, half a day is left, which floors to 0.
  const auto left = activation_date_ + days{ACCESS_TIME_WITHOUT_INTERNET} - now;
  return static_cast<int>(floor<days>(left).count());
}

bool AbstractUserInfo::need_renewal(util::LocalDateTime now) const {
  // With days_left at 0 the user still passes; only a negative count or a future activation date
  // asks for renewal.
  return days_left(now) < 0 || activation_date_ > now;
}

std::string AbstractUserInfo::sha256() const {
  // The fields are concatenated in a fixed order with no separators, and the level text appears
  // twice; stored hashes were made from this exact text, so order and spelling must stay as they
  // are.
  std::string text;
  try {
    const int level = access_level();
    const std::string level_text = std::to_string(level);
    text += username();
    text += util::format_iso_datetime(activation_date_, ' ');
    text += level_text;
    text += net::user::to_string(user_type());
    text += get_display_name();
    text += family_name();
    text += email();
    text += py_bool(is_guest());
    text += level_text;
    text += access_level_name();
    text += py_bool(access_tunebench());
    text += py_bool(access_belvik());
    text += refresh_token().value_or("None");
    text += py_bool(access_documentation());
  } catch (const builtin::KeyError& e) {
    throw InvalidFormatError(
        fmt::format("The user record is of an older or incomplete form (missing {}).", e.message()),
        std::current_exception());
  }
  return sha256_hex(text);
}

std::string AbstractUserInfo::str() const { return "<UserInfo: " + username() + ">"; }

bool AbstractUserInfo::client_access(std::string_view client_id) const {
  if (client_id == "SW0650-45") return access_tunebench();
  if (client_id == "SW0650-50") return access_belvik();
  throw builtin::KeyError(std::string(client_id));
}

UserInfo::UserInfo(doc::Value claims, std::string access_token, std::string refresh_token,
                   std::optional<util::LocalDateTime> activation_date)
    : AbstractUserInfo(activation_date),
      claims_(std::move(claims)),
      access_token_(std::move(access_token)),
      refresh_token_(std::move(refresh_token)) {
  // The check comes after the claims are moved in, so claim() and is_azure_user can call as_map
  // without testing again.
  if (!claims_.is_map()) throw builtin::TypeError("The claims must be a map.");
}

const doc::Value& UserInfo::claim(std::string_view key) const {
  if (const doc::Value* v = claims_.as_map().find(key)) return *v;
  throw builtin::KeyError(std::string(key));
}

std::string UserInfo::text_claim(std::string_view key) const {
  const doc::Value& v = claim(key);
  if (!v.is_text()) throw builtin::TypeError(fmt::format("The claim {} is no text.", key));
  return v.as_text();
}

std::vector<std::string> UserInfo::roles() const {
  const doc::Value& v = claim("roles");
  if (!v.is_array()) throw builtin::TypeError("The claim roles is no list.");
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) {
    // Entries that are not text are skipped without an error.
    if (item.is_text()) out.push_back(item.as_text());
  }
  return out;
}

bool UserInfo::has_role(std::string_view role) const {
  // The role list is rebuilt from the claims at every call.
  const auto all = roles();
  return std::find(all.begin(), all.end(), role) != all.end();
}

int UserInfo::access_level() const {
  if (!access_tunebench()) return AccessLevel::GUEST;
  for (const auto& role : roles()) {
    // Any role containing the text matches, wherever the text appears, and only the first match is
    // used.
    if (role.find(LEVEL_ROLE) == std::string::npos) continue;
    const auto colon = role.find(':');
    if (colon == std::string::npos) throw builtin::IndexError("list index out of range");
    std::string_view rest = std::string_view(role).substr(colon + 1);
    // Only the part between the first and second colons is parsed:
    // "application.tunebench.level:5:extra" gives 5.
    return parse_level(rest.substr(0, rest.find(':')));
  }
  throw builtin::IndexError("list index out of range");
}

bool UserInfo::is_azure_user() const {
  const doc::Value* v = claims_.as_map().find("azure");
  // A missing or non-boolean "azure" claim counts as false.
  return v != nullptr && v->is_bool() && v->as_bool();
}

std::string GuestUserInfo::access_token() const {
  throw RevozizException("Access token unavailable for guest user");
}

doc::Value UserRecord::to_doc() const {
  // The date is written with 'T' here, while sha256 formats it with ' '; both texts must stay as
  // they are for stored records to load and match.
  return doc::Map{{"id_token", id_token},
                  {"activation_date", util::format_iso_datetime(activation_date, 'T')},
                  {"refresh_token", refresh_token},
                  {"hash", hash}};
}

UserRecord UserRecord::from_doc(const doc::Value& v) {
  if (!v.is_map()) throw builtin::TypeError("A user record must be a map.");
  const auto get = [&](std::string_view key) -> const doc::Value& {
    if (const doc::Value* x = v.as_map().find(key)) return *x;
    throw builtin::KeyError(std::string(key));
  };
  const auto text = [&](std::string_view key) -> const std::string& {
    const doc::Value& x = get(key);
    if (!x.is_text()) throw builtin::TypeError(fmt::format("The record's {} is no text.", key));
    return x.as_text();
  };
  UserRecord r;
  // The claims are taken as whatever value is stored; UserInfo's constructor later rejects a value
  // that is not a map.
  r.id_token = get("id_token");
  r.activation_date = util::parse_iso_datetime(text("activation_date")).local;
  r.refresh_token = text("refresh_token");
  r.hash = text("hash");
  return r;
}

UserRecord serialize_save(const UserInfo& user) {
  // A UserInfo always holds a refresh token, so this dereference never meets an empty optional.
  return UserRecord{user.id_token(), user.activation_date(), *user.refresh_token(), user.sha256()};
}

UserInfo serialize_load(const UserRecord& record, util::LocalDateTime now) {
  UserInfo user(record.id_token, "", record.refresh_token, record.activation_date);
  // The digest is checked before renewal, so a tampered record reports corruption even when it has
  // also expired.
  if (user.sha256() != record.hash) throw CorruptUserHashError();
  if (user.need_renewal(now)) throw RenewalIsNeededError();
  return user;
}

util::LocalDateTime BaseUser::library_load_time() { return LOAD_TIME; }

}  // namespace revoziz::user_platform
