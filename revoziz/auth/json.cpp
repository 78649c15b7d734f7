/*
 * Bridges the library's document values and JSON text. parse_json_object reads text through
 * util::doc's bounded reader and requires an object. to_json_text converts a value tree to
 * nlohmann-json and dumps it. text_field pulls a text out of a map, and loggable trims a server's
 * text for a log line.
 */
#include "revoziz/auth/json.hpp"

#include <nlohmann/json.hpp>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::auth {

namespace {

nlohmann::json to_nlohmann(const util::doc::Value& v) {
  using Kind = util::doc::Value::Kind;
  // Walks the tree recursively; a large unsigned integer goes out as uint64 so a value above the
  // int64 range keeps its size and sign.
  switch (v.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return v.as_bool();
    case Kind::Integer:
      if (!v.is_large_unsigned()) return v.as_int64();
      return v.as_uint64();
    case Kind::Real:
      return v.as_real();
    case Kind::Text:
      return v.as_text();
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : v.as_array()) out.push_back(to_nlohmann(item));
      return out;
    }
    case Kind::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& e : v.as_map()) {
        if (!e.key.is_text()) throw builtin::TypeError("JSON object keys are texts.");
        out[e.key.as_text()] = to_nlohmann(e.value);
      }
      return out;
    }
    case Kind::Bytes:
      break;
  }
  throw builtin::TypeError("JSON has no bytes.");
}

}  // namespace

util::doc::Value parse_json_object(std::string_view text, std::string_view what) {
  // The depth and node caps bound what a provider's answer can make the reader build; any reader
  // error is replaced by one message naming `what`.
  util::doc::Limits limits;
  limits.max_depth = 32;
  limits.max_nodes = 100'000;
  util::doc::Value v;
  try {
    v = util::doc::from_json(text, limits);
  } catch (const InvalidFormatError&) {
    throw InvalidFormatError(std::string(what) + " is not a JSON object.");
  }
  if (!v.is_map()) throw InvalidFormatError(std::string(what) + " is not a JSON object.");
  return v;
}

std::string to_json_text(const util::doc::Value& value) {
  // Indent -1 gives compact output, false leaves non-ASCII unescaped, and replace substitutes
  // invalid UTF-8 instead of throwing.
  return to_nlohmann(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string text_field(const util::doc::Value& map, std::string_view key) {
  if (!map.is_map()) return {};
  const util::doc::Value* v = map.as_map().find(key);
  return v != nullptr && v->is_text() ? v->as_text() : std::string();
}

std::string loggable(std::string_view text, std::size_t max_chars) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    // Counts bytes and stops only at a byte that starts a character, so a multi-byte character is
    // never cut: with a limit of 3, "abé" keeps all four bytes while "abcé" becomes "abc...".
    if (out.size() >= max_chars && (u & 0xC0) != 0x80) {
      out += "...";
      return out;
    }
    out += c;
  }
  return out;
}

}  // namespace revoziz::auth
