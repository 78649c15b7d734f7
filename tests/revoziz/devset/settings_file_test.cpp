/*
 * Tests the version-3 settings file end to end. Bytes go through interpret_raw_data to a document
 * Value, identify_version tells its format, and parse turns it into a SettingsFileContent;
 * simplify, serialize and save go the other way, and load reads a saved file back. Input comes
 * from Python's msgpack and the openssl command rather than from the library itself, so a matching
 * pair of library bugs cannot hide each other. Tests that encrypt or decrypt first set the file
 * key with a ScopedSettingsFileKey, then make a temporary folder for the openssl files.
 */
#include "revoziz/devset/settings_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "revoziz/devset/container.hpp"
#include "revoziz/devset/settings_fixtures.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/util/doc/read.hpp"

namespace revoziz::devset {
namespace {

using pd::device::v3::Key;
using pd::device::v3::UUID_CRC_SAFE;
using util::doc::Value;
using namespace devset::testing;

// The third group of each starts with 4; the version-1 text in the bad list shows that
// path_from_key refuses other versions.
constexpr std::string_view U1 = "1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
constexpr std::string_view U2 = "6fa459ea-ee8a-4ca4-894e-db77e160355e";
// 40 hex characters in mixed case; the check below expects it back unchanged, while the shorter
// "abc" is refused as a digest.
const std::string DIGEST = "0123456789ABCDEF0123456789abcdef01234567";

// Dereferences the parse result without a check, so it must only be given valid UUID text.
Key key(std::string_view text) { return Key(*util::Uuid::parse(text)); }

// A Python literal for python_msgpack; doubled braces are fmt escapes. The three values keys cover
// a three-step path, one step in double quotes with blanks and trailing comma, and the checksum
// step. 'extra' and 'unknown_root' are read without error and are not written back, as the Python
// check in the save test shows.
const std::string DOCUMENT = fmt::format(
    "{{'header': {{'schema_version': 3, 'compat_id': {{'fwparam': '{d}'}}, "
    "'user_account': 'ada@example.org', 'date_saved': '2024-03-05T10:20:30+01:00', "
    "'project': {{'name': 'Line 4', 'customer': 'Acme', "
    "'version_semantic': {{'major': 1, 'minor': 2, 'patch': 3, 'prerelease': 'rc.1'}}}}, "
    "'extra': 1}}, "
    "'values': {{\"('{u1}', 2, '{u2}')\": [1, 2.5], \"( \\\"{u1}\\\" , )\": [7], "
    "\"('{u1}', '{crc}')\": [48879]}}, "
    "'masked': [['{u1}', 0], ['{u2}']], "
    "'notes': {{\"('{u2}',)\": 'keep'}}, 'unknown_root': [1, 2]}}",
    fmt::arg("d", DIGEST), fmt::arg("u1", U1), fmt::arg("u2", U2),
    fmt::arg("crc", UUID_CRC_SAFE.str()));

// The header field 'extra' and 'unknown_root' from DOCUMENT are not looked at here.
void expect_document_content(const SettingsFileContent& c) {
  EXPECT_EQ(c.header.schema_version, 3);
  // ASSERT rather than EXPECT, because the next line dereferences find's result.
  ASSERT_EQ(c.header.compat_id.size(), 1u);
  EXPECT_EQ(*c.header.compat_id.find(pd::meta::DomainID::fwparam), DIGEST);
  EXPECT_EQ(c.header.user_account, "ada@example.org");
  EXPECT_EQ(c.header.date_saved, util::parse_iso_datetime("2024-03-05T10:20:30+01:00"));
  EXPECT_EQ(c.header.project.name, "Line 4");
  // DOCUMENT has no 'device', so an empty text is expected.
  EXPECT_EQ(c.header.project.device, "");
  // The prerelease is joined with a hyphen: 1, 2, 3 and "rc.1" give "1.2.3-rc.1".
  EXPECT_EQ(c.header.project.version_semantic.str(), "1.2.3-rc.1");
  ASSERT_EQ(c.values.size(), 3u);
  // A path mixes Key steps and unsigned index steps; the bare 2 in the key text becomes the index.
  const EmbeddedPath three{key(U1), std::uint64_t{2}, key(U2)};
  ASSERT_TRUE(c.values.contains(three));
  EXPECT_EQ(c.values.at(three), (std::vector<util::Number>{util::Number::from_doc(1),
                                                           util::Number::from_doc(2.5)}));
  // One step with its trailing comma, in double quotes and with blanks.
  EXPECT_TRUE(c.values.contains(EmbeddedPath{key(U1)}));
  // The sign-off checksum's step equals the internal key of that member.
  const EmbeddedPath crc{key(U1), Key::make<pd::device::v3::SafeChecksumKey>()};
  // ASSERT so that at() below cannot throw.
  ASSERT_TRUE(c.values.contains(crc));
  // 48879 is the value written in DOCUMENT's list for that path.
  EXPECT_EQ(c.values.at(crc)[0], util::Number::from_doc(48879));
  // Paths keep the order and length of the lists they were read from.
  EXPECT_EQ(c.masked, (std::vector<EmbeddedPath>{{key(U1), std::uint64_t{0}}, {key(U2)}}));
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_EQ(*c.notes.find(EmbeddedPath{key(U2)}), "keep");
}

// The full read path from an openssl-encrypted Python MessagePack file to checked content.
TEST(SettingsFile, ReadsOpensslEncryptedPythonMessagePack) {
  ScopedSettingsFileKey k{std::string(KEY)};
  revoziz::testing::TempFolder tmp;
  const Bytes file = openssl_encrypted(python_msgpack(DOCUMENT), tmp.path());
  const Value document = interpret_raw_data(file);
  EXPECT_EQ(identify_version(document), 3);
  expect_document_content(parse(document));
}

// identify_version gives 2 for a header with "sha1" and no schema_version, 0 when no header is
// found, and the number itself otherwise; parse refuses all of them.
TEST(SettingsFile, TellsVersionsAndRefusesOthers) {
  struct Case {
    std::string json;
    std::int64_t version;
    std::string message;  // of parse
  };
  // The v2 and v4 messages name the version; the 0 cases use the generic text.
  const Case cases[] = {
      {R"({"header": {"sha1": "ab"}})", 2, "Settings file format (v2) not supported."},
      {R"({"values": {}})", 0, "Not a recognized settings file format."},
      {R"([1, 2])", 0, "Not a recognized settings file format."},
      {R"({"header": {"schema_version": 4}})", 4, "Settings file format (v4) not supported."},
  };
  for (const auto& c : cases) {
    const Value document = util::doc::from_json(c.json);
    EXPECT_EQ(identify_version(document), c.version) << c.json;
    try {
      parse(document);
      ADD_FAILURE() << c.json;
    } catch (const InvalidFormatError& e) {
      EXPECT_EQ(e.message(), c.message);
      // Only the unrecognized (version 0) cases throw the InvalidFileError subclass; known but
      // unsupported versions throw plain InvalidFormatError.
      EXPECT_EQ(dynamic_cast<const InvalidFileError*>(&e) != nullptr, c.version == 0);
    }
  }
}

// Path keys are the text of a Python tuple: quotes may be single or double, blanks are allowed, a
// trailing comma is optional, and "()" is the empty path.
TEST(SettingsFile, PathKeys) {
  const EmbeddedPath one{key(U1)};
  const EmbeddedPath two{key(U1), std::uint64_t{12}};
  struct Good {
    std::string text;
    EmbeddedPath path;
  };
  const Good good[] = {
      {fmt::format("('{}',)", U1), one},
      {fmt::format("(\"{}\")", U1), one},
      {fmt::format("  ( '{}' ,12 , ) ", U1), two},
      {fmt::format("('{}', 12)", U1), two},
      {"()", {}},
  };
  for (const auto& g : good) EXPECT_EQ(path_from_key(Value(g.text)), g.path) << g.text;
  // Written form matches Python's tuple repr: single quotes, ", " between steps and a trailing
  // comma after a lone step.
  EXPECT_EQ(path_to_text(one), fmt::format("('{}',)", U1));
  EXPECT_EQ(path_to_text(two), fmt::format("('{}', 12)", U1));
  EXPECT_EQ(path_to_text(EmbeddedPath{key(U1), Key::make<pd::device::v3::SafeChecksumKey>()}),
            fmt::format("('{}', '{}')", U1, UUID_CRC_SAFE.str()));
  // A key that is no text is taken as the list of steps it is.
  EXPECT_EQ(path_from_key(Value(util::doc::Array{Value(U1), Value(12)})), two);

  // Each of these texts must throw ValueError, while a key of the wrong type throws TypeError
  // instead.
  const std::string bad[] = {
      fmt::format("'{}'", U1),                                   // no list
      fmt::format("('{}', -1)", U1),                             // negative index
      fmt::format("('{}\", 1)", U1),                             // unbalanced quotes
      "('1b4e28ba-2fa1-1d2e-883f-0016d3cca427',)",               // version 1
      "('not a uuid',)",
      fmt::format("('{}', 1x)", U1),
      fmt::format("('{}', 99999999999999999999)", U1),           // beyond 64 bits
      fmt::format("('{}',,)", U1),
  };
  // The << text names the failing case in the test output.
  for (const auto& b : bad) EXPECT_THROW(path_from_key(Value(b)), builtin::ValueError) << b;
  EXPECT_THROW(path_from_key(Value(12)), builtin::TypeError);
}

// Of the internal keys only the sign-off checksum's has a written form; any other one would be
// read back as that checksum.
TEST(SettingsFile, OnlyTheSignOffChecksumKeyIsWritten) {
  namespace v3 = pd::device::v3;
  // Only the header fields that parse requires; everything else keeps its default value.
  SettingsFileContent base;
  base.header.user_account = "ada@example.org";
  base.header.date_saved = util::parse_iso_datetime("2024-03-05T10:20:30+01:00");
  const EmbeddedPath signoff{key(U1), Key::make<v3::SafeChecksumKey>()};
  SettingsFileContent written = base;
  written.masked.push_back(signoff);
  written.values.emplace(signoff, std::vector<util::Number>{util::Number::from_doc(1)});
  written.notes.insert(signoff, "signed");
  // The round trip through simplify and parse must give back an equal value, sign-off step
  // included.
  EXPECT_EQ(parse(simplify(written)), written);
  const Value simple = simplify(written);
  // The second step of the first masked path is written as the UUID_CRC_SAFE text.
  EXPECT_EQ(simple.as_map().find(std::string_view("masked"))->as_array()[0].as_array()[1].as_text(),
            UUID_CRC_SAFE.str());

  const Key others[] = {Key::make<v3::UnsafeChecksumKey>(), Key::make<v3::TypeNumberKey>(),
                        Key::make<v3::PaddingKey>()};
  // Each of the other internal keys is refused in each of the three collections, by both simplify
  // and serialize.
  for (const Key& k : others) {
    SCOPED_TRACE(k.str());
    const EmbeddedPath internal{key(U1), k};
    SettingsFileContent masked = base, values = base, notes = base;
    masked.masked.push_back(internal);
    values.values.emplace(internal, std::vector<util::Number>{util::Number::from_doc(1)});
    notes.notes.insert(internal, "note");
    for (const SettingsFileContent* c : {&masked, &values, &notes}) {
      EXPECT_THROW(simplify(*c), builtin::ValueError);
      EXPECT_THROW(serialize(*c), builtin::ValueError);
    }
  }
}

// Bad field content is reported as ValidationError, not as a format error.
TEST(SettingsFile, FieldFailuresAreValidationErrors) {
  const std::string head =
      "{\"header\": {\"schema_version\": 3, \"user_account\": \"a\", \"date_saved\": "
      "\"2024-03-05\"";
  // The last case leaves out user_account; the one before has an unparsable date_saved.
  const std::string cases[] = {
      head + R"j(, "compat_id": {"fwparam": "abc"}}})j",                 // digest too short
      head + R"j(, "compat_id": {"nodomain": ")j" + DIGEST + R"j("}}})j",  // unknown domain
      head + R"j(}, "values": {"no path": [1]}})j",
      head + R"j(}, "values": {"('1b4e28ba-2fa1-4d2e-883f-0016d3cca427',)": 1}})j",
      head + R"j(}, "masked": ["1b4e28ba-2fa1-4d2e-883f-0016d3cca427"]})j",
      head + R"j(, "project": {"version_semantic": "one"}}})j",
      R"j({"header": {"schema_version": 3, "user_account": "a", "date_saved": "yesterday"}})j",
      R"j({"header": {"schema_version": 3, "date_saved": "2024-03-05"}})j",
  };
  for (const auto& c : cases) {
    EXPECT_THROW(parse(util::doc::from_json(c)), util::record::ValidationError) << c;
  }
  // The smallest valid document.
  const auto content = parse(util::doc::from_json(head + "}}"));
  EXPECT_TRUE(content.values.empty());
  // A document without "project" gives a default Project.
  EXPECT_EQ(content.header.project, Project{});
}

TEST(SettingsFile, SavedFilesReadBackAndDecryptWithOpenssl) {
  ScopedSettingsFileKey k{std::string(KEY)};
  revoziz::testing::TempFolder tmp;
  const SettingsFileContent original =
      parse(interpret_raw_data(openssl_encrypted(python_msgpack(DOCUMENT), tmp.path())));
  const auto path = tmp.path() / "line4.settings";
  // The older file at the path must be replaced, and no .tmp file may be left beside it.
  write_file(path, as_bytes("an older file"));
  save(path, original);
  const Bytes file = read_file(path);
  EXPECT_EQ(parse(interpret_raw_data(file)), original);
  EXPECT_EQ(load(path), original);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "line4.settings.tmp"));

  // Python reads what openssl decrypts: the paths as text, in the written layout.
  write_file(tmp.path() / "out.msgpack", openssl_decrypted(file, tmp.path()));
  // The saved file carries an empty 'build' field, a date as text and path keys as tuple text.
  const auto r = revoziz::testing::run_process(
      {"/usr/bin/python3", "-c",
       "import sys, msgpack\n"
       "d = msgpack.unpackb(open(sys.argv[1], 'rb').read())\n"
       "h = d['header']\n"
       "print(sorted(d), h['compat_id'], h['date_saved'], h['project']['version_semantic'])\n"
       "print(sorted(d['values']), d['masked'], d['notes'])",
       (tmp.path() / "out.msgpack").string()});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            fmt::format("['header', 'masked', 'notes', 'values'] {{'fwparam': '{d}'}} "
                        "2024-03-05T10:20:30+01:00 {{'major': 1, 'minor': 2, 'patch': 3, "
                        "'prerelease': 'rc.1', 'build': ''}}\n"
                        "[\"('{u1}', '{crc}')\", \"('{u1}', 2, '{u2}')\", \"('{u1}',)\"] "
                        "[['{u1}', 0], ['{u2}']] {{\"('{u2}',)\": 'keep'}}\n",
                        fmt::arg("d", DIGEST), fmt::arg("u1", U1), fmt::arg("u2", U2),
                        fmt::arg("crc", UUID_CRC_SAFE.str())));

  // save refuses version 4 with its own message, which is not parse's "(v4)" wording.
  SettingsFileContent v4 = original;
  v4.header.schema_version = 4;
  try {
    save(path, v4);
    FAIL();
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), "Settings file format not supported.");
  }
  // The file is still the one saved before the refused save.
  EXPECT_EQ(load(path), original);
}

}  // namespace
}  // namespace revoziz::devset
