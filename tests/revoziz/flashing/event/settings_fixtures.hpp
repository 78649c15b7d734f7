// A version-3 settings file of two domains (fwparam, pluginparam) with their project data,
// written by make_settings_files.py (Python's msgpack and zipfile) below one temporary folder,
// and the report and bid of a plan of that file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "revoziz/flashing/bid/evaluation.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/user_platform/files.hpp"
#include "support/subprocess.hpp"

namespace revoziz::testing::settings_events {

namespace fs = std::filesystem;

// As devices report them; the files hold them in lower case.
inline const std::string FW_DIGEST = "5F0C3A9B7D2E4F6081A2B3C4D5E6F708192A3B4C";
inline const std::string PLUGIN_DIGEST = "A1B2C3D4E5F60718293A4B5C6D7E8F9001122334";

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline Bytes digest_bytes(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class SettingsFiles {
 public:
  SettingsFiles() {
    for (const char* sub : {"made", "empty", "kv", "hestrel", "pd"}) fs::create_directories(tmp_.path() / sub);
    const auto r = run_process({"/usr/bin/python3",
                                REVOZIZ_SOURCE_DIR "/tests/revoziz/flashing/event/make_settings_files.py",
                                made().string(), lower(FW_DIGEST), lower(PLUGIN_DIGEST)});
    EXPECT_EQ(r.exit_status, 0);
  }

  // The files; served/<section>/<digest>.zip as the definitions database holds them.
  fs::path made() const { return tmp_.path() / "made"; }
  // Folders to search: the project data in the working folder, or nowhere (`local` false).
  user_platform::DataRoots roots(bool local = true) const {
    return user_platform::DataRoots{local ? made() : tmp_.path() / "empty", tmp_.path() / "kv",
                                    tmp_.path() / "hestrel", std::nullopt, tmp_.path() / "pd"};
  }
  // A plan of the settings file and the bid for MCU 1 that finds it interpretable.
  std::pair<flashing::bid::Report, flashing::bid::Bid> report() const {
    flashing::bid::Report r;
    r.plan = std::make_shared<flashing::plan::FilePlan>(flashing::plan::FilePlan::from_file(made() / "line.settings"));
    flashing::bid::Bid b;
    b.payload_type = flashing::PayloadType::SETTINGS;
    b.mcu_ordinal = 1;
    b.offer_index = 0;
    b.screening_verdict.mcu_in_scope = true;
    b.screening_verdict.interpretability_knowable = true;
    b.screening_verdict.interpretable = true;
    r.bids = {b};
    return {r, b};
  }

 private:
  TempFolder tmp_;
};

}  // namespace revoziz::testing::settings_events
