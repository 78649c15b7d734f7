#include "revoziz/update/tuf/canonical_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "revoziz/update/tuf/error.hpp"

namespace revoziz::update::tuf {
namespace {

ByteView bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(CanonicalJson, WritesTheSignedForm) {
  struct Case {
    const char* json;
    const char* canonical;
  };
  const Case cases[] = {
      {R"({ "b": 1, "a": [true, false, null] })", R"({"a":[true,false,null],"b":1})"},
      // Only the quote and the back slash are escaped; control characters go out as they are.
      {R"({"t": "q\"b\\n\n\u0001/é"})", "{\"t\":\"q\\\"b\\\\n\n\x01/\xC3\xA9\"}"},
      {R"([-5, 0, 18446744073709551615])", "[-5,0,18446744073709551615]"},
      // U+FF61 sorts after U+1F600 by code point but before it by UTF-16 unit (0xD83D).
      {R"({"\uff61": 1, "\ud83d\ude00": 2, "z": 3})", "{\"z\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_json(nlohmann::json::parse(c.json)), c.canonical) << c.json;
  }
}

TEST(CanonicalJson, RefusesWhatHasNoCanonicalForm) {
  EXPECT_THROW(canonical_json(nlohmann::json::parse("[1.5]")), TufError);
  // Beyond 64 bits nlohmann keeps a float.
  EXPECT_THROW(canonical_json(nlohmann::json::parse("[18446744073709551616]")), TufError);
}

TEST(CanonicalJson, StrictParseRefusesDuplicatesDepthAndGarbage) {
  EXPECT_NO_THROW(parse_strict_json(bytes(R"({"a": {"a": 1}, "b": [{"a": 2}, {"a": 3}]})"), "x"));
  EXPECT_THROW(parse_strict_json(bytes(R"({"a": 1, "a": 2})"), "x"), TufError);
  EXPECT_THROW(parse_strict_json(bytes(std::string(40, '[') + std::string(40, ']')), "x"), TufError);
  EXPECT_THROW(parse_strict_json(bytes("{\"a\": "), "x"), TufError);
  EXPECT_THROW(parse_strict_json(bytes("\"\xFF\""), "x"), TufError);
}

}  // namespace
}  // namespace revoziz::update::tuf
