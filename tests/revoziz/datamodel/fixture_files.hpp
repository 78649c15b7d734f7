// Runs one of this folder's fixture scripts with /usr/bin/python3 (it may need Debian's
// python3-* modules) into a fresh folder, and reads the files it wrote there; a path helper
// for the tests that change a definition, and hexadecimal bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "revoziz/temp_folder.hpp"
#include "revoziz/util/bytes.hpp"
#include "revoziz/util/doc/value.hpp"
#include "support/subprocess.hpp"

namespace revoziz::testing {

class FixtureFiles {
 public:
  // Runs `script` FOLDER followed by `args`.
  explicit FixtureFiles(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  REVOZIZ_SOURCE_DIR "/tests/revoziz/datamodel/" + script,
                                  folder_.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (run_process(argv).exit_status != 0) throw std::runtime_error(script + " failed");
  }

  std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }
  std::string text(const std::string& name) const {
    std::ifstream in(folder_.path() / name, std::ios::binary);
    if (!in) throw std::runtime_error(name + " was not written");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  TempFolder folder_;
};

// The entry of a definition at a path of map keys and array positions, for changing it.
inline util::doc::Value& at(util::doc::Value& v, std::initializer_list<util::doc::Value> keys) {
  util::doc::Value* cur = &v;
  for (const auto& k : keys) {
    if (k.is_integer() && cur->is_array()) cur = &cur->as_array()[static_cast<std::size_t>(k.as_int64())];
    else cur = cur->as_map().find(k);
    if (cur == nullptr) throw std::runtime_error("fixture path");
  }
  return *cur;
}

// Bytes from hexadecimal digits, as the fixture scripts write them.
inline Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace revoziz::testing
