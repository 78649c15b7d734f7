/*
 * Tests the manifest reader of package archives: finding the single manifest at the archive root,
 * reading its header version, file version, date, program list and hash allowlists, and rewriting
 * file names in a program. The Manifests fixture reads archives that PackageFiles builds once per
 * suite with a Python script, and each test reaches them by name through at(). Section tests build
 * documents in memory as Map and Array values, so they need no archive. Failures are checked by
 * text through message_of, which returns the message of an InvalidFormatError.
 */
#include "revoziz/fw/manifest/manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/fw/package_files.hpp"
#include "support/log_capture.hpp"

namespace revoziz::fw::manifest {
namespace {

namespace fs = std::filesystem;
using fw::InterpretiveCompatType;
using util::doc::Array;
using util::doc::Map;
using util::doc::Value;
using ::testing::ElementsAre;

// get_program returns a reference into its argument: a temporary manifest does not compile.
template <class T>
concept ProgramReadableFrom = requires(T&& contents) { get_program(std::forward<T>(contents)); };
// Checked at compile time: a const lvalue Contents is accepted, but an rvalue Contents or a Map
// makes the requires-expression fail, so no caller can keep a reference into a destroyed value.
static_assert(ProgramReadableFrom<const Contents&>);
static_assert(!ProgramReadableFrom<Contents>);
static_assert(!ProgramReadableFrom<Map>);

// Fixes the caught type to InvalidFormatError: any other exception escapes and fails the test, and
// a call that throws nothing yields "(no such error)".
template <class Fn>
std::string message_of(Fn&& fn) {
  return revoziz::testing::message_of<InvalidFormatError>(fn);
}

// Adds nothing to PackageFiles; its suite-wide archive folder and at() are all these tests use.
class Manifests : public revoziz::testing::PackageFiles {
 protected:
};

TEST_F(Manifests, FindsExactlyOneManifestAtTheRoot) {
  // The name found depends on the archive: current packages hold "kpk.msgpack", older ones
  // "main.n3s".
  EXPECT_EQ(get_filename(at("package.kpk")), "kpk.msgpack");
  EXPECT_EQ(get_filename(at("old.kpk")), "main.n3s");
  // Reading the manifest finds it the same way, with the same messages.
  for (const char* name : {"both.kpk", "twice.kpk"}) {
    EXPECT_EQ(message_of([&] { get_filename(at(name)); }),
              "Multiple manifests in " + at(name).string() + ".");
    EXPECT_EQ(message_of([&] { get_contents(at(name)); }),
              "Multiple manifests in " + at(name).string() + ".");
  }
  // "software/kpk.msgpack" and "x/main.n3s.bak" contain the names but are none.
  EXPECT_EQ(message_of([&] { get_filename(at("inside.kpk")); }),
            "No manifest in " + at("inside.kpk").string() + ".");
  EXPECT_EQ(message_of([&] { get_contents(at("inside.kpk")); }),
            "No manifest in " + at("inside.kpk").string() + ".");
}

TEST_F(Manifests, ReadsCurrentManifests) {
  revoziz::testing::LogCapture log("revoziz.fw.manifest");
  // The capture is created before reading so that the warning logged while the allowlists are
  // parsed is recorded.
  const Contents c = get_contents(at("package.kpk"));
  EXPECT_EQ(get_header_version(c), 1);
  EXPECT_EQ(get_file_version(c), (FileVersion{0, 0, 0}));
  // ".creation-date" wins over "packed".
  EXPECT_EQ(get_date(c)->local, util::make_local_datetime(2021, 6, 2, 8, 30));
  EXPECT_EQ(get_program(c).size(), 1u);

  // The lists keep the order of the manifest, so each one is checked by position rather than by
  // type.
  const CompatLists lists = get_hash_allowlists(c);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists.at_position(0).first, InterpretiveCompatType::SHA1_CONFIGURATION);
  EXPECT_THAT(lists.at_position(0).second, ElementsAre(std::string(40, 'a')));
  EXPECT_EQ(lists.at_position(1).first, InterpretiveCompatType::SHA1_ASSETCOLLECTION);
  // Digest case is kept as written: "D" stays upper case.
  EXPECT_THAT(lists.at_position(1).second,
              ElementsAre(std::string(40, 'c'), std::string(40, 'D')));
  // An unknown key under the hash section is skipped with one warning instead of failing the read.
  EXPECT_THAT(log.messages(util::logging::WARNING),
              ElementsAre("Ignoring unknown SHA1 key \u201cother\u201d."));
}

TEST_F(Manifests, ReadsOlderManifests) {
  const Contents c = get_contents(at("old.kpk"));
  EXPECT_EQ(get_header_version(c), std::nullopt);
  // With no header version, the given default is returned.
  EXPECT_EQ(get_header_version(c, 7), 7);
  EXPECT_EQ(get_file_version(c), (FileVersion{1, 2, 3}));
  // "2019-03-01 10:15 CET": the zone word is dropped.
  const auto date = get_date(c);
  EXPECT_EQ(date->local, util::make_local_datetime(2019, 3, 1, 10, 15));
  EXPECT_EQ(date->utc_offset, std::nullopt);
  // The root "program" is empty: "data" is taken.
  EXPECT_EQ(get_program(c)[0].as_map().find("file")->as_text(), "x.settings");
  // The older manifest has no hash section, so asking for allowlists throws rather than returning
  // an empty list.
  EXPECT_EQ(message_of([&] { get_hash_allowlists(c); }), "No compatibility hashes in manifest.");
}

TEST(ManifestSections, EmptyOrMisshapenSectionsCountAsAbsent) {
  // Every nested section here is empty or of the wrong shape: an empty version array, an empty
  // content program and an empty sha1 map, plus a date under ".created"/"at". The root "version"
  // and "program" are read instead.
  const Value c = Map{{"header", Map{{"version", Array{}}, {".created", Map{{"at", "2020-01-02T03:04:05"}}}}},
                      {"content", Map{{"program", Array{}}, {"sha1", Map{}}}},
                      {"version", Array{{4, 5, 6}}},
                      {"program", Array{{Map{{"__class__", "Flash"}}}}}};
  EXPECT_EQ(get_file_version(c), (FileVersion{4, 5, 6}));
  EXPECT_EQ(get_date(c)->local, util::make_local_datetime(2020, 1, 2, 3, 4, 5));
  EXPECT_EQ(get_program(c).size(), 1u);
  // An empty sha1 map counts as no hashes, giving the same error as a missing section.
  EXPECT_EQ(message_of([&] { get_hash_allowlists(c); }), "No compatibility hashes in manifest.");

  // A header that is a string instead of a map counts as no header, and with no root "program"
  // there is no plan to read.
  const Value bare = Map{{"header", "not a map"}};
  EXPECT_EQ(get_header_version(bare), std::nullopt);
  EXPECT_EQ(get_date(bare), std::nullopt);
  EXPECT_EQ(message_of([&] { get_program(bare); }), "No firmware plan in manifest.");
  const auto fallback = util::DateTime{util::make_local_datetime(2000, 1, 1), std::nullopt};
  // The fallback is returned unchanged when no date is found.
  EXPECT_EQ(get_date(bare, fallback), fallback);
}

TEST_F(Manifests, ManifestKeysMustBeTexts) {
  // The binkeys archive holds a manifest whose map keys are not texts, and reading it throws.
  EXPECT_THROW(get_contents(at("binkeys.kpk")), InvalidFormatError);
}

TEST(ManifestEdits, ReplacesBlobAndSettingsFiles) {
  const Value c = Map{{"program", Array{{
      Map{{"__class__", "FlashAlternatives"},
          {"alternatives", Array{{Map{{"__class__", "FlashBlob"}, {"file", "old.ddb"}}}}}},
      Map{{"__class__", "WriteSettings"}, {"file", "old.settings"}, {"cpu", Array{{1}}}},
      Map{{"__class__", "Flash"}, {"file", "fw.bin"}},
  }}}};
  // Only the FlashBlob file inside "alternatives" and the WriteSettings file are replaced; the
  // Flash item is left alone.
  const Value edited = edit_n3s_data_dict(c, "new.ddb", "new.settings");
  const Array& program = edited.as_map().find("program")->as_array();
  EXPECT_EQ(program[0].as_map().find("alternatives")->as_array()[0].as_map().find("file")->as_text(),
            "new.ddb");
  // The edited WriteSettings item is rebuilt with only its class and file, so its "cpu" entry is
  // gone.
  EXPECT_EQ(program[1], (Value(Map{{"__class__", "WriteSettings"}, {"file", "new.settings"}})));
  EXPECT_EQ(program[2], c.as_map().find("program")->as_array()[2]);
  // With no new names given, the document comes back equal to the input.
  EXPECT_EQ(edit_n3s_data_dict(c, std::nullopt, std::nullopt), c);
}

}  // namespace
}  // namespace revoziz::fw::manifest
