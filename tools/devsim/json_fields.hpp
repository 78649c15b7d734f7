// Reading the fields of a JSON profile, with errors that name the field (for instance
// "mcus[1].version2.major_id") so that a person can mend a hand-written profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "revoziz/util/bytes.hpp"
#include "tools/devsim/profile.hpp"

namespace devsim::json_fields {

using Keys = std::vector<std::string_view>;

// The document of a profile text, and the text of a profile file.
nlohmann::json parse(const std::string& text);
std::string read_file(const std::string& path);

// Throws std::invalid_argument "profile field 'WHERE' WHAT".
[[noreturn]] void bad(const std::string& where, const std::string& what);
// An integer written as a JSON integer or as a text ("0x1200", "42"), within [min, max].
std::int64_t integer(const nlohmann::json& value, const std::string& where, std::int64_t min,
                     std::int64_t max);
// Bytes written as hexadecimal text, pairs optionally apart ("01 A2 ff" or "01a2ff").
revoziz::Bytes bytes(const nlohmann::json& value, const std::string& where);

// One JSON object of a profile. Every error is std::invalid_argument.
class Object {
 public:
  Object(const nlohmann::json& value, std::string where);

  const std::string& where() const { return where_; }
  std::string where(const std::string& key) const;
  // Refuses keys outside `known`, so that a misspelt key is not silently ignored.
  void only(const Keys& known) const;
  const nlohmann::json* find(const char* key) const;

  std::int64_t integer(const char* key, std::int64_t fallback, std::int64_t min,
                       std::int64_t max) const;
  std::optional<std::int64_t> optional_integer(const char* key, std::int64_t min,
                                               std::int64_t max) const;
  bool boolean(const char* key, bool fallback) const;
  std::optional<std::string> text(const char* key) const;
  std::optional<revoziz::Bytes> bytes(const char* key) const;
  // The array at `key`, or none; refuses any other kind of value.
  const nlohmann::json* array(const char* key) const;
  std::optional<Object> object(const char* key) const;

 private:
  const nlohmann::json* value_;
  std::string where_;
};

// The bus part of a profile document and the keys it reads, at the top and in each MCU.
extern const Keys BUS_KEYS;
extern const Keys BUS_MCU_KEYS;
Profile read_bus_profile(const Object& doc);

}  // namespace devsim::json_fields
