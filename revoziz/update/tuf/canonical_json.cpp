/*
 * Turns a parsed JSON value into the exact canonical text that metadata signatures are checked
 * over, and parses incoming metadata text strictly. canonical_json walks the value recursively
 * through write. For each object, write sorts the keys by the UTF-16 form that utf16 produces, and
 * every string goes through write_string. parse_strict_json keeps a stack with one key set per
 * open container while nlohmann's parser reports its events. It reports a repeated key only after
 * the whole text has parsed.
 */
#include "revoziz/update/tuf/canonical_json.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "revoziz/update/tuf/error.hpp"

namespace revoziz::update::tuf {

namespace {

// Keys come from nlohmann's parser, which accepts only valid UTF-8.
std::u16string utf16(const std::string& text) {
  // Each pass decodes one UTF-8 sequence: the lead byte gives the sequence length n and its
  // payload bits, and each continuation byte adds six more bits.
  std::u16string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char c = byte(i);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1Fu, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0Fu, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07u, n = 4;
    } else {
      throw TufError("A metadata key is not UTF-8.");
    }
    // A lead byte that promises more bytes than remain, such as 0xE2 as the last byte, is refused
    // here, before the loop would read past the end.
    if (i + n > text.size()) throw TufError("A metadata key is not UTF-8.");
    for (std::size_t k = 1; k < n; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) throw TufError("A metadata key is not UTF-8.");
      cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // Code points above U+FFFF become a surrogate pair. For U+1F600 the subtraction leaves 0xF600,
    // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

void write_string(const std::string& s, std::string& out) {
  out.push_back('"');
  for (const char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Integers are written from whichever 64-bit type the value holds, so a large unsigned value and a
// negative one are both printed without conversion.
void write(const nlohmann::json& v, std::string& out) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; return;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case nlohmann::json::value_t::string: write_string(v.get_ref<const std::string&>(), out); return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        write(item, out);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      // Each entry pairs the UTF-16 sort key with a pointer to the key string stored inside v; the
      // pointer stays valid because v is not modified during the write.
      std::vector<std::pair<std::u16string, const std::string*>> keys;
      keys.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) keys.emplace_back(utf16(it.key()), &it.key());
      // UTF-16 order differs from byte order above U+FFFF. A key starting with U+1F600 (0xD83D)
      // sorts before one starting with U+E000, although its UTF-8 lead byte 0xF0 is larger than
      // 0xEE.
      std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [units, key] : keys) {
        if (!first) out.push_back(',');
        first = false;
        write_string(*key, out);
        out.push_back(':');
        write(v.at(*key), out);
      }
      out.push_back('}');
      return;
    }
    // Floats, binary values and discarded values all fall through to the throw after the switch,
    // so canonical_json never returns text for a document that holds one.
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: break;
  }
  throw TufError("Metadata holds a value that has no canonical form (a float).");
}

// Limits open objects and arrays counted together; the 33rd nested opening throws.
constexpr std::size_t MAX_DEPTH = 32;

}  // namespace

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  write(value, out);
  return out;
}

nlohmann::json parse_strict_json(ByteView text, std::string_view what) {
  // The stack holds one set per container that is currently open, containing the keys seen so far
  // in it. The same key in two sibling objects is therefore not a duplicate.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  const nlohmann::json::parser_callback_t check = [&](int, nlohmann::json::parse_event_t event,
                                                      nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      // Arrays get an empty set too, so that depth counts both kinds.
      open.emplace_back();
      if (open.size() > MAX_DEPTH) throw TufError(std::string(what) + " is nested too deeply.");
    } else if (event == E::object_end || event == E::array_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == E::key && !open.empty()) {
      // The duplicate is only flagged here. The caller learns of it after parsing finishes, so
      // text that is also malformed reports the parse error instead.
      if (!open.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    // Returning true keeps every parsed value in the result.
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end(), check);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors raised by nlohmann are rewrapped as TufError, prefixed with what.
    throw TufError(std::string(what) + " is not JSON: " + e.what());
  }
  if (duplicate) throw TufError(std::string(what) + " repeats a key.");
  return doc;
}

}  // namespace revoziz::update::tuf
