// What a test that starts the program or its window needs around it: a home of its own (the
// settings store, the caches, the runtime folder), the simulated devices' ports for the scan,
// and a way to let the GUI loop run until something holds.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>

#include "revoziz/comm/port_listing.hpp"
#include "revoziz/temp_folder.hpp"

namespace belvik::testing {

// Lets the GUI loop run until `ready` holds or `seconds` of real time passed (a bound that only
// a hang reaches); whether it holds.
inline bool process_events_until(const std::function<bool()>& ready, double seconds = 240.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// HOME and the XDG folders (settings store, caches, data, runtime) in a fresh folder for one
// scope; the earlier values come back at its end. Make it before the first settings store or
// cache folder is looked up: the toolkit fixes the settings store's folder once per process.
class ScopedHome {
 public:
  ScopedHome() {
    const std::filesystem::path& root = folder_.path();
    for (const char* sub : {"config", "cache", "data", "runtime"}) std::filesystem::create_directories(root / sub);
    ::chmod((root / "runtime").c_str(), 0700);
    set("HOME", root);
    set("XDG_CONFIG_HOME", root / "config");
    set("XDG_CACHE_HOME", root / "cache");
    set("XDG_DATA_HOME", root / "data");
    set("XDG_RUNTIME_DIR", root / "runtime");
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }
  // The settings store's file ("korvant", no application name).
  std::filesystem::path settings_file() const { return folder_.path() / "config" / "korvant.conf"; }

 private:
  void set(const char* name, const std::filesystem::path& value) {
    variables_.push_back(std::make_unique<revoziz::testing::ScopedEnv>(name, value.c_str()));
  }

  revoziz::testing::TempFolder folder_;
  std::vector<std::unique_ptr<revoziz::testing::ScopedEnv>> variables_;
};

// The simulated devices' ports, named in the variable that the platform listing reads, for one
// scope.
class ScopedExtraPorts {
 public:
  explicit ScopedExtraPorts(const std::vector<std::string>& paths)
      : variable_(revoziz::comm::EXTRA_PORTS_VARIABLE, joined(paths).c_str()) {}

 private:
  static std::string joined(const std::vector<std::string>& paths) {
    std::string value;
    for (const auto& path : paths) {
      if (!value.empty()) value += ':';
      value += path;
    }
    return value;
  }
  revoziz::testing::ScopedEnv variable_;
};

}  // namespace belvik::testing
