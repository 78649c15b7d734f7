// The program's own identity: the code that the title shows, the sign-in names as its client
// and the update repository knows it by.
#pragma once

#include <string_view>

#include "revoziz/id/kvid.hpp"

namespace belvik {

inline constexpr std::string_view PROGRAM_NAME = "Belvik";

// SW0650-50d04: project SW0650-50, version 04.
inline const revoziz::id::KVID& program_kvid() {
  static const revoziz::id::KVID kvid = revoziz::id::KVID::from_tuple({650, 50, 4, 0});
  return kvid;
}

}  // namespace belvik
