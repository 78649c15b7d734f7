/*
 * Tests reading release package descriptions, YAML texts, into SoftwarePackage records: a file
 * written by a Python script with PyYAML, the handling of plain scalars, validation messages that
 * name the failing field, semantic version normalisation, and the compatibility list built from
 * the digests. description() builds a YAML text from a default main_sw block with one line swapped
 * in, and failure_of() turns a ValidationError into its message, so each case changes a single
 * field of an otherwise valid text.
 */
#include "revoziz/fw/metadata/package_info.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/subprocess.hpp"

namespace revoziz::fw::metadata {
namespace {

using fw::InterpretiveCompatType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A description in the form producers write, with one "key: value" line of main_sw replaced
// (or added) and one root line added.
std::string description(const std::string& image_line = "", const std::string& root_line = "") {
  // The default main_sw block: every digest field is empty and "cpus" lists one CPU.
  std::vector<std::string> image = {
      "VERSION: 1",      "build_id: SW0650-50", "build_ver: '02'", "settingsdef: ''",
      "memdef: ''",      "flogdef: ''",         "coldef: ''",      "pluginparam: ''",
      "pluginmm: ''",    "cpus: [1]",           "ending: bin",     "slave_cpus: {}",
      "typ: single"};
  if (!image_line.empty()) {
    // The key keeps its colon, so "build_ver:" cannot remove "build_id: ...". For example,
    // "build_ver: 08" gives the key "build_ver:", which drops "build_ver: '02'" before the new
    // line is appended. A line with no colon gives an empty key, which every line starts with, so
    // the whole block would be dropped.
    const std::string key = image_line.substr(0, image_line.find(':') + 1);
    std::erase_if(image, [&](const std::string& l) { return l.starts_with(key); });
    image.push_back(image_line);
  }
  std::string text = "VERSION: 1\nhestpack_id: pack\nsettings: ''\nother_sw: []\n";
  // A root line replaces the default semver line and must bring its own newline.
  text += root_line.empty() ? "semver: '1.0.0'\n" : root_line;
  text += "main_sw:\n";
  // The two-space indent makes each line a key of the main_sw mapping.
  for (const auto& l : image) text += "  " + l + "\n";
  return text;
}

// Returns "(valid)" when parsing succeeds; any error other than ValidationError, such as the
// InvalidFormatError of broken YAML, escapes to the test.
std::string failure_of(const std::string& yaml) {
  try {
    parse_package_info(yaml);
  } catch (const util::record::ValidationError& e) {
    return e.message();
  }
  return "(valid)";
}

TEST(ReleasePackage, ReadsTheDescriptionPyYamlWrote) {
  revoziz::testing::TempFolder tmp;
  const auto path = tmp.path() / "release.hestpack";
  const auto made = revoziz::testing::run_process(
      {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/fw/metadata/make_hestpack.py",
       path.string()});
  // The script writes the file to the given path and echoes the YAML it wrote; the asserts below
  // read that echo.
  ASSERT_EQ(made.exit_status, 0);
  // Unquoted as PyYAML writes them; a YAML 1.2 reader would make them numbers.
  ASSERT_THAT(made.out, HasSubstr("build_ver: 08\n"));
  ASSERT_THAT(made.out, HasSubstr("hestpack_id: 1e5\n"));

  const SoftwarePackage p = read_package_info(path);
  EXPECT_EQ(p.VERSION, 2);
  EXPECT_EQ(p.hestpack_id, "1e5");
  EXPECT_EQ(p.semver.str(), "1.4.0-pre2");
  const CPUReleaseInfo& main = p.main_sw;
  EXPECT_EQ(main.combo().str(), "SW0683-01v08");
  EXPECT_EQ(main.filename(), "SW0683-01v08S.hex");
  EXPECT_EQ(main.family(), id::ProductFamily::YX_TX);
  EXPECT_EQ(main.settingsdef, "0987654321098765432109876543210987654321");
  EXPECT_EQ(main.memdef, "ABCDEF0123456789ABCDEF0123456789ABCDEF01");  // case kept
  EXPECT_EQ(main.typ, ReleaseType::MASTER);
  ASSERT_EQ(main.slave_cpus.size(), 3u);
  // A slave_cpus value takes one of three forms: a single KVID, a Project, or a list of KVIDs.
  EXPECT_EQ(std::get<id::KVID>(*main.slave_cpus.find("2")).str(), "SW0668-01v03");
  EXPECT_EQ(std::get<id::Project>(*main.slave_cpus.find("3")).str(), "SW0668-01");
  EXPECT_EQ(std::get<std::vector<id::KVID>>(*main.slave_cpus.find("4")).size(), 1u);

  ASSERT_EQ(p.other_sw.size(), 3u);
  EXPECT_EQ(p.other_sw[0].filename(), "SW0668-01v03.mot");
  EXPECT_EQ(p.other_sw[0].family(), id::ProductFamily::YX_RX);
  EXPECT_TRUE(p.other_sw[1].is_plugin());

  // Only the first plug-in's digests; empty digests give no entry.
  const auto lists = get_hestpack_compatlist(p);
  std::vector<std::pair<InterpretiveCompatType, std::string>> flat;
  for (const auto& [type, digests] : lists) {
    // Each type holds exactly one digest, so the lists can be flattened into type and digest
    // pairs.
    ASSERT_EQ(digests.size(), 1u);
    flat.emplace_back(type, digests.front());
  }
  // The expected order is configuration, telemetry, asset collection, then the two plug-in
  // digests.
  EXPECT_THAT(flat, ElementsAre(
                        std::pair{InterpretiveCompatType::SHA1_CONFIGURATION, main.settingsdef},
                        std::pair{InterpretiveCompatType::SHA1_TELEMETRY, main.memdef},
                        std::pair{InterpretiveCompatType::SHA1_ASSETCOLLECTION, main.coldef},
                        std::pair{InterpretiveCompatType::SHA1_PLUGINPARAM, std::string(40, 'a')},
                        std::pair{InterpretiveCompatType::SHA1_PLUGINMM, std::string(40, 'b')}));

  EXPECT_THROW(read_package_info(tmp.path() / "missing.hestpack"), builtin::FileNotFoundError);
}

TEST(ReleasePackage, NoPluginMeansNoPluginDigests) {
  // The main image has no product family, and every other digest in the default block is empty, so
  // even a valid pluginparam digest leaves the list with no entries.
  const auto p = parse_package_info(description("pluginparam: " + std::string(40, 'f')));
  EXPECT_EQ(p.main_sw.family(), std::nullopt);  // SW0650-50
  EXPECT_EQ(get_hestpack_compatlist(p).size(), 0u);
}

TEST(ReleasePackage, PlainScalarsOfTextFieldsKeepTheirText) {
  // "08" stays text instead of the number 8, and "1.10" keeps both digits of its minor part,
  // giving "1.10.0" rather than "1.1.0".
  const auto p = parse_package_info(description("build_ver: 08", "semver: 1.10\n"));
  EXPECT_EQ(p.main_sw.build_ver.str(), "08");
  EXPECT_EQ(p.semver.str(), "1.10.0");
  // The map form's numbers are plain scalars too: read from their decimal text.
  const auto map = parse_package_info(description("", "semver: {major: 3, minor: 1, patch: 4, pre: rc.2}\n"));
  EXPECT_EQ(map.semver.str(), "3.1.4-rc.2");
}

TEST(ReleasePackage, ValidationNamesTheFailingFields) {
  struct Case {
    std::string image_line;
    std::string message;
  };
  // Each case breaks one field; messages carry the field path "main_sw.<field>", and where the
  // rest varies only that prefix is checked. A digest of 39 characters, or of 40 with a space
  // inside, is rejected as a SHA-1.
  const Case cases[] = {
      {"settingsdef: " + std::string(39, 'a'), "main_sw.settingsdef: Not a valid SHA-1"},
      {"memdef: 'aaaaaaaaaaaaaaaaaaaa aaaaaaaaaaaaaaaaaaa'", "main_sw.memdef: Not a valid SHA-1"},
      {"build_id: ''", "main_sw.build_id: build_id must not be empty."},
      {"build_id: nonsense", "main_sw.build_id:"},
      {"ending: elf", "main_sw.ending:"},
      {"typ: boot", "main_sw.typ:"},
      {"slave_cpus: [1]", "main_sw.slave_cpus: slave_cpus must be a dictionary."},
      {"slave_cpus: {2: {a: 1}}", "main_sw.slave_cpus: Value for key 2 must be a Combo instance or a string."},
      {"slave_cpus: {2: nonsense}", "main_sw.slave_cpus:"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(failure_of(description(c.image_line)), HasSubstr(c.message)) << c.image_line;
  }
  // A text without main_sw fails validation and names the missing field.
  EXPECT_THAT(failure_of("VERSION: 1\n"), HasSubstr("main_sw: Field required."));
  // Unbalanced YAML fails before validation, so it is checked with EXPECT_THROW rather than
  // failure_of.
  EXPECT_THROW(parse_package_info("a: [\n"), InvalidFormatError);
}

TEST(ReleasePackage, NormalisesSemanticVersionTexts) {
  // A missing patch becomes ".0", a "pre" suffix is joined with a hyphen, and build metadata after
  // "+" is dropped: "1.4pre2" gives "1.4.0-pre2" and "1.4+20.1" gives "1.4.0".
  const std::pair<const char*, const char*> cases[] = {
      {"1.4", "1.4.0"},         {"1.4pre2", "1.4.0-pre2"}, {"1.4.1pre2", "1.4.1-pre2"},
      {"1.4+20.1", "1.4.0"},    {"1.4.1+b7", "1.4.1"},     {"2.0.0-rc1", "2.0.0-rc1"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalise_semver(text).str(), expected);
  // A lone major number is rejected with ValueError.
  EXPECT_THROW(normalise_semver("1"), builtin::ValueError);
}

}  // namespace
}  // namespace revoziz::fw::metadata
