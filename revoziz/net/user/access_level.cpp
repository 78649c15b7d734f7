/*
 * Applies the role tables of the header: each public lookup runs highest over its own table, and
 * to_string names a UserType.
 */
#include "revoziz/net/user/access_level.hpp"

#include <algorithm>

namespace revoziz::net::user {

namespace {

template <std::size_t N>
int highest(const util::ConstMap<std::string_view, int, N>& table,
            std::span<const std::string> roles) {
  // Starting at 0, an empty list or only unknown roles give 0; {"App.Generic.Access.Level_2", "x"}
  // gives 20.
  int level = 0;
  for (const auto& role : roles) {
    if (const int* v = table.find(role)) level = std::max(level, *v);
  }
  return level;
}

}  // namespace

std::string_view to_string(UserType type) noexcept {
  return type == UserType::GUEST ? "UserType.GUEST" : "UserType.NORMAL";
}

int highest_belvik_access_level(std::span<const std::string> roles) {
  return highest(belvik_role_to_level, roles);
}

int highest_tn_access_level(std::span<const std::string> roles) {
  return highest(tn_role_to_level, roles);
}

}  // namespace revoziz::net::user
