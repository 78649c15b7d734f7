// The end-to-end flashing fixture: the KPK package, project data and device profile that
// make_flash_run_files.py writes at run time, the local HTTPS peer that serves the project
// data on 127.0.0.1, and the deployment settings the run needs pointed at them (settings-file
// key, trusted certificate, definitions database, guard values). Used by the tests and by
// bench/flash_run, so it leaves GoogleTest out.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "revoziz/devset/container.hpp"
#include "revoziz/gen/nurvbus3c/guard_values.hpp"
#include "revoziz/net/http.hpp"
#include "revoziz/temp_folder.hpp"
#include "revoziz/user_platform/files.hpp"
#include "support/subprocess.hpp"
#include "tools/devsim/simulation.hpp"

namespace revoziz::testing {

// A dummy settings-file key for tests only; deployments configure their own.
inline constexpr std::string_view FLASH_RUN_KEY = "0123456789abcdefghijklmnopqrstuv";

// The caches of downloaded project data below a folder of this process's own, set before the
// first lookup fixes them (they are taken from HOME once).
inline void use_private_home() {
  static const TempFolder home;
  static const bool set = [] { return ::setenv("HOME", home.path().c_str(), 1) == 0; }();
  if (!set) throw std::runtime_error("cannot set HOME");
}

class FlashRunFiles {
 public:
  // `fault`: one of the script's fault names, or empty for the sound device; `scale`
  // multiplies the image sizes (1 to 7).
  explicit FlashRunFiles(const std::string& fault = "", int scale = 1) {
    use_private_home();
    std::string key_hex;
    for (unsigned char c : FLASH_RUN_KEY) {
      static constexpr char HEX[] = "0123456789abcdef";
      key_hex += HEX[c >> 4];
      key_hex += HEX[c & 15];
    }
    const auto made = run_process({"/usr/bin/python3",
                                   REVOZIZ_SOURCE_DIR "/tests/revoziz/flashing/e2e/make_flash_run_files.py",
                                   root().string(), key_hex, "--fault=" + fault,
                                   "--scale=" + std::to_string(scale)});
    if (made.exit_status != 0) throw std::runtime_error("make_flash_run_files.py failed");
    std::ifstream in(root() / "expected.json");
    expected_ = nlohmann::json::parse(in);

    peer_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        "/usr/bin/python3", REVOZIZ_SOURCE_DIR "/tests/revoziz/user_platform/https_peer.py", root().string()});
    std::istringstream ports(peer_->first_line());
    int port = 0;
    ports >> port;
    if (port <= 0) throw std::runtime_error("the project-data peer did not start");
    net::HttpSettings http;
    http.ca_file = (root() / "cert.pem").string();
    http.connect_timeout = std::chrono::seconds(20);
    http.idle_timeout = std::chrono::seconds(20);
    http.total_timeout = std::chrono::seconds(60);
    http_ = std::make_unique<net::ScopedHttpSettings>(http);
    database_ = std::make_unique<user_platform::ScopedDefinitionsDatabase>(
        std::vector<std::string>{"https://127.0.0.1:" + std::to_string(port) + "/ok"});
  }

  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path kpk() const { return root() / "SW0650-50v05.kpk"; }
  devsim::SimulationProfile profile() const {
    return devsim::SimulationProfile::from_file((root() / "flash_run.json").string());
  }
  // What a finished run leaves (see the script).
  const nlohmann::json& expected() const { return expected_; }
  // Requests the peer received, one path a line.
  std::string peer_requests() const {
    std::ifstream in(root() / "requests.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  TempFolder tmp_;
  nlohmann::json expected_;
  std::unique_ptr<BackgroundProcess> peer_;
  std::unique_ptr<net::ScopedHttpSettings> http_;
  std::unique_ptr<user_platform::ScopedDefinitionsDatabase> database_;
  devset::ScopedSettingsFileKey key_{std::string(FLASH_RUN_KEY)};
  gen::nurvbus3c::ScopedGuardValues guards_{[] {
    namespace nb = gen::nurvbus3c;
    nb::GuardValues values;
    values.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_PASSWORD, 0x1111AAAA);
    values.set(nb::GuardConstant::SET_NURVBUS_OP_MODE_SAFE_PASSWORD, 0x2222BBBB);
    values.set(nb::GuardConstant::SET_DEBUG_MODE_PASSWORD, 0x3333CCCC);
    values.set(nb::GuardConstant::ERASE_FLASH_LOG_FS_PASSWORD, 0x4444DDDD);
    return values;
  }()};
};

}  // namespace revoziz::testing
