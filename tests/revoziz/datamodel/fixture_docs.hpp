// Small helpers of the data-model tests over documents that Python wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"

namespace revoziz::datamodel::fixture {

// The value at a path of map keys and array positions; the fixture is wrong when it is missing.
inline util::doc::Value& at(util::doc::Value& v, std::initializer_list<util::doc::Value> keys) {
  util::doc::Value* cur = &v;
  for (const auto& k : keys) {
    if (k.is_integer() && cur->is_array()) cur = &cur->as_array()[static_cast<std::size_t>(k.as_int64())];
    else cur = cur->as_map().find(k);
    if (cur == nullptr) throw std::runtime_error("fixture path");
  }
  return *cur;
}

inline Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace revoziz::datamodel::fixture
