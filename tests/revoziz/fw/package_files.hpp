// The archives of tests/revoziz/fw/make_packages.py (Python's zipfile and msgpack), made once
// per test suite in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/subprocess.hpp"

namespace revoziz::testing {

class PackageFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder();
    const auto result =
        run_process({"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/fw/make_packages.py",
                     dir_->path().string()});
    ASSERT_EQ(result.exit_status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path at(const std::string& name) { return dir_->path() / name; }

  static inline TempFolder* dir_ = nullptr;
};

// The message of the error of kind E that fn raises.
template <class E, class Fn>
std::string message_of(Fn&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.message();
  }
  return "(no such error)";
}

}  // namespace revoziz::testing
