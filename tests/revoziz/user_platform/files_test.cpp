/*
 * Tests loading project data files and the local side of the digest lookup. load_file reads
 * MessagePack either alone or as the single member of a ZIP, checks the header, and throws a
 * distinct error type for each kind of refusal. load_static turns loaded content into a layout,
 * optionally padded by a given or default Padder. get_file_from_digest searches the local folders
 * in a fixed order and stops before going online. ProjectDataFolders supplies the prepared fixture
 * files and a fresh set of data roots for each test.
 */
#include "revoziz/user_platform/files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/data/codec.hpp"
#include "revoziz/fw/package.hpp"
#include "revoziz/user_platform/projectdata_files.hpp"
#include "support/log_capture.hpp"

namespace revoziz::user_platform {
namespace {

using namespace user_platform::testing;
using pd::meta::DomainID;

TEST(ProjectDataFile, LoadsAndRefusesFiles) {
  ProjectDataFolders f;
  // The bare MessagePack and the zipped one must give the same header.
  for (const char* name : {"good.msgpack", "good.zip"}) {
    const auto content = load_file(f.made(name));
    EXPECT_EQ(content.VERSION, 3);
    EXPECT_EQ(content.SHA1, DIGEST);
    EXPECT_EQ(content.domain, DomainID::fwparam);
  }
  const std::string bad = "Bad embedded software project data file: ";
  struct Case {
    std::string file;
    std::string message;
    // kind selects which error class the thrown Error must also be.
    enum { format, version, invalid_file, not_found } kind;
  };
  const Case cases[] = {
      {"missing.msgpack", "Firmware project data file not found.", Case::not_found},
      {"two_members.zip", bad + "ZIP archive contains more than one MessagePack file.", Case::format},
      {"no_member.zip", bad + "ZIP archive contains no MessagePack file.", Case::format},
      {"junk_member.zip", bad + "Not valid zipped MessagePack.", Case::format},
      {"not_msgpack.msgpack", bad + "Not valid MessagePack.", Case::format},
      {"trailing.msgpack", bad + "Not valid MessagePack.", Case::format},
      {"no_version.msgpack", bad + "No version in header.", Case::format},
      {"array_root.msgpack", bad + "No version in header.", Case::format},
      {"v2.msgpack", "Unsupported embedded software project data schema version: 2.", Case::version},
      {"no_sha1.msgpack", bad + "No compatibility ID in header.", Case::format},
      {"no_domain.msgpack", bad + "No domain ID in header.", Case::format},
      {"bad_domain.msgpack", bad + "Unknown domain ID.", Case::format},
      {"bad_pass1.msgpack", "Firmware project data does not conform to pass-1 schema.",
       Case::invalid_file},
      {"no_config.msgpack", "Firmware project data does not conform to pass-1 schema.",
       Case::invalid_file},
  };
  revoziz::testing::LogCapture log("revoziz.user_platform.files");
  // Every case must throw, with a message that matches exactly.
  for (const auto& c : cases) {
    try {
      load_file(f.made(c.file));
      ADD_FAILURE() << c.file;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.file;
      switch (c.kind) {
        case Case::not_found:
          EXPECT_NE(dynamic_cast<const builtin::FileNotFoundError*>(&e), nullptr) << c.file;
          break;
        case Case::version:
          EXPECT_NE(dynamic_cast<const InvalidFormatVersionError*>(&e), nullptr) << c.file;
          break;
        case Case::invalid_file:
          EXPECT_NE(dynamic_cast<const InvalidFileError*>(&e), nullptr) << c.file;
          break;
        // A format error must not also be an InvalidFileError, keeping the two kinds distinct.
        case Case::format:
          EXPECT_NE(dynamic_cast<const InvalidFormatError*>(&e), nullptr) << c.file;
          EXPECT_EQ(dynamic_cast<const InvalidFileError*>(&e), nullptr) << c.file;
          break;
      }
    }
  }
  // The unknown domain value is logged at ERROR with the file's full path.
  EXPECT_EQ(log.count(util::logging::ERROR,
                      "Bad domain specified in embedded software project data file " +
                          f.made("bad_domain.msgpack").string() + ": 'fwnothing'."),
            1u);
  EXPECT_EQ(log.count(util::logging::WARNING, "Not a MessagePack file: a.msgpack in junk_member.zip."),
            1u);
  // get_file_schema_version still reads the version of a file that load_file refuses.
  EXPECT_EQ(get_file_schema_version(f.made("v2.msgpack")), 2);
}

TEST(ProjectDataFile, MakesStaticWithOptionalPadding) {
  ProjectDataFolders f;
  const auto content = load_file(f.made("good.zip"));
  const auto s = load_static(content);
  EXPECT_EQ(s.domain_id, DomainID::fwparam);
  // Without padding the tree is not marked padded.
  EXPECT_FALSE(s.tree.padded);
  int calls = 0;
  // The identity padder counts its calls; load_static calls it exactly once when padding is
  // requested.
  const Padder identity = [&](const fw::data::Pass2Configuration& c) {
    ++calls;
    return c;
  };
  EXPECT_EQ(load_static(content, true, identity).domain_id, DomainID::fwparam);
  EXPECT_EQ(calls, 1);
  // A DataInputError thrown by the padder comes back as InvalidFileError with a fixed message.
  try {
    load_static(content, true, [](const fw::data::Pass2Configuration&) -> fw::data::Pass2Configuration {
      throw DataInputError("cannot pad");
    });
    FAIL();
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), "Bad embedded software project data: Could not be sorted and padded.");
  }
  // Without a padder of its own, the layout pads and encapsulates the settings composites.
  const auto padded = load_static(load_file(f.made("settings.msgpack")), true);
  EXPECT_TRUE(padded.tree.padded);
  const auto key = *util::Uuid::parse("5d1c7a52-3f0e-4b8a-9c61-2e4f8d0b7a13");
  const auto& capsule = *padded.tree.composite_types.find(key);
  EXPECT_EQ(fw::data::encode_interface_composite(padded.tree, key, capsule, nullptr),
            (Bytes{0x07, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x7B}));
  // The capsule's first member has an entry in the index.
  EXPECT_NE(padded.index.find(capsule.members.at_position(0).first), nullptr);
  // Types nested deeper than every walk over them may go are refused as a loaded
  // configuration is.
  EXPECT_THROW(load_static(load_file(f.made("too_deep.msgpack"))), InvalidFileError);
}

TEST(ProjectDataLookup, SearchesFoldersInOrder) {
  ProjectDataFolders f;
  const DataRoots r = f.roots();
  // Never contacted: every case is found locally or refused before going online.
  const DigestLookup lookup{{"https://127.0.0.1:9/ok"}};
  revoziz::testing::LogCapture log("revoziz.user_platform.files");

  // Each placement below adds a copy in a folder searched earlier than the last one, so the result
  // moves to the newest copy: projectdata unreleased, then the cache's temporary folder, then the
  // cache folder itself.
  const auto pd = f.place("good.zip", r.projectdata / "settingsdefs" / "unreleased", DIGEST + ".zip");
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), pd);
  const auto tmp = f.place("good.zip", r.hestrel_cache / "settingsdefs_tmp", DIGEST + ".zip");
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), tmp);
  const auto zip = f.place("good.zip", r.hestrel_cache / "settingsdefs", DIGEST + ".zip");
  // In the same folder, the .msgpack file wins over the .zip.
  const auto msgpack = f.place("upper.msgpack", r.hestrel_cache / "settingsdefs", DIGEST + ".msgpack");
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), msgpack);
  // Other data under the digest's name is passed over, not used.
  f.place("other_digest.zip", r.working, DIGEST + ".msgpack");
  f.place("junk_member.zip", r.kv_cache / "settingsdefs", DIGEST + ".zip");
  // A working-folder file holding another digest and a kv_cache archive with a junk member are
  // both skipped, so the cache's msgpack still wins.
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), msgpack);
  const auto work = f.place("good.zip", r.working, DIGEST + ".zip");
  // The working folder is searched first, so a good archive there wins.
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, DIGEST, lookup, r), work);
  EXPECT_EQ(log.count(util::logging::INFO, "Found " + work.string() + "."), 1u);
  // working/DIGEST.zip was missing at each of the four earlier lookups, and each miss logged one
  // DEBUG line.
  EXPECT_EQ(log.count(util::logging::DEBUG, "No file at " + (r.working / (DIGEST + ".zip")).string() + "."), 4u);
  // Either case of the digest names the same data.
  std::string upper = DIGEST;
  // An upper-cased copy of the digest finds the file placed under the upper-case name.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  f.place("good.zip", r.working, upper + ".zip");
  EXPECT_EQ(get_file_from_digest(DomainID::fwparam, upper, lookup, r), r.working / (upper + ".zip"));

  // A domain without a section: the working folder only, and never online.
  EXPECT_THROW(get_file_from_digest(DomainID::fwpnpd, std::string(40, 'e'), lookup, r),
               builtin::FileNotFoundError);
  // fwpnpd has no section folder, so only the working folder is searched and the lookup never goes
  // online.
  EXPECT_EQ(log.count(util::logging::INFO, "Data not found locally. Checking online."), 0u);

  // Digests must be exactly 40 hex characters: a path, 39 or 41 characters, and a non-hex letter
  // all raise ValueError.
  for (const std::string& bad : {std::string("../../etc/passwd"), std::string(39, 'a'),
                                std::string(41, 'a'), std::string(39, 'a') + "g"}) {
    EXPECT_THROW(get_file_from_digest(DomainID::fwparam, bad, lookup, r), builtin::ValueError) << bad;
  }
}

// The default lookup names no database: the user is told so, not that the data is unpublished.
TEST(ProjectDataLookup, WithoutAnAddressSaysSoAndAsksNothing) {
  ProjectDataFolders f;
  revoziz::testing::LogCapture log("revoziz.user_platform.files");
  // The default DigestLookup has no base addresses.
  try {
    (void)get_file_from_digest(DomainID::fwparam, DIGEST, DigestLookup{}, f.roots());
    ADD_FAILURE() << "found";
  } catch (const builtin::FileNotFoundError& e) {
    EXPECT_EQ(e.message(), "Data about embedded software with digest " + DIGEST +
                               " was not found locally, and no address to look for it online is "
                               "configured.");
  }
  EXPECT_EQ(log.count(util::logging::INFO, "Data not found locally. Checking online."), 0u);
}

// A whole-file read of project data stops at the archive size cap.
TEST(ProjectDataFile, ReadsWithinTheSizeCap) {
  ProjectDataFolders f;
  const auto file = f.made("settings.msgpack");
  {
    // Capping member size one byte below the file's size makes the read fail; the cap ends with
    // the scope, and the same file then loads.
    fw::ScopedArchiveLimits limits({.max_member_size = fs::file_size(file) - 1});
    EXPECT_THROW(load_file(file), InvalidFileError);
  }
  EXPECT_NO_THROW(load_file(file));
}

}  // namespace
}  // namespace revoziz::user_platform
