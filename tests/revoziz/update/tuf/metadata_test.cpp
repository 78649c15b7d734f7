// Documents signed here with OpenSSL's own Ed25519 keys, for the checks that a repository
// producer would never make on purpose: the same key under two ids, malformed fields.
#include "revoziz/update/tuf/metadata.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "revoziz/update/tuf/canonical_json.hpp"
#include "revoziz/update/tuf/error.hpp"
#include "revoziz/update/tuf/test_key.hpp"

namespace revoziz::update::tuf {
namespace {

using Json = nlohmann::json;
using testing::TestKey;

// Every role gets root_role's key ids and threshold, so one signer set suffices for all four
// roles; the other fields are fixed valid values.
Json root_signed(const Json& keys, const Json& root_role) {
  Json roles = {{"root", root_role}};
  for (const char* r : {"timestamp", "snapshot", "targets"}) roles[r] = root_role;
  return {{"_type", "root"}, {"spec_version", "1.0.0"}, {"version", 1}, {"expires", "2100-01-01T00:00:00Z"},
          {"consistent_snapshot", false}, {"keys", keys}, {"roles", roles}};
}

// Each signature is made over canonical_json of the signed part and pushed under the id given,
// which lets a test put a key's signature under an id naming another key.
Root signed_root(const Json& signed_part, const std::vector<std::pair<std::string, const TestKey*>>& signers) {
  Json doc = {{"signed", signed_part}, {"signatures", Json::array()}};
  const std::string canonical = canonical_json(signed_part);
  for (const auto& [id, key] : signers) doc["signatures"].push_back({{"keyid", id}, {"sig", key->sign(canonical)}});
  const std::string text = doc.dump();
  return parse_root(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "root.json");
}

TEST(TufMetadata, OneKeyUnderTwoIdsCountsOnce) {
  const TestKey a, b;
  // Ids are labels: "id-a" is no hash of the key, and still names it.
  const Json keys = {{"id-a", a.json()}, {"id-a2", a.json()}, {"id-b", b.json()}};
  const Json twice = root_signed(keys, {{"keyids", {"id-a", "id-a2"}}, {"threshold", 2}});
  // Threshold 2 with both signatures from key a under two ids: one key counts once, so the
  // threshold fails.
  const Root r1 = signed_root(twice, {{"id-a", &a}, {"id-a2", &a}});
  EXPECT_FALSE(meets_threshold(r1, ROLE_ROOT, r1.envelope));
  const Json distinct = root_signed(keys, {{"keyids", {"id-a", "id-b"}}, {"threshold", 2}});
  const Root r2 = signed_root(distinct, {{"id-a", &a}, {"id-b", &b}});
  EXPECT_TRUE(meets_threshold(r2, ROLE_ROOT, r2.envelope));
  // A signature under an id the role does not list, or by the wrong key, does not count.
  const Root r3 = signed_root(distinct, {{"id-a", &a}, {"id-b", &a}, {"id-a2", &a}});
  EXPECT_FALSE(meets_threshold(r3, ROLE_ROOT, r3.envelope));
}

TEST(TufMetadata, OtherKeyTypesCountForNothing) {
  const TestKey a;
  Json rsa = {{"keytype", "rsa"}, {"scheme", "rsassa-pss-sha256"}, {"keyval", {{"public", "PEM"}}}};
  const Json s = root_signed({{"a", a.json()}, {"r", rsa}}, {{"keyids", {"a", "r"}}, {"threshold", 1}});
  // Key a's Ed25519 signature placed under the rsa entry's id gets no credit, even with threshold
  // 1.
  const Root under_rsa_id = signed_root(s, {{"r", &a}});
  EXPECT_FALSE(meets_threshold(under_rsa_id, ROLE_ROOT, under_rsa_id.envelope));
  const Root under_own_id = signed_root(s, {{"a", &a}});
  EXPECT_TRUE(meets_threshold(under_own_id, ROLE_ROOT, under_own_id.envelope));
}

TEST(TufMetadata, RefusesMalformedFields) {
  const TestKey a;
  const Json good = root_signed({{"a", a.json()}}, {{"keyids", {"a"}}, {"threshold", 1}});
  EXPECT_NO_THROW(signed_root(good, {{"a", &a}}));
  struct Case {
    const char* why;
    Json::json_pointer at;
    Json value;
  };
  // Each case overwrites one field through a JSON pointer on a fresh copy of the valid root, so
  // every failure has exactly one cause.
  const Case cases[] = {
      {"wrong type", Json::json_pointer("/_type"), "targets"},
      {"spec 2", Json::json_pointer("/spec_version"), "2.0.0"},
      {"version 0", Json::json_pointer("/version"), 0},
      {"negative version", Json::json_pointer("/version"), -1},
      {"float version", Json::json_pointer("/version"), 1.5},
      {"expiry with fractions", Json::json_pointer("/expires"), "2100-01-01T00:00:00.000Z"},
      {"expiry in another zone", Json::json_pointer("/expires"), "2100-01-01T00:00:00+01:00"},
      {"threshold 0", Json::json_pointer("/roles/root/threshold"), 0},
      {"key id twice", Json::json_pointer("/roles/root/keyids"), Json::array({"a", "a"})},
      {"short key", Json::json_pointer("/keys/a/keyval/public"), "abcd"},
      {"consistent_snapshot not a boolean", Json::json_pointer("/consistent_snapshot"), 1},
  };
  for (const Case& c : cases) {
    Json bad = good;
    bad[c.at] = c.value;
    EXPECT_THROW(signed_root(bad, {{"a", &a}}), TufError) << c.why;
  }
  // A root with no targets role is refused as well.
  Json no_targets = good;
  no_targets["roles"].erase("targets");
  EXPECT_THROW(signed_root(no_targets, {{"a", &a}}), TufError);
}

TEST(TufMetadata, ReadsExpiryDates) {
  EXPECT_EQ(parse_expiry("1970-01-01T00:00:00Z"), 0);
  // 130 years with 32 leap days is 47482 days, times 86400 seconds gives 4102444800.
  EXPECT_EQ(parse_expiry("2100-01-01T00:00:00Z"), 4102444800);
  // Refused: a date without time, month 13, hour 24, lower-case separator, a five-digit year and a
  // signed year.
  for (const char* bad : {"2100-01-01", "2100-13-01T00:00:00Z", "2100-01-01T24:00:00Z", "2100-01-01t00:00:00Z",
                          "21000-01-01T00:00:00Z", "+100-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_expiry(bad)) << bad;
  }
}

}  // namespace
}  // namespace revoziz::update::tuf
