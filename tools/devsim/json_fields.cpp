/*
 * Turns profile JSON into checked values, reporting every problem as std::invalid_argument naming
 * the dotted field path. Object holds a pointer to a JSON object, so that document must outlive
 * it; its accessors return the fallback or none for an absent key and refuse a present value of
 * the wrong kind. Nested objects extend the path through where(key).
 */
#include "tools/devsim/json_fields.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devsim::json_fields {

void bad(const std::string& where, const std::string& what) {
  throw std::invalid_argument("profile field '" + where + "' " + what);
}

namespace {

// Decimal, or hexadecimal after "0x"; no octal, so that "010" is ten.
std::optional<std::int64_t> parse_integer(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // A JSON integer above INT64_MAX is refused rather than wrapped.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return value.get<std::int64_t>();
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  // The sign is removed before the "0x" test, so "-0x10" is −16; a second minus, as in "--5" or
  // "-0x-5", is refused, since from_chars would accept it.
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  // "0x" alone stays decimal and fails on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text[0] == '-') return std::nullopt;
  std::int64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
  // Trailing characters are refused: "12a" is not a number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -parsed : parsed;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

nlohmann::json parse(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("profile is not JSON: ") + e.what());
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("cannot read profile " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int64_t integer(const nlohmann::json& value, const std::string& where, std::int64_t min,
                     std::int64_t max) {
  const auto parsed = parse_integer(value);
  if (!parsed) bad(where, "is not a number");
  if (*parsed < min || *parsed > max) {
    bad(where, "must lie between " + std::to_string(min) + " and " + std::to_string(max));
  }
  return *parsed;
}

revoziz::Bytes bytes(const nlohmann::json& value, const std::string& where) {
  if (!value.is_string()) bad(where, "is not a hexadecimal text");
  revoziz::Bytes out;
  int high = -1;
  // Spaces may fall only between pairs: "01 a2" gives 01 A2, while "0 1" is refused.
  for (char c : value.get<std::string>()) {
    if (c == ' ') {
      if (high >= 0) bad(where, "splits a byte");
      continue;
    }
    const int digit = hex_digit(c);
    if (digit < 0) bad(where, "is not a hexadecimal text");
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) bad(where, "has an odd number of hexadecimal digits");
  return out;
}

Object::Object(const nlohmann::json& value, std::string where)
    : value_(&value), where_(std::move(where)) {
  // An empty path marks the document's top level and changes the message.
  if (!value.is_object()) {
    throw std::invalid_argument(where_.empty() ? "profile is not a JSON object"
                                               : "profile field '" + where_ + "' is not an object");
  }
}

std::string Object::where(const std::string& key) const {
  // "mcus[1]" with key "version2" gives "mcus[1].version2".
  return where_.empty() ? key : where_ + "." + key;
}

void Object::only(const Keys& known) const {
  for (const auto& [key, value] : value_->items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      throw std::invalid_argument("profile has an unknown field '" + where(key) + "'");
    }
  }
}

const nlohmann::json* Object::find(const char* key) const {
  auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

std::int64_t Object::integer(const char* key, std::int64_t fallback, std::int64_t min,
                             std::int64_t max) const {
  // The fallback is returned as given, without the range check.
  return optional_integer(key, min, max).value_or(fallback);
}

std::optional<std::int64_t> Object::optional_integer(const char* key, std::int64_t min,
                                                     std::int64_t max) const {
  const auto* value = find(key);
  if (!value) return std::nullopt;
  return json_fields::integer(*value, where(key), min, max);
}

bool Object::boolean(const char* key, bool fallback) const {
  const auto* value = find(key);
  if (!value) return fallback;
  if (!value->is_boolean()) bad(where(key), "is not a boolean");
  return value->get<bool>();
}

std::optional<std::string> Object::text(const char* key) const {
  const auto* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) bad(where(key), "is not a text");
  return value->get<std::string>();
}

std::optional<revoziz::Bytes> Object::bytes(const char* key) const {
  const auto* value = find(key);
  if (!value) return std::nullopt;
  return json_fields::bytes(*value, where(key));
}

const nlohmann::json* Object::array(const char* key) const {
  const auto* value = find(key);
  // Returns nullptr for an absent key.
  if (value && !value->is_array()) bad(where(key), "is not an array");
  return value;
}

std::optional<Object> Object::object(const char* key) const {
  const auto* value = find(key);
  if (!value) return std::nullopt;
  return Object(*value, where(key));
}

}  // namespace devsim::json_fields
