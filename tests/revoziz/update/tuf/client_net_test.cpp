// The repository client against repositories made by @tufjs/models and served over local
// HTTPS; tuf-js judges every fixture too, so a fixture that is wrong rather than hostile shows.
#include "revoziz/update/tuf/client.hpp"

#include <gtest/gtest.h>

#include "revoziz/update/tuf/error.hpp"
#include "revoziz/net/tuf_repository.hpp"

namespace revoziz::update::tuf {
namespace {

namespace fs = std::filesystem;
using revoziz::testing::TufRepository;

// The one target every row fetches; the same relative path is where the client stores it below
// local() / "targets", which the test reads back after each refresh.
const std::string BUILD = "tools/linux/SW0650-50/build.bin";
const std::string INIT = R"({"op": "init"})";
// Publishes "build one", nine bytes, so the tamper rows below can quote "9 bytes" as the signed
// length; callers join these fragments with commas and wrap them in brackets before repo.ops.
const std::string WITH_BUILD = R"({"op": "target", "path": "tools/linux/SW0650-50/build.bin", "text": "build one"}, {"op": "publish"})";

// Refreshes a client over the local copy below `local` and downloads `targets`; the error's
// text, or empty for success.
class Verdicts {
 public:
  // Holds only a reference, so the TufRepository must outlive the Verdicts built on it.
  explicit Verdicts(const TufRepository& repo) : repo_(repo) {}

  // All client state sits in this one folder, and every client made here reuses it, so a later
  // client continues from whatever an earlier refresh left as trusted.
  fs::path local() const { return repo_.root() / "client"; }

  Client make_client(const std::string& mode = "repo", net::HttpHeaders headers = {}) const {
    fs::create_directories(local() / "current");
    // The seed root is copied only when no root.json exists yet; copying it each time would throw
    // away the root versions an earlier refresh advanced to, and trusted_root_version would always
    // read 1.
    if (!fs::exists(local() / "current" / "root.json")) {
      fs::copy_file(repo_.seed_root(), local() / "current" / "root.json");
    }
    ClientSettings s;
    s.metadata_dir = local() / "current";
    s.previous_dir = local() / "previous";
    s.targets_dir = local() / "targets";
    s.lock_file = local() / "lock";
    s.metadata_url = repo_.base(mode) + "/metadata";
    s.targets_url = repo_.base(mode) + "/targets";
    // The headers are captured by value so the callback stays valid after make_client returns and
    // `headers` is gone.
    s.headers = [headers] { return headers; };
    return Client(s);
  }

  // Each call builds a fresh Client over the same local folder, refreshes, then downloads each
  // named target in order; the first TufError ends the run.
  std::string verdict(const std::vector<std::string>& targets = {}) const {
    try {
      Client c = make_client();
      c.refresh();
      for (const auto& t : targets) c.download_target(c.target_info(t));
      return {};
    } catch (const TufError& e) {
      // An empty string means success, so a failure with an empty message is given a placeholder
      // instead.
      return e.message().empty() ? "(no message)" : e.message();
    }
  }

  // A client made without refresh reports the root.json that the last verdict left in local() /
  // "current".
  std::uint64_t trusted_root_version() const { return make_client().root().envelope.version; }

 private:
  const TufRepository& repo_;
};

// One accept/reject case: `second` is applied on top of `first`, and `because` is matched as a
// substring of our client's message.
struct Row {
  const char* name;
  std::string first;   // the repository the client trusts first (accepted by both clients)
  std::string second;  // what the repository turns into
  bool accepted;
  const char* because;  // a part of our client's message
  std::uint64_t root_version = 1;  // trusted afterwards
};

// Deliberately unclosed: each row finishes the tamper op with its own field and brace. The signed
// length and hash are those of "build 1.1" (9 bytes), so "build" gives "has 5 bytes, not 9" and
// "build two", also 9 bytes, fails only on its hash.
const std::string TAMPERED_UPDATE =
    R"({"op": "target", "path": "tools/linux/SW0650-50/build.bin", "text": "build 1.1"}, {"op": "publish"},
       {"op": "tamper", "path": "tools/linux/SW0650-50/build.bin", )";

// Versions traced: INIT publishes version 1 and WITH_BUILD version 2, so the second state's
// publish is 3; that is why SnapshotVersionDiffersFromTimestamp expects "holds version 3, the
// timestamp names 7". The caps rows pad beyond the cap (3145728 over 2097152, 6291456 over
// 5242880).
const Row ROWS[] = {
    {"Valid", INIT + "," + WITH_BUILD, R"({"op": "publish"})", true, ""},
    {"ValidConsistentSnapshots", R"({"op": "init", "consistent": true},)" + WITH_BUILD,
     R"({"op": "target", "path": "tools/linux/SW0650-50/build.bin", "text": "build 1.1"}, {"op": "publish"})", true, ""},
    {"RootSignedByOldAndNewKey", INIT + "," + WITH_BUILD,
     R"({"op": "key", "name": "root2"}, {"op": "role", "role": "root", "keys": ["root2"]}, {"op": "root"})",
     true, "", 2},
    {"RootSignedByNewKeyAlone", INIT + "," + WITH_BUILD,
     R"({"op": "key", "name": "root2"}, {"op": "role", "role": "root", "keys": ["root2"]},
        {"op": "root", "signers": ["root2"]})",
     false, "2.root.json is not signed by a threshold of the trusted root keys"},
    {"ThresholdTwoMet", INIT + "," + WITH_BUILD,
     R"({"op": "key", "name": "targets2"},
        {"op": "role", "role": "targets", "keys": ["targets1", "targets2"], "threshold": 2},
        {"op": "root"}, {"op": "publish"})",
     true, "", 2},
    {"ThresholdTwoWithOneSignature", INIT + "," + WITH_BUILD,
     R"({"op": "key", "name": "targets2"},
        {"op": "role", "role": "targets", "keys": ["targets1", "targets2"], "threshold": 2},
        {"op": "root"}, {"op": "publish", "sign": {"targets": ["targets1"]}})",
     false, "targets.json is not signed by a threshold of the targets keys", 2},
    {"ExpiredTimestamp", INIT + "," + WITH_BUILD,
     R"({"op": "publish", "expires": {"timestamp": "2001-01-01T00:00:00Z"}})", false, "timestamp.json has expired"},
    {"TimestampRollback", INIT + R"(, {"op": "save", "tag": "old"},)" + WITH_BUILD,
     R"({"op": "restore", "tag": "old"})", false, "timestamp.json goes back from version 2 to 1"},
    {"SnapshotRollback", INIT + "," + WITH_BUILD, R"({"op": "publish", "versions": {"snapshot": 1}})", false,
     "names snapshot version 1, older than 2"},
    {"TargetsRollback", INIT + "," + WITH_BUILD, R"({"op": "publish", "versions": {"targets": 1}})", false,
     "snapshot.json takes targets.json back from version 2"},
    {"SnapshotHashDiffersFromTimestamp", INIT + "," + WITH_BUILD, R"({"op": "publish", "snapshot_hash": "wrong"})",
     false, "snapshot.json does not match its sha256 hash"},
    {"SnapshotVersionDiffersFromTimestamp", INIT + "," + WITH_BUILD,
     R"({"op": "publish", "snapshot_version": 7})", false, "snapshot.json holds version 3, the timestamp names 7"},
    {"TargetsSignedByUnknownKey", INIT + "," + WITH_BUILD,
     R"({"op": "key", "name": "stranger"}, {"op": "publish", "sign": {"targets": ["stranger"]}})", false,
     "targets.json is not signed by a threshold of the targets keys"},
    {"FastForwardRecoveredByKeyRotation",
     INIT + R"(, {"op": "target", "path": "tools/linux/SW0650-50/build.bin", "text": "build one"},
                {"op": "publish", "versions": {"timestamp": 100}})",
     R"({"op": "key", "name": "timestamp2"}, {"op": "role", "role": "timestamp", "keys": ["timestamp2"]},
        {"op": "root"}, {"op": "publish", "versions": {"timestamp": 5}})",
     true, "", 2},
    {"BuildLongerThanItsLength", INIT + "," + WITH_BUILD, TAMPERED_UPDATE + R"("append": "and more"})", false,
     "is longer than its 9 bytes"},
    {"BuildShorterThanItsLength", INIT + "," + WITH_BUILD, TAMPERED_UPDATE + R"("text": "build"})", false,
     "has 5 bytes, not 9"},
    {"BuildWithAnotherHash", INIT + "," + WITH_BUILD, TAMPERED_UPDATE + R"("text": "build two"})", false,
     "does not match its sha256 hash"},
    // A signed length above the role's cap does not lift it: the read stops at the cap.
    {"SnapshotLongerThanItsCapUnderAHugeSignedLength", INIT + "," + WITH_BUILD,
     R"({"op": "publish", "pad": {"snapshot": 3145728}, "lengths": {"snapshot": 1000000000000}})", false,
     "sent more than 2097152 bytes"},
    {"TargetsLongerThanItsCapUnderAHugeSignedLength", INIT + "," + WITH_BUILD,
     R"({"op": "publish", "pad": {"targets": 6291456}, "lengths": {"targets": 1000000000000}})", false,
     "sent more than 5242880 bytes"},
};

// Lets gtest name a failing parameter by its row name rather than dumping the struct's bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class AcceptReject : public ::testing::TestWithParam<Row> {};

// The client trusts the first state and fetches the build ("build one"); the repository then
// changes. Both clients must give the row's verdict, and a refused build leaves the trusted
// copy as it was, with no other file beside it.
TEST_P(AcceptReject, AgreesWithTufJs) {
  const Row& row = GetParam();
  TufRepository repo;
  const Verdicts v(repo);
  // The first state must pass both clients and deliver "build one"; otherwise a later rejection
  // would prove nothing about the change.
  repo.ops("[" + row.first + "]");
  ASSERT_EQ(v.verdict({BUILD}), "");
  const auto first = repo.second_opinion({BUILD});
  ASSERT_TRUE(first.ok) << first.error;
  const fs::path build = v.local() / "targets" / BUILD;
  ASSERT_EQ(TufRepository::read(build), "build one");

  // The second ops extend the repository as it stands; they do not start from an empty one.
  repo.ops("[" + row.second + "]");
  const std::string ours = v.verdict({BUILD});
  const auto tufjs = repo.second_opinion({BUILD});
  EXPECT_EQ(tufjs.ok, row.accepted) << "tuf-js: " << tufjs.error;
  if (row.accepted) {
    EXPECT_EQ(ours, "");
  } else {
    EXPECT_NE(ours.find(row.because), std::string::npos) << ours;
  }
  // Checked for rejected rows too: in ThresholdTwoWithOneSignature the rotation to root 2 is kept
  // even though targets.json then fails.
  EXPECT_EQ(v.trusted_root_version(), row.root_version);
  if (!row.accepted) {
    EXPECT_EQ(TufRepository::read(build), "build one");
  }
  // Exactly one regular file beside the build, for accepted and rejected rows alike, means no
  // partial or temporary download was left in the targets folder.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(build.parent_path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

// Test names come from Row::name, so each name must be unique and a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(TufClient, AcceptReject, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// INIT makes root version 1 and the 33 root ops make 34. One refresh follows 32 rotations (1 to
// 33) and still succeeds; the next refresh takes the last step to 34.
TEST(TufClient, FollowsAtMost32RootRotationsARefresh) {
  TufRepository repo;
  const Verdicts v(repo);
  std::string ops = INIT + "," + WITH_BUILD;
  for (int i = 0; i < 33; ++i) ops += R"(, {"op": "root"})";
  repo.ops("[" + ops + "]");
  EXPECT_EQ(v.verdict({BUILD}), "");
  EXPECT_EQ(v.trusted_root_version(), 33u);
  EXPECT_EQ(v.verdict({BUILD}), "");
  EXPECT_EQ(v.trusted_root_version(), 34u);
  EXPECT_TRUE(repo.second_opinion({BUILD}).ok);
}

TEST(TufClient, RefusesUnsafeTargetPathsBeforeAnyRequest) {
  TufRepository repo;
  const Verdicts v(repo);
  repo.ops("[" + INIT + R"(, {"op": "target", "path": "../escape", "text": "x"}, {"op": "target", "path": "/etc/x", "text": "x"},
                            {"op": "publish"}])");
  Client c = v.make_client();
  c.refresh();
  // Request count taken after refresh, so any request made for an unsafe path would raise it.
  const std::size_t before = repo.requests().size();
  for (const std::string path : {"../escape", "/etc/x"}) {
    EXPECT_THROW((void)c.target_info(path), TufError) << path;
    // A made-up TargetFile (length 1, all-zero digest) must be refused on its path alone, before
    // any fetch could reveal the hash mismatch.
    EXPECT_THROW((void)c.download_target(TargetFile{path, 1, {{"sha256", std::string(64, '0')}}}), TufError) << path;
  }
  EXPECT_EQ(repo.requests().size(), before);
  EXPECT_FALSE(fs::exists(v.local() / "escape"));
  for (const char* path : {"a/b", "a", "a.b/c-d_e~f"}) EXPECT_TRUE(is_safe_target_path(path)) << path;
  for (const char* path : {"", "/a", "a//b", "a/", "./a", "a/./b", "a/..", "..", "a\\b", "c:/a", "a:b"}) {
    EXPECT_FALSE(is_safe_target_path(path)) << path;
  }
  // Built with an explicit length, because a plain char pointer would end the string at the NUL
  // and test only "a".
  EXPECT_FALSE(is_safe_target_path(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace revoziz::update::tuf
