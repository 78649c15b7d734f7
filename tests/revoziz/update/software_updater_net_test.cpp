// The local repository copy against a repository made by @tufjs/models on a local HTTPS peer.
#include "revoziz/update/software_updater.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "revoziz/update/tuf/error.hpp"
#include "revoziz/net/tuf_repository.hpp"
#include "support/log_capture.hpp"

namespace revoziz::update {
namespace {

namespace fs = std::filesystem;
using revoziz::testing::TufRepository;

const std::string SW = "tools/linux/SW0650-50";
// The first entry has a channel and the second has none, which the listing test reads back as an
// absent channel.
const std::string VERSIONS = R"({"versions": [
  {"version": "05", "date": "2026-02-01", "filename": "belvik-05", "status": "enabled", "channel": "developer"},
  {"version": "04", "date": "2026-01-01", "filename": "belvik-04", "status": "enabled"}]})";

std::string target(const std::string& path, const std::string& text) {
  // nlohmann::json(text).dump() quotes and escapes the text so any content fits into the op's
  // JSON.
  return R"({"op": "target", "path": ")" + path + R"(", "text": )" + nlohmann::json(text).dump() + "}";
}

class SoftwareUpdaterNet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from an initialised repository that holds versions.json and only the build
    // for version 05, published once.
    repo_.ops("[" + std::string(R"({"op": "init"},)") + target(SW + "/versions.json", VERSIONS) + "," +
              target(SW + "/belvik-05", "build 05") + R"(, {"op": "publish"}])");
  }
  fs::path local() const { return repo_.root() / "tufrepo_v1"; }
  std::unique_ptr<SoftwareUpdater> make(const std::string& mode = "repo") const {
    // The mode chooses the base address the peer serves; "redirect" mode is used to check that a
    // redirect is refused.
    return create_software_updater(local(), repo_.base(mode), repo_.seed_root_text());
  }

  TufRepository repo_;
};

TEST_F(SoftwareUpdaterNet, FirstUseSeedsTheCopyAndASecondChangesNothing) {
  auto updater = make();
  // Creating the updater alone lays out the folders and writes the seed root, without a single
  // request.
  for (const char* folder : {"metadata", "metadata/current", "metadata/previous", "targets"}) {
    EXPECT_TRUE(fs::is_directory(local() / folder)) << folder;
  }
  EXPECT_EQ(TufRepository::read(local() / "metadata/current/root.json"), repo_.seed_root_text());
  const std::string before = TufRepository::listing(local());
  updater = make();
  EXPECT_EQ(TufRepository::listing(local()), before);
  EXPECT_TRUE(repo_.requests().empty());
}

TEST_F(SoftwareUpdaterNet, HalfMadeCopyIsSeededAgain) {
  const std::string seed = repo_.seed_root_text();
  // Three broken roots: a missing file, half the seed, and JSON with empty content. Each is
  // replaced by the seed, and an update then works from it.
  const std::string broken[] = {"", seed.substr(0, seed.size() / 2), "{\"signed\": {}, \"signatures\": []}"};
  for (const std::string& text : broken) {
    fs::remove_all(local());
    fs::create_directories(local() / "metadata/current");
    if (!text.empty()) std::ofstream(local() / "metadata/current/root.json") << text;
    auto updater = make();
    EXPECT_EQ(TufRepository::read(local() / "metadata/current/root.json"), seed);
    EXPECT_NO_THROW(updater->update_metadata());
  }
  // A root that moved on along the chain is kept.
  repo_.ops(R"([{"op": "root"}])");
  make()->update_metadata();
  const std::string moved = TufRepository::read(local() / "metadata/current/root.json");
  EXPECT_NE(moved, seed);
  (void)make();
  EXPECT_EQ(TufRepository::read(local() / "metadata/current/root.json"), moved);
}

TEST_F(SoftwareUpdaterNet, ListsVersionsAndDownloadsBuilds) {
  auto updater = make();
  updater->update_metadata();
  // Versions come back in their order in versions.json, each carrying the software path it was
  // listed under.
  const auto versions = updater->list_all_versions(SW);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0], (SoftwareVersion{"05", "2026-02-01", "belvik-05", "developer", "enabled", SW}));
  EXPECT_EQ(versions[1].channel, std::nullopt);
  const fs::path build = updater->get_file(versions[0]);
  // Downloads land under targets, followed by the software path and the file name.
  EXPECT_EQ(build, local() / "targets" / SW / "belvik-05");
  EXPECT_EQ(TufRepository::read(build), "build 05");
  EXPECT_TRUE(updater->matches_build(versions[0], build));

  // A second round with nothing new asks again but changes no file.
  const std::string before = TufRepository::listing(local());
  // A second round with nothing new may request again, but leaves every local file as it was.
  updater->update_metadata();
  (void)updater->get_file(updater->list_all_versions(SW)[0]);
  EXPECT_EQ(TufRepository::listing(local()), before);
}

TEST_F(SoftwareUpdaterNet, EntryWithoutStatusFailsTheListing) {
  // The new versions.json lacks "status" in its only entry, so listing throws KeyError instead of
  // returning a partial list.
  repo_.ops("[" + target(SW + "/versions.json", R"({"versions": [{"version": "04", "date": "d", "filename": "f"}]})") +
            R"(, {"op": "publish"}])");
  auto updater = make();
  updater->update_metadata();
  EXPECT_THROW((void)updater->list_all_versions(SW), builtin::KeyError);
}

TEST_F(SoftwareUpdaterNet, EveryRequestCarriesTheHeaders) {
  auto updater = make();
  updater->set_headers({{"Authorization", "Bearer t0ken"}});
  updater->update_metadata();
  (void)updater->get_file(updater->list_all_versions(SW)[0]);
  const auto lines = repo_.requests();
  // At least six requests, each carrying the header. The request for 2.root.json shows that the
  // update asks for the root after the current one.
  ASSERT_GE(lines.size(), 6u);  // 2.root.json, timestamp, snapshot, targets, versions.json, the build
  for (const auto& line : lines) EXPECT_TRUE(line.ends_with(" Bearer t0ken")) << line;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.find("2.root.json") != std::string::npos; }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.find("belvik-05") != std::string::npos; }));
}

TEST_F(SoftwareUpdaterNet, RedirectIsNotFollowed) {
  // The peer answers with a redirect, which becomes a SoftwareUpdateError with a TufError as its
  // cause and one logged warning. Only the first request was made, and it did not go to the second
  // port.
  auto updater = make("redirect");
  updater->set_headers({{"Authorization", "Bearer t0ken"}});
  revoziz::testing::LogCapture log("revoziz.net.update");
  try {
    updater->update_metadata();
    FAIL() << "a redirect was taken as an answer";
  } catch (const SoftwareUpdateError& e) {
    EXPECT_NE(e.message().find("answered 302"), std::string::npos) << e.message();
    EXPECT_THROW(std::rethrow_exception(e.cause()), tuf::TufError);
  }
  EXPECT_EQ(log.messages(util::logging::WARNING).size(), 1u);
  const auto lines = repo_.requests();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].starts_with(std::to_string(repo_.second_port()) + " "));
}

TEST_F(SoftwareUpdaterNet, NamesThatLeaveTheirFolderAreRefusedBeforeAnyRequest) {
  repo_.ops("[" + target("../outside", "x") + "," + target("/absolute", "x") + R"(, {"op": "publish"}])");
  auto updater = make();
  updater->update_metadata();
  const std::size_t before = repo_.requests().size();
  // Names with a separator, a parent reference, a colon or an embedded NUL are refused before any
  // request is made.
  for (const std::string& name : std::vector<std::string>{"../x", "a/b", "..", "a\\b", "c:x", std::string("a\0b", 3)}) {
    EXPECT_THROW((void)updater->get_file(SoftwareVersion{"06", "d", name, std::nullopt, "enabled", SW}),
                 SoftwareUpdateError)
        << name;
  }
  // Listed in the targets metadata, and still never fetched nor written.
  for (const auto& [sw, name] : std::vector<std::pair<std::string, std::string>>{{"..", "outside"}, {"", "absolute"}}) {
    EXPECT_THROW((void)updater->get_file(SoftwareVersion{"06", "d", name, std::nullopt, "enabled", sw}),
                 SoftwareUpdateError)
        << sw << "/" << name;
  }
  EXPECT_EQ(repo_.requests().size(), before);
  EXPECT_FALSE(fs::exists(local() / "outside"));
  EXPECT_FALSE(fs::exists(local() / "targets" / "outside"));
}

TEST_F(SoftwareUpdaterNet, BuildThatFailsItsCheckLeavesNoFile) {
  // The build served is then changed, so the download no longer passes its check and get_file
  // throws with one warning logged.
  repo_.ops(R"([{"op": "tamper", "path": "tools/linux/SW0650-50/belvik-05", "text": "build 06"}])");
  auto updater = make();
  updater->update_metadata();
  revoziz::testing::LogCapture log("revoziz.net.update");
  EXPECT_THROW((void)updater->get_file(updater->list_all_versions(SW)[0]), SoftwareUpdateError);
  EXPECT_EQ(log.messages(util::logging::WARNING).size(), 1u);
  EXPECT_FALSE(fs::exists(local() / "targets" / SW / "belvik-05"));
  // Only versions.json is left in the software's folder, so a failed download leaves neither the
  // build nor any partial file.
  for (const auto& e : fs::directory_iterator(local() / "targets" / SW)) {
    EXPECT_EQ(e.path().filename(), "versions.json");
  }
}

}  // namespace
}  // namespace revoziz::update
