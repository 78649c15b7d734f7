// Project-data configurations written by Python's msgpack, and the expectations of Python's
// standard library for them, made once per test program in a temporary folder.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "revoziz/temp_folder.hpp"
#include "revoziz/util/doc/read.hpp"
#include "support/subprocess.hpp"

namespace revoziz::testing {

class ProjectDataFixtures {
 public:
  static const ProjectDataFixtures& get() {
    static const ProjectDataFixtures fixtures;
    return fixtures;
  }

  // The map under project_configuration of the named configuration.
  util::doc::Value config(std::string_view name) const {
    return util::doc::from_msgpack(read(std::string(name) + ".msgpack"));
  }
  Bytes bytes(std::string_view name) const { return read(std::string(name) + ".msgpack"); }
  // The expectations, by fixture name and key.
  const util::doc::Value& expect() const { return expect_; }
  const util::doc::Value& ids(std::string_view name) const { return *expect_.as_map().find(name); }
  std::string id(std::string_view name, std::string_view key) const {
    return ids(name).as_map().find(key)->as_text();
  }

 private:
  ProjectDataFixtures() {
    const auto result = run_process({"/usr/bin/python3",
                                     REVOZIZ_SOURCE_DIR "/tests/revoziz/fw/data/make_projectdata.py",
                                     folder_.path().string()});
    if (result.exit_status != 0) throw std::runtime_error("make_projectdata.py failed");
    const Bytes json = read("expect.json");
    expect_ = util::doc::from_json(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  }

  Bytes read(const std::string& file) const {
    std::ifstream in(folder_.path() / file, std::ios::binary);
    if (!in) throw std::runtime_error("no fixture " + file);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempFolder folder_;
  util::doc::Value expect_;
};

}  // namespace revoziz::testing
