/*
 * Tests UUID parsing against shared fixture expectations, the equality rules of device keys, the
 * parsing of typed pointer strings, the naming rules for C and base names, and the shift of bit
 * field positions. ProjectDataFixtures supplies the UUID forms and the keyword list, so those
 * expected values come from fixture data and not from the test. rule_message turns a naming rule's
 * ValueError into its text, with an empty string meaning the name was accepted.
 */
#include "revoziz/pd/device/v3/base.hpp"

#include <set>
#include <unordered_set>

#include <gtest/gtest.h>

#include "revoziz/fw/data/projectdata_fixture.hpp"

namespace revoziz::pd::device::v3 {
namespace {

namespace doc = util::doc;
using testing::ProjectDataFixtures;

// Returns the ValueError message, or an empty string when the rule accepts the name. Any other
// exception type passes straight through and fails the test.
std::string rule_message(void (*rule)(const std::string&), const std::string& name) {
  try {
    rule(name);
  } catch (const builtin::ValueError& e) {
    return e.message();
  }
  return "";
}

TEST(Uuid, ReadsEveryStandardFormAndTellsVersion4AsPythonDoes) {
  for (const auto& c : ProjectDataFixtures::get().expect().as_map().find("uuids")->as_array()) {
    const auto& m = c.as_map();
    const std::string canonical = m.find("canonical")->as_text();
    // A null version in the fixture counts as not version 4.
    const bool v4 = !m.find("version")->is_null() && m.find("version")->as_int64() == 4;
    for (const auto& form : m.find("forms")->as_array()) {
      // parse_standard returns an empty optional for a form it cannot read, which is why
      // ASSERT_TRUE comes before the dereference.
      const auto u = util::Uuid::parse_standard(form.as_text());
      ASSERT_TRUE(u) << form;
      EXPECT_EQ(u->str(), canonical);
      EXPECT_EQ(u->is_version4(), v4) << canonical;
    }
    // uuid4_from_doc accepts only version 4 UUIDs and throws ValueError for any other version.
    if (v4) {
      EXPECT_EQ(uuid4_from_doc(doc::Value(canonical)).str(), canonical);
    } else {
      EXPECT_THROW(uuid4_from_doc(doc::Value(canonical)), builtin::ValueError) << canonical;
    }
  }
  // The refused inputs are an empty string, 31 hex digits without dashes, an unclosed brace, a
  // dash moved by one place, and a "urn:" prefix without "uuid:".
  for (const char* bad : {"", "5f0b6c1e2d3a4b4c8d9e0a1b2c3d4e5", "{5f0b6c1e-2d3a-4b4c-8d9e-0a1b2c3d4e5f",
                          "5f0b6c1e-2d3a-4b4c-8d9e0-a1b2c3d4e5f", "urn:5f0b6c1e-2d3a-4b4c-8d9e-0a1b2c3d4e5f"}) {
    EXPECT_FALSE(util::Uuid::parse_standard(bad)) << bad;
  }
  // A document value that is not text gives TypeError, not ValueError.
  EXPECT_THROW(uuid_from_doc(doc::Value(5)), builtin::TypeError);
}

TEST(Key, SafeChecksumKeyStandsForItsUuidOtherInternalKeysOnlyForThemselves) {
  // All SafeChecksumKeys equal one another and equal a Key of UUID_CRC_SAFE, with the same hash. A
  // PaddingKey or TypeNumberKey equals only itself and its copies.
  const Key safe = Key::make<SafeChecksumKey>();
  const Key other_safe = Key::make<SafeChecksumKey>();
  const Key pad = Key::make<PaddingKey>();
  const Key pad2 = Key::make<PaddingKey>();
  EXPECT_EQ(safe, other_safe);
  EXPECT_EQ(safe, Key(UUID_CRC_SAFE));
  EXPECT_EQ(Key(UUID_CRC_SAFE), safe);
  EXPECT_EQ(safe.hash(), Key(UUID_CRC_SAFE).hash());
  EXPECT_EQ(safe.str(), "'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa'");
  EXPECT_NE(pad, pad2);
  EXPECT_EQ(pad, pad);
  const Key pad_copy = pad;
  EXPECT_EQ(pad_copy, pad);
  EXPECT_NE(pad, Key(UUID_CRC_SAFE));
  EXPECT_NE(Key::make<TypeNumberKey>(), Key::make<TypeNumberKey>());
  // A path read back from a stored list still finds the safe-checksum member.
  std::unordered_set<Key> keys{safe, pad};
  // Because the hashes match, the set finds the safe key from a Key built from the UUID. pad2 is
  // not found, although it was made the same way as pad.
  EXPECT_TRUE(keys.contains(Key(UUID_CRC_SAFE)));
  EXPECT_FALSE(keys.contains(pad2));
  EXPECT_TRUE(UUID_CRC_SAFE.is_version4());
}

TEST(Pointer, ParsesItsFormAndRefusesEachWayOfMissingIt) {
  const std::string id = "1b4e28ba-2fa1-4d2b-883f-0016d3cca427";
  // parse_text takes the text without a leading star, while str() puts the star back.
  const Pointer p = Pointer::parse_text(PointerKind::enumeration, "enum[" + id + "]");
  EXPECT_EQ(p.kind(), PointerKind::enumeration);
  EXPECT_EQ(p.uuid().str(), id);
  EXPECT_EQ(p.str(), "*enum[" + id + "]");
  EXPECT_EQ(p, Pointer::parse_text(PointerKind::enumeration, "enum[" + id + "]"));
  EXPECT_NE(p, Pointer::parse_text(PointerKind::bitfield, "bitfield[" + id + "]"));
  // Uppercase hex is Malformed, not "Not a valid UUID", so the text shape is checked before the
  // UUID. Moving a dash while keeping the length passes the shape check and then fails as a UUID.
  struct Case {
    doc::Value input;
    std::string message;
  } cases[] = {
      {doc::Value(5), "References must be stored as strings in YAML."},
      {doc::Value("enum(" + id + ")"), "Malformed."},
      {doc::Value("Enum[" + id + "]"), "Malformed."},
      {doc::Value("enum[" + id.substr(1) + "]"), "Malformed."},
      {doc::Value("enum[1B4E28BA-2FA1-4D2B-883F-0016D3CCA427]"), "Malformed."},
      {doc::Value("constant[" + id + "]"), "Wrong type of reference."},
      {doc::Value("enum[1b4e28ba2-fa1-4d2b-883f-0016d3cca427]"), "Not a valid UUID."},
  };
  for (const auto& c : cases) {
    try {
      // Catching the Error base lets each case compare its exact message, and a case that parses
      // without throwing adds a failure.
      Pointer::parse(PointerKind::enumeration, c.input);
      ADD_FAILURE() << c.input;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.input;
    }
  }
  // Asking for the meta_composite kind throws std::logic_error, not an Error like bad input does.
  EXPECT_THROW(Pointer::parse(PointerKind::meta_composite, doc::Value("composite[" + id + "]")),
               std::logic_error);
}

TEST(Names, CNamesRefusePythonsReservedWordsAndWhatIsNoIdentifier) {
  std::set<std::string> expected;
  // Each fixture keyword must be refused with the keyword message. Collected together, the
  // keywords must equal reserved_words() exactly, with none missing and none extra.
  for (const auto& w : ProjectDataFixtures::get().expect().as_map().find("kwlist")->as_array()) {
    expected.insert(w.as_text());
    EXPECT_EQ(rule_message(check_name_c, w.as_text()),
              "The name \u201C" + w.as_text() + "\u201D, is a language keyword.");
  }
  std::set<std::string> ours(reserved_words().begin(), reserved_words().end());
  EXPECT_EQ(ours, expected);
  // An empty message means accepted. "int" passes, so only the listed keywords count as keywords.
  // A leading digit, a dash, a non-ASCII letter and whitespace each get their own message, and the
  // character cases name the offending character.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"", ""},
      {"motor_speed2", ""},
      {"int", ""},
      {"_x", ""},
      {"class", "The name \u201Cclass\u201D, is a language keyword."},
      {"2fast", "The name \u201C2fast\u201D is not a C identifier."},
      {"motor-speed", "The name \u201Cmotor-speed\u201D has invalid \u201C-\u201D character in it."},
      {"gr\u00FC\u00DFe", "The name \u201Cgr\u00FC\u00DFe\u201D has invalid \u201C\u00FC\u201D character in it."},
      {"motor speed", "The name \u201Cmotor speed\u201D has whitespace in it."},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_message(check_name_c, c.name), c.message) << c.name;
}

TEST(Names, BaseNamesAreWordsWhoseSnakeCaseIsAnIdentifier) {
  // Brackets, doubled spaces and a leading non-ASCII letter are all allowed. Whitespace at either
  // end is refused, including a no-break space, and so are some names whose snake case fails, such
  // as a leading digit. Only the start of each message is fixed here.
  struct Case {
    const char* name;
    bool ok;
    const char* message_start;
  } cases[] = {
      {"", true, ""},
      {"motor speed", true, ""},
      {"Motor speed (rpm)", true, ""},
      {"motor  speed", true, ""},
      {"_", true, ""},
      {"(rpm) 2", true, ""},
      {"() 2nd", true, ""},
      {"motor 2", true, ""},
      {"\u00FCber speed", true, ""},
      {" motor speed", false, "The name \u201C motor speed\u201D has whitespace around it."},
      {"motor speed\u00A0", false, "The name \u201Cmotor speed\u00A0\u201D has whitespace around it."},
      {"2nd motor", false, "The name \u201C2nd motor\u201D, converted to snake case"},
      {"!!!", false, "The name \u201C!!!\u201D, converted to snake case"},
      {"(2nd) motor", false, "The name \u201C(2nd) motor\u201D, converted to snake case"},
      {"\u00FC2", true, ""},
      {"2\u00FC", false, "The name \u201C2\u00FC\u201D, converted to snake case"},
  };
  for (const auto& c : cases) {
    const std::string m = rule_message(check_name_base, c.name);
    EXPECT_EQ(m.empty(), c.ok) << c.name << ": " << m;
    // Accepted cases have an empty message_start, which every string starts with.
    EXPECT_TRUE(m.starts_with(c.message_start)) << m;
  }
}

TEST(BitField, ShiftTurnsPositionsIntoTheirPowersOfTwo) {
  V3BitField b;
  const Uuid a = *Uuid::parse("11111111-1111-4111-8111-111111111111");
  const Uuid c = *Uuid::parse("22222222-2222-4222-8222-222222222222");
  // The variants hold the bit positions 0 and 63.
  b.variants.insert(a, V3Variant{Number(0), "", "", {}});
  b.variants.insert(c, V3Variant{Number(63), "", "", {}});
  // shift returns a new bit field in which each position p becomes 2 to the power p. So 0 becomes
  // 1 and 63 becomes 9223372036854775808, which needs an unsigned 64-bit value. b keeps its
  // positions.
  const V3BitField s = b.shift();
  EXPECT_EQ(s.variants.find(a)->value, Number(1));
  EXPECT_EQ(s.variants.find(c)->value, Number(9223372036854775808ull));
  EXPECT_EQ(b.variants.find(c)->value, Number(63));
}

}  // namespace
}  // namespace revoziz::pd::device::v3
