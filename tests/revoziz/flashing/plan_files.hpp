// Source files for the engine's tests, written at test time by make_plan_files.py (Python's
// zipfile, msgpack and yaml) from a JSON description, so that the planner reads what an
// independent producer wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "revoziz/temp_folder.hpp"
#include "support/subprocess.hpp"

namespace revoziz::testing {

using Json = nlohmann::ordered_json;

// Writes the files of the description (a JSON list, see the script) below `dir`.
inline void write_plan_files(const std::filesystem::path& dir, const Json& description) {
  const auto listing = dir / ".description.json";
  std::ofstream(listing) << description.dump();
  const auto result = run_process(
      {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/flashing/make_plan_files.py",
       dir.string()},
      listing.string());
  std::filesystem::remove(listing);
  ASSERT_EQ(result.exit_status, 0) << description.dump();
}

// A version-1 KPK manifest of file version [0, 0, 0] with this program, dated `date`.
inline Json manifest(Json program, std::string date = "2023-06-01T12:00:00",
                     Json version = Json::array({0, 0, 0})) {
  return Json{{"header", {{"header-version", 1}, {"version", version}, {".creation-date", date}}},
              {"content",
               {{"program", std::move(program)},
                {"sha1", {{"settings", std::string(40, 'a')}}}}}};
}

// One KPK file of the description.
inline Json kpk(std::string name, Json manifest_, Json members = Json::object()) {
  return Json{{"kind", "kpk"}, {"name", std::move(name)}, {"manifest", std::move(manifest_)},
              {"members", std::move(members)}};
}

}  // namespace revoziz::testing
