// Compatibility digests in one normal form. Devices report them in upper case while files and
// settings keep whatever case their writer chose; every comparison and every key goes through
// normal_digest so that the two meet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace revoziz::flashing {

inline std::string normal_digest(std::string_view digest) {
  std::string out(digest);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Whether the two lists hold a digest in common, case aside.
inline bool digests_share(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a) {
    const std::string nx = normal_digest(x);
    for (const auto& y : b) {
      if (nx == normal_digest(y)) return true;
    }
  }
  return false;
}

}  // namespace revoziz::flashing
