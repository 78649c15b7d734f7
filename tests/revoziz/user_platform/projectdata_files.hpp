// Project-data files made by Python's zipfile and msgpack, and the folders a lookup searches,
// all below one temporary folder.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "revoziz/temp_folder.hpp"
#include "revoziz/user_platform/files.hpp"
#include "support/subprocess.hpp"

namespace revoziz::user_platform::testing {

namespace fs = std::filesystem;

inline const std::string DIGEST = "00112233445566778899aabbccddeeff0a1b2c3d";

class ProjectDataFolders {
 public:
  ProjectDataFolders() {
    for (const char* sub : {"made", "work", "kv", "hestrel", "v1", "pd", "served"}) {
      fs::create_directories(root() / sub);
    }
    const auto r = revoziz::testing::run_process(
        {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/user_platform/make_projectdata_files.py",
         (root() / "made").string(), DIGEST});
    EXPECT_EQ(r.exit_status, 0);
  }

  fs::path root() const { return tmp_.path(); }
  fs::path made(const std::string& file) const { return root() / "made" / file; }
  DataRoots roots() const {
    return DataRoots{root() / "work", root() / "kv", root() / "hestrel", root() / "v1",
                     root() / "pd"};
  }
  // Copies a made file to folder/name, creating the folder.
  fs::path place(const std::string& made_file, const fs::path& folder,
                 const std::string& name) const {
    fs::create_directories(folder);
    fs::copy_file(made(made_file), folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
  }

 private:
  revoziz::testing::TempFolder tmp_;
};

}  // namespace revoziz::user_platform::testing
