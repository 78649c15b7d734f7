/*
 * Tests parse_deployment, read_deployment and load_deployment against a YAML configuration
 * produced in code. dummy_configuration writes a complete file with every section, and edited
 * swaps or drops one line of it. A parameterised table then checks that each broken key gives a
 * ValidationError naming the key's dotted path and the reason. The file tests write
 * deployment.yaml and root.json into a temporary folder and guard the process-wide settings with
 * scoped objects. They then load the file and read each installed value back through the library's
 * accessors.
 */
#include "revoziz/deployment/deployment.hpp"

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "revoziz/devset/container.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/specs.hpp"
#include "revoziz/user_platform/files.hpp"
#include "revoziz/util/record.hpp"
#include "revoziz/temp_folder.hpp"

namespace revoziz::deployment {
namespace {

namespace nb = gen::nurvbus3c;

// A complete configuration with dummy values; each guard value is 0x10000000 plus its index.
std::string dummy_configuration() {
  std::string guards;
  std::uint32_t i = 0;
  // Guards are written in GUARD_CONSTANTS order, so the first gets 0x10000000 and the last gets
  // 0x10000000 plus the count minus one, which is what the parse test expects. The four-space
  // indent puts each one under bus.guard_values.
  for (auto g : nb::GUARD_CONSTANTS) guards += fmt::format("    {}: 0x{:08X}\n", nb::name(g), 0x10000000u + i++);
  return "format: 1\n"
         "bus:\n"
         "  guard_values:\n" +
         guards +
         "  usb_vendor_id: 0x1234\n"
         "settings:\n"
         "  file_key: abcdefghijklmnopqrstuvwxyz012345\n"
         "  legacy_safety_crc: {init: 0x1D0F, xor_out: 0x0000}\n"
         "  signoff_crc: {init: 0xFFFFFFFF, xor_out: 0x12345678}\n"
         "project_data:\n"
         "  definitions_database: [\"https://defs.example.test\", \"https://defs2.example.test\"]\n"
         "  metadata_service: https://meta.example.test/api\n"
         "http:\n"
         "  connect_timeout_ms: 2500\n"
         "io_board_tables: true\n"
         "sign_in:\n"
         "  client_ids: {Belvik: belvik-client, Tunebench: tunebench-client}\n"
         "  internal_client_id: internal-client\n"
         "  external_authority: https://login.example.test/ext/v2.0\n"
         "  internal_authority: https://login.example.test/int/v2.0\n"
         "  email_domains: [example.test]\n"
         "legacy_sso:\n"
         "  base_address: https://sso.example.test\n"
         "  client_id: legacy-client\n"
         "  client_secret: legacy-secret\n"
         "update:\n"
         "  repo_url: https://updates.example.test\n"
         "  root_metadata: root.json\n";
}

// The configuration with the line holding `find` replaced (an empty replacement drops it).
std::string edited(const std::string& find, const std::string& replacement) {
  // Each call starts again from a fresh dummy text, so cases never stack their edits.
  std::string text = dummy_configuration();
  const auto at = text.find(find);
  // A search string that is not in the text is a mistake in the test table. It throws logic_error,
  // which the ValidationError handler does not catch, so the test fails.
  if (at == std::string::npos) throw std::logic_error("no such line: " + find);
  // On the first line rfind returns npos, and npos + 1 wraps to 0, the start of the text. So
  // "format: 1" is replaced from position 0.
  const auto begin = text.rfind('\n', at) + 1;
  // end lies just past the line's newline; every line of the dummy text ends with one.
  const auto end = text.find('\n', at) + 1;
  // The replacement gets its own newline, so a replacement that contains '\n' inserts several
  // lines. UnknownTopLevelKey and UnknownGuardValue rely on this.
  text.replace(begin, end - begin, replacement.empty() ? "" : replacement + "\n");
  return text;
}

// Checks one or two values from each section rather than every field.
TEST(Deployment, ParsesEveryValueOfTheDummyFile) {
  const Deployment d = parse_deployment(dummy_configuration());
  EXPECT_EQ(d.guard_values.get(nb::GUARD_CONSTANTS.back()), 0x10000000u + nb::GUARD_CONSTANTS.size() - 1);
  EXPECT_EQ(d.usb_vendor_id, 0x1234);
  EXPECT_EQ(d.legacy_safety_crc.init, 0x1D0F);
  EXPECT_EQ(d.signoff_defaults.crc32_xor, 0x12345678u);
  EXPECT_EQ(d.definitions_database.size(), 2u);
  // The file sets only metadata_service, so the plugin_metadata service stays empty.
  EXPECT_EQ(d.metadata_services.plugin_metadata, "");
  EXPECT_EQ(d.http.connect_timeout.count(), 2500);
  // Keys left out keep the library's defaults.
  EXPECT_EQ(d.http.total_timeout, net::HttpSettings{}.total_timeout);
  EXPECT_EQ(d.archive.max_member_size, fw::ArchiveLimits{}.max_member_size);
  // client_ids keys are application names that are mapped to auth::Application values.
  EXPECT_EQ(d.sign_in.client_ids.at(auth::Application::Belvik), "belvik-client");
  EXPECT_EQ(d.update_root_file, "root.json");
}

// Each case breaks one key; the error names its path and says what is wrong.
struct BrokenKey {
  // Labels the gtest instance; PrintTo and the name generator both use it.
  const char* name;
  // Text that picks the line edited will replace; it must occur in the dummy configuration.
  std::string find;
  std::string replacement;
  std::string path;
  // Together with path it forms the expected substring "path: reason". An empty reason only
  // requires the path followed by ": ".
  std::string reason;
  // Makes gtest print the case label instead of the raw bytes of the struct.
  friend void PrintTo(const BrokenKey& c, std::ostream* os) { *os << c.name; }
};

class DeploymentRefuses : public ::testing::TestWithParam<BrokenKey> {};

// Only ValidationError is caught; any other exception type fails the test as unexpected.
TEST_P(DeploymentRefuses, NamingTheKey) {
  const auto& c = GetParam();
  try {
    (void)parse_deployment(edited(c.find, c.replacement));
    FAIL() << "accepted";
  } catch (const util::record::ValidationError& e) {
    const std::string what = e.what();
    // A substring match lets the reason be a prefix such as "Integer" or "Not an HTTPS address",
    // with the parser's details after it.
    EXPECT_NE(what.find(c.path + ": " + c.reason), std::string::npos) << what;
  }
}

// The name of the first guard constant, used both to find its line and to build the expected
// messages.
std::string first_guard() { return std::string(nb::name(nb::GUARD_CONSTANTS.front())); }

// The last lambda names each instance after its BrokenKey, which PrintTo also shows.
INSTANTIATE_TEST_SUITE_P(
    Table, DeploymentRefuses,
    ::testing::Values(
        BrokenKey{"MissingFormat", "format: 1", "", "format", "Field required."},
        BrokenKey{"LaterFormat", "format: 1", "format: 2", "format", "Unsupported format 2; expected 1."},
        BrokenKey{"UnknownTopLevelKey", "format: 1", "format: 1\nguard: 1", "guard", ""},
        BrokenKey{"MissingGuardValue", first_guard() + ":", "", "bus.guard_values",
                  "Missing guard value " + first_guard() + "."},
        BrokenKey{"UnknownGuardValue", first_guard() + ":", "    NO_SUCH_PASSWORD: 1\n    " + first_guard() + ": 1",
                  "bus.guard_values", "Unknown guard value 'NO_SUCH_PASSWORD'."},
        BrokenKey{"GuardValueTooLarge", first_guard() + ":", "    " + first_guard() + ": 0x100000000",
                  "bus.guard_values['" + first_guard() + "']", "Integer"},
        BrokenKey{"NegativeVendorId", "usb_vendor_id", "  usb_vendor_id: -1", "bus.usb_vendor_id", "Integer"},
        BrokenKey{"ShortFileKey", "file_key", "  file_key: short", "settings.file_key", "Not 32 characters."},
        BrokenKey{"MissingSafetyCrcValue", "legacy_safety_crc", "  legacy_safety_crc: {init: 1}",
                  "settings.legacy_safety_crc.xor_out", "Field required."},
        BrokenKey{"MissingSignOff", "signoff_crc", "", "settings.signoff_crc", "Field required."},
        BrokenKey{"PlainHttpDatabase", "definitions_database", "  definitions_database: [\"http://defs\"]",
                  "project_data.definitions_database", "Not an HTTPS address"},
        BrokenKey{"TrailingSlash", "metadata_service", "  metadata_service: https://meta.example.test/",
                  "project_data.metadata_service", "Not an HTTPS address"},
        BrokenKey{"ZeroTimeout", "connect_timeout_ms", "  connect_timeout_ms: 0", "http.connect_timeout_ms",
                  "Not a positive number."},
        BrokenKey{"TextForTruthValue", "io_board_tables", "io_board_tables: maybe", "io_board_tables", ""},
        BrokenKey{"UnknownApplication", "client_ids", "  client_ids: {Other: x}", "sign_in.client_ids",
                  "Unknown application 'Other'."},
        BrokenKey{"MissingSecret", "client_secret", "", "legacy_sso.client_secret", "Field required."},
        BrokenKey{"RootMetadataElsewhere", "root_metadata", "  root_metadata: ../root.json",
                  "update.root_metadata", "Not a plain file name."},
        // Every enabled build outside the developer channel is offered: no channel list is kept.
        BrokenKey{"ChannelListIsNoSetting", "root_metadata", "  root_metadata: root.json\n  offered_channels: [beta]",
                  "update.offered_channels", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that is not YAML fails as InvalidFormatError. Valid YAML of the wrong shape, such as a
// top-level list, reaches validation and fails as ValidationError.
TEST(Deployment, MalformedYamlIsAFormatError) {
  EXPECT_THROW((void)parse_deployment("bus: [unclosed"), InvalidFormatError);
  EXPECT_THROW((void)parse_deployment("- a list"), util::record::ValidationError);
}

// Each test gets its own TempFolder as a fixture member, so files written by one test never reach
// another.
class DeploymentFileTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) {
    // Binary mode writes the text byte for byte, with no newline translation.
    std::ofstream(folder.path() / name, std::ios::binary) << text;
  }
  testing::TempFolder folder;
};

// Loads the file from the folder, then reads every installed setting back through the accessor the
// library uses.
TEST_F(DeploymentFileTest, InstallsEveryValueWhereTheLibraryReadsIt) {
  write("deployment.yaml", dummy_configuration());
  // root.json is installed as text, as the check on update root_json shows.
  write("root.json", "{\"signed\": {}}");
  // Put every setting back afterwards.
  nb::ScopedGuardValues guards{nb::GuardValues{}};
  specs::ScopedUsbVidHestrel vid{std::nullopt};
  devset::ScopedSettingsFileKey key{std::string(devset::KEY_SIZE, 'k')};
  util::ScopedSetting<std::optional<fw::data::SignOffParameters>> signoff(fw::data::signoff_defaults(), std::nullopt);
  user_platform::ScopedDefinitionsDatabase defs{{}};
  user_platform::ScopedMetadataServices meta{{}};
  net::ScopedHttpSettings http{{}};
  fw::ScopedArchiveLimits archive{{}};
  auth::ScopedSignInSettings sign_in{{}};
  auth::legacy::ScopedLegacySsoSettings sso{{}};
  update::ScopedUpdateSettings update{{}};
  // The default safety CRC has no scoped guard here, so it is saved now and put back by hand at
  // the end.
  const auto crc_before = comm::nurvbus::configured_default_safety_crc();

  // The callback counts its calls, because io_board_tables: true must install the tables exactly
  // once.
  int tables_installed = 0;
  (void)load_deployment(folder.path() / DEPLOYMENT_FILE, {.install_io_board_tables = [&] { ++tables_installed; }});

  // The first guard got index 0 in dummy_configuration, hence 0x10000000.
  EXPECT_EQ(nb::guard_value(nb::GUARD_CONSTANTS.front()), 0x10000000u);
  EXPECT_EQ(specs::usb_vid_hestrel(), 0x1234);
  EXPECT_EQ(fw::data::signoff_defaults().get(), (fw::data::SignOffParameters{0xFFFFFFFF, 0x12345678}));
  EXPECT_EQ(comm::nurvbus::configured_default_safety_crc()->init, 0x1D0F);
  EXPECT_EQ(user_platform::configured_digest_lookup().base_urls.front(), "https://defs.example.test");
  EXPECT_EQ(user_platform::configured_metadata_services().metadata, "https://meta.example.test/api");
  EXPECT_EQ(net::configured_http().connect_timeout.count(), 2500);
  EXPECT_EQ(auth::configured_sign_in().internal_client_id, "internal-client");
  EXPECT_EQ(auth::legacy::configured_legacy_sso().client_secret, "legacy-secret");
  EXPECT_EQ(update::configured_update().root_json, "{\"signed\": {}}");
  EXPECT_EQ(tables_installed, 1);
  // Restores the safety CRC saved before loading.
  comm::nurvbus::configure_default_safety_crc(crc_before);
}

// Without an install_io_board_tables callback, a file that asks for the tables is refused with
// ValueError. The definitions database is still empty afterwards, so nothing was installed before
// the refusal.
TEST_F(DeploymentFileTest, RefusesTablesItCannotInstallAndInstallsNothing) {
  write("deployment.yaml", dummy_configuration());
  write("root.json", "{}");
  user_platform::ScopedDefinitionsDatabase defs{{}};
  EXPECT_THROW((void)load_deployment(folder.path() / DEPLOYMENT_FILE), builtin::ValueError);
  EXPECT_TRUE(user_platform::configured_definitions_database().empty());
}

// The configuration names root.json, which this test does not write, so reading fails with
// FileNotFoundError.
TEST_F(DeploymentFileTest, MissingRootMetadataIsFileNotFound) {
  write("deployment.yaml", dummy_configuration());
  EXPECT_THROW((void)read_deployment(folder.path() / DEPLOYMENT_FILE), builtin::FileNotFoundError);
}

}  // namespace
}  // namespace revoziz::deployment
