#include "revoziz/fw/package.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/manifest/manifest.hpp"
#include "revoziz/fw/package_files.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/log_capture.hpp"
#include "support/subprocess.hpp"

namespace revoziz::fw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The image that the fixture script stores: 0..255, 64 times.
Bytes image() {
  Bytes b;
  for (int i = 0; i < 64; ++i) {
    for (int v = 0; v < 256; ++v) b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
}

template <class Fn>
std::string message_of(Fn&& fn) {
  return revoziz::testing::message_of<InvalidFileError>(fn);
}

class Packages : public revoziz::testing::PackageFiles {
 protected:
  void SetUp() override { clear_bytestream_memo(); }
};

TEST_F(Packages, ListsNamesInDirectoryOrderAsPythonDoes) {
  const auto expected = nlohmann::json::parse(read_file(at("names.json")));
  for (const std::string name : {"package.kpk", "twice.kpk"}) {
    EXPECT_EQ(get_member_names(at(name)), expected[name].get<std::vector<std::string>>()) << name;
  }
  EXPECT_THAT(get_member_names(at("package.kpk"), "\\.zip$"),
              ElementsAre("software/nested.zip", "software/two.zip", "software/folder.zip",
                          "software/empty.zip", "software/deep.zip"));
  // The same from bytes held in memory.
  const Bytes bytes = read_file(at("package.kpk"));
  EXPECT_EQ(get_member_names(ByteView(bytes)), get_member_names(at("package.kpk")));
}

// Finding the one matching name and reading it from a single opening give the same names and
// the same messages.
TEST_F(Packages, OneMemberNameOrTheGivenMessages) {
  const fs::path p = at("package.kpk");
  const auto name_only = [&](std::string_view pattern, std::string zero, std::string many) {
    return get_one_member_name(p, pattern, std::move(zero), std::move(many));
  };
  const auto read_too = [&](std::string_view pattern, std::string zero, std::string many) {
    return read_one_member(p, pattern, std::move(zero), std::move(many)).name;
  };
  using Find = std::function<std::string(std::string_view, std::string, std::string)>;
  for (const Find& find : {Find(name_only), Find(read_too)}) {
    EXPECT_EQ(find("SW0650", "", ""), "software/SW0650-50v04.bin");
    EXPECT_EQ(message_of([&] { find("nothing", "", ""); }), "No files in " + p.string() + ".");
    EXPECT_EQ(message_of([&] { find("\\.zip$", "", ""); }),
              "Multiple files in " + p.string() + ".");
    EXPECT_EQ(message_of([&] { find("nothing", "none here", "many"); }), "none here");
    EXPECT_EQ(message_of([&] { find("zip", "none", "many here"); }), "many here");
  }
}

// The member is read whole with the checks of open_member: folder, size cap, lying sizes.
TEST_F(Packages, ReadsTheOneMatchingMemberFromOneOpening) {
  const fs::path p = at("package.kpk");
  const NamedMember member = read_one_member(p, "SW0650");
  EXPECT_EQ(member.bytes, image());
  EXPECT_EQ(member.bytes, open_member(p, member.name).read_all());
  // A nested archive is not unwrapped: its own bytes come back.
  EXPECT_EQ(read_one_member(p, "nested\\.zip$").bytes,
            open_member(p, "software/nested.zip").read_all());

  EXPECT_EQ(message_of([&] { read_one_member(p, "\\Asoftware/\\z"); }),
            "The entry software/ of " + p.string() + " is a folder.");
  {
    ScopedArchiveLimits limits({.max_member_size = 1 << 20});
    EXPECT_THAT(message_of([&] { read_one_member(p, "zeros"); }),
                HasSubstr("exceeds the limit of 1048576"));
  }
  EXPECT_EQ(read_one_member(p, "zeros").bytes.size(), 2u << 20);
  for (const char* liar : {"bomb.bin", "short.bin"}) {
    const std::string refused = message_of([&] { open_member(at("liar.kpk"), liar).read_all(); });
    EXPECT_FALSE(refused.empty()) << liar;
    EXPECT_EQ(message_of([&] { read_one_member(at("liar.kpk"), liar); }), refused) << liar;
  }
  EXPECT_THROW(read_one_member(at("missing.kpk"), "x"), builtin::FileNotFoundError);
}

TEST_F(Packages, TellsZipFilesFromOtherPaths) {
  revoziz::testing::LogCapture log("revoziz.fw.package");
  EXPECT_TRUE(is_zipped(at("package.kpk")));
  EXPECT_FALSE(is_zipped(at("missing.kpk")));
  EXPECT_FALSE(is_zipped(dir_->path()));
  EXPECT_FALSE(is_zipped(at("plain.settings")));
  EXPECT_THAT(log.messages(util::logging::DEBUG),
              ElementsAre("No such file: " + at("missing.kpk").string() + ".",
                          "Not a regular file: " + dir_->path().string() + ".",
                          "Not a ZIP file: " + at("plain.settings").string() + "."));
}

TEST_F(Packages, ReadsMembersAndUnwrapsOneNestedArchive) {
  const fs::path p = at("package.kpk");
  EXPECT_EQ(*get_bytestream(p, "software/SW0650-50v04.bin"), image());
  EXPECT_EQ(*get_bytestream(p, std::vector<std::string>{"software", "SW0650-50v04.bin"}), image());

  revoziz::testing::LogCapture log("revoziz.fw.package");
  EXPECT_EQ(*get_bytestream(p, "software/nested.zip"), image());
  EXPECT_EQ(*get_bytestream(p, "software/nested.zip"), image());
  EXPECT_EQ(log.count(util::logging::WARNING,
                      "nested.zip is a ZIP file nested within the ZIP file package.kpk. Support "
                      "for nested ZIP files may be removed in future."),
            1u);

  // Deeper nesting is not unwrapped: the inner archive comes back as it is.
  const auto deep = get_bytestream(p, "software/deep.zip");
  EXPECT_THAT(get_member_names(ByteView(*deep)), ElementsAre("inner.bin"));
}

TEST_F(Packages, NestedArchiveMustHoldExactlyOneFile) {
  const fs::path p = at("package.kpk");
  EXPECT_EQ(message_of([&] { get_bytestream(p, "software/two.zip"); }),
            "Multiple files in nested ZIP file two.zip.");
  EXPECT_EQ(message_of([&] { get_bytestream(p, "software/empty.zip"); }),
            "No files in nested ZIP file empty.zip.");
  // A lone folder entry has no payload; it must not pass as an empty one.
  EXPECT_EQ(message_of([&] { get_bytestream(p, "software/folder.zip"); }),
            "No files in nested ZIP file folder.zip.");
  EXPECT_THROW(get_bytestream(p, "software/missing.bin"), builtin::FileNotFoundError);
  // A member name is matched whole, never as a part of a longer name.
  EXPECT_THROW(get_bytestream(p, "SW0650-50v04.bin"), builtin::FileNotFoundError);
}

// A manifest item with an empty "file" names the folder "software/": no payload, an error.
TEST_F(Packages, FolderMemberIsAnError) {
  const fs::path p = at("package.kpk");
  const std::string folder = "The entry software/ of " + p.string() + " is a folder.";
  EXPECT_EQ(message_of([&] { get_bytestream(p, "software/"); }), folder);
  EXPECT_EQ(message_of([&] { get_bytestream(p, std::vector<std::string>{"software", ""}); }), folder);
  EXPECT_EQ(message_of([&] { open_member(p, "software/"); }), folder);
}

TEST_F(Packages, MemoServesRepeatsButReadsAReplacedFileAgain) {
  revoziz::testing::TempFolder tmp;
  const fs::path p = tmp.path() / "replaced.kpk";
  using util::doc::Map;
  dict_to_msgpack_file(p, "m", Map{{"a", 1}});
  const auto first = get_bytestream(p, "m");
  EXPECT_EQ(get_bytestream(p, "m"), first);  // the same bytes object: served from the memo

  // Same size, new content and modification time.
  const auto mtime = fs::last_write_time(p);
  dict_to_msgpack_file(p, "m", Map{{"a", 2}});
  fs::last_write_time(p, mtime + std::chrono::seconds(2));
  const auto second = get_bytestream(p, "m");
  EXPECT_EQ(second->size(), first->size());
  EXPECT_NE(*second, *first);
}

TEST_F(Packages, SizeCapRefusesBombsAndLyingMembers) {
  {
    ScopedArchiveLimits limits({.max_member_size = 1 << 20});
    EXPECT_THAT(message_of([&] { get_bytestream(at("package.kpk"), "software/zeros.bin"); }),
                HasSubstr("exceeds the limit of 1048576"));
    EXPECT_NO_THROW(read_korvant_file(at("plain.settings")));
  }
  EXPECT_EQ(get_bytestream(at("package.kpk"), "software/zeros.bin")->size(), 2u << 20);
  // The directory says 10 bytes: more data is refused, not read on.
  EXPECT_THROW(get_bytestream(at("liar.kpk"), "bomb.bin"), InvalidFileError);
  EXPECT_THROW(get_bytestream(at("liar.kpk"), "short.bin"), InvalidFileError);
  EXPECT_THROW(open_member(at("liar.kpk"), "bomb.bin").read_all(), InvalidFileError);
}

// An entry whose bytes do not match the directory's CRC-32 is named damaged, whether it inflates
// to more bytes than the directory says or to as many, by every reader.
TEST_F(Packages, EntryFailingItsCrcIsNamedDamaged) {
  struct Case {
    const char* archive;
    const char* member;
    const char* directory_crc;  // of the bytes before the damage
  };
  const Case cases[] = {
      {"damaged.kpk", "longer.bin", "CE721E2A"},
      {"flipped.kpk", "flipped.bin", "23991E58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string start = std::string("The ZIP entry ") + c.member + " is damaged: its CRC-32 is ";
    const std::string end = std::string(", its directory says ") + c.directory_crc + ".";
    clear_bytestream_memo();
    for (const auto& message : {message_of([&] { get_bytestream(at(c.archive), c.member); }),
                                message_of([&] { open_member(at(c.archive), c.member).read_all(); }),
                                message_of([&] { read_korvant_file(at(c.archive)); })}) {
      EXPECT_TRUE(message.starts_with(start) && message.ends_with(end)) << message;
    }
  }
}

TEST_F(Packages, ReadsSingleDeviceFilesZippedOrNot) {
  const Bytes plain = read_file(at("plain.settings"));
  EXPECT_EQ(read_korvant_file(at("plain.settings")), plain);
  EXPECT_EQ(read_korvant_file(at("zipped.settings")), plain);
  EXPECT_EQ(read_korvant_file(at("double.settings")), plain);
  EXPECT_EQ(message_of([&] { read_korvant_file(at("folder_first.settings")); }),
            "The first entry of " + at("folder_first.settings").string() + " is a folder.");
  EXPECT_EQ(message_of([&] { read_korvant_file(at("empty.settings")); }),
            "No files in " + at("empty.settings").string() + ".");
  EXPECT_THROW(read_korvant_file(at("missing.settings")), builtin::FileNotFoundError);

  const auto doc = interpret_korvant_file(at("zipped.settings"));
  ASSERT_TRUE(doc.is_map());
  EXPECT_NE(doc.as_map().find("header"), nullptr);
}

TEST_F(Packages, WritesOneStoredMemberThatPythonReads) {
  revoziz::testing::TempFolder tmp;
  const fs::path p = tmp.path() / "out.kpk";
  std::ofstream(p) << "an older file";
  const util::doc::Value contents = util::doc::Map{{"t", "x"}, {"b", Bytes{1, 2}}};
  dict_to_msgpack_file(p, "kpk.msgpack", contents);
  EXPECT_EQ(manifest::get_contents(p), contents);
  const auto python = revoziz::testing::run_process(
      {"/usr/bin/python3", "-c",
       "import sys, zipfile, msgpack\n"
       "z = zipfile.ZipFile(sys.argv[1]); (i,) = z.infolist()\n"
       "print(i.filename, i.compress_type == zipfile.ZIP_STORED, msgpack.unpackb(z.read(i)))",
       p.string()});
  EXPECT_EQ(python.out, "kpk.msgpack True {'t': 'x', 'b': b'\\x01\\x02'}\n");
}

// A directory that claims 1 GiB - 1 for ten bytes costs memory only for the bytes that arrive:
// in a child process whose allocations are bounded near 256 MiB, every reader ends with the
// archive's error, never with an allocation failure.
TEST_F(Packages, MemoryFollowsTheBytesNotTheClaimedSize) {
  const std::string archive = at("claims.kpk").string();
  const std::vector<std::vector<std::string>> reads = {
      {"member", archive, "claim.bin"},   // a member read whole
      {"member", archive, "nested.zip"},  // the entry of a nested archive
      {"device", archive},                // the first entry of a device file
  };
  for (auto args : reads) {
    args.insert(args.begin(), BOUNDED_READ);
    const auto r = revoziz::testing::run_process(args);
    EXPECT_EQ(r.exit_status, 0) << args[1] << ": " << r.out;
    EXPECT_THAT(r.out, HasSubstr("error: The ZIP entry claim.bin is shorter than its directory says."))
        << args[1];
  }
}

// A file's size is not trusted: what arrives is read, and a failing read is an error.
TEST_F(Packages, DeviceFileIsReadAsItsBytesArrive) {
  const Bytes status = read_korvant_file("/proc/self/status");  // its size says 0
  ASSERT_GE(status.size(), 5u);
  EXPECT_EQ(std::string(status.begin(), status.begin() + 5), "Name:");
  EXPECT_THROW(read_korvant_file("/proc/self/mem"), builtin::OSError);  // reading offset 0 fails
}

// Archives made by the zip command: folder entries of its own, deflated members.
TEST_F(Packages, ReadsArchivesOfTheZipCommand) {
  revoziz::testing::TempFolder tmp;
  fs::create_directories(tmp.path() / "software" / "sub");
  std::ofstream(tmp.path() / "software" / "sub" / "fw.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image().data()), 16384);
  const auto zipped = revoziz::testing::run_process(
      {"env", "-C", tmp.path().string(), "zip", "-q", "-r", "out.kpk", "software"});
  ASSERT_EQ(zipped.exit_status, 0);
  const fs::path p = tmp.path() / "out.kpk";
  EXPECT_THAT(get_member_names(p),
              ElementsAre("software/", "software/sub/", "software/sub/fw.bin"));
  EXPECT_EQ(*get_bytestream(p, "software/sub/fw.bin"), image());
  EXPECT_EQ(message_of([&] { read_korvant_file(p); }),
            "The first entry of " + p.string() + " is a folder.");
}

}  // namespace
}  // namespace revoziz::fw
