// Checked access to the entries of a definition map (a document tree from JSON or
// MessagePack), shared by the tree factory's builders: a missing entry is a KeyError, a
// negative count a DataInputError, an entry of the wrong kind a TypeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::datamodel::definition {

inline const util::doc::Value& req(const util::doc::Value& map, std::string_view key) {
  const util::doc::Value* v = map.as_map().find(key);
  if (v == nullptr) throw builtin::KeyError(std::string(key));
  return *v;
}

// None when absent or null.
inline const util::doc::Value* opt(const util::doc::Value& map, std::string_view key) {
  const util::doc::Value* v = map.as_map().find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

inline const util::doc::Value& item(const util::doc::Value& array, std::size_t i) {
  const auto& a = array.as_array();
  if (i >= a.size()) throw builtin::KeyError(fmt::format("entry {} of a list of {}", i, a.size()));
  return a[i];
}

inline std::size_t non_negative(const util::doc::Value& v, std::string_view what) {
  const std::int64_t i = v.as_int64();
  if (i < 0) throw DataInputError(fmt::format("Negative {} in the definition", what));
  return static_cast<std::size_t>(i);
}

// The base64 "defaultData" of a class map; KeyError when it is not valid base64.
inline Bytes decode_default(const util::doc::Value& class_map) {
  const auto decoded = util::from_base64(req(class_map, "defaultData").as_text());
  if (!decoded) throw builtin::KeyError("defaultData is not valid base64");
  return *decoded;
}

}  // namespace revoziz::datamodel::definition
