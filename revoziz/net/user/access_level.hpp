// Access levels of the desktop applications and the identity provider's role names that grant
// them, for this program and for its sibling settings application.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "revoziz/util/const_map.hpp"

namespace revoziz::net::user {

// Members convert to and compare with their integers.
struct AccessLevel {
  enum Value : int {
    GUEST = 0,
    BASIC = 10,
    SILVER = 20,
    GOLD = 30,
    PLATINUM = 40,
    DEVELOPER = 100,
    DISABLE = 101,
  };
};

inline constexpr std::array<int, 7> ACCESS_LEVELS{
    AccessLevel::GUEST, AccessLevel::BASIC,     AccessLevel::SILVER, AccessLevel::GOLD,
    AccessLevel::PLATINUM, AccessLevel::DEVELOPER, AccessLevel::DISABLE};

// DISABLE, and every level outside the table, has no name.
inline constexpr util::ConstMap<int, std::string_view, 6> ACCESS_LEVEL_NAMES{{{
    {AccessLevel::GUEST, "guest"},
    {AccessLevel::BASIC, "basic"},
    {AccessLevel::SILVER, "silver"},
    {AccessLevel::GOLD, "gold"},
    {AccessLevel::PLATINUM, "platinum"},
    {AccessLevel::DEVELOPER, "developer"},
}}};

enum class UserType { NORMAL = 0, GUEST = 1 };

// "UserType.NORMAL" or "UserType.GUEST".
std::string_view to_string(UserType type) noexcept;

// Role names are matched exactly, letter case included.
inline constexpr util::ConstMap<std::string_view, int, 4> generic_role_to_level{{{
    {"App.Generic.Access.Level_1", 10},
    {"App.Generic.Access.Level_2", 20},
    {"App.Generic.Access.Level_3", 30},
    {"App.Generic.Access.Level_4", 40},
}}};

inline constexpr util::ConstMap<std::string_view, int, 13> tn_role_to_level{{{
    {"App.Tn7.Access.Guest", 0},
    {"App.TN.Access.Level_1", 10},
    {"App.TN.Access.Level_2", 20},
    {"App.TN.Access.Level_3", 30},
    {"App.TN.Access.Level_4", 40},
    {"App.Tn7.Access.Platinum", 40},
    {"App.Tn7.Access.Developer", 100},
    {"App.Tn.Access.Developer", 100},
    {"App.TN.Access.Developer", 100},
    {"App.Generic.Access.Level_1", 10},
    {"App.Generic.Access.Level_2", 20},
    {"App.Generic.Access.Level_3", 30},
    {"App.Generic.Access.Level_4", 40},
}}};

// This program's table has no developer role.
inline constexpr util::ConstMap<std::string_view, int, 5> belvik_role_to_level{{{
    {"App.Belvik.Access.Level_1", 10},
    {"App.Generic.Access.Level_1", 10},
    {"App.Generic.Access.Level_2", 20},
    {"App.Generic.Access.Level_3", 30},
    {"App.Generic.Access.Level_4", 40},
}}};

// The highest level that the table grants over the roles; unknown roles and an empty list
// count 0.
int highest_belvik_access_level(std::span<const std::string> roles);
int highest_tn_access_level(std::span<const std::string> roles);

}  // namespace revoziz::net::user
