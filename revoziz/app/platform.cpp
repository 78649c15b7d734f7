/*
 * Answers platform questions from build-time macros and environment variables. The system kind is
 * fixed on the first call; the packaged check reads the environment every time.
 */
#include "revoziz/app/platform.hpp"

#include <cstdlib>
#include <string>

namespace revoziz::app {

namespace {

bool env_set(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // A variable set to the empty string counts as unset.
  return value != nullptr && *value != '\0';
}

}  // namespace

std::string_view os_name() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__linux__)
  return "Linux";
#elif defined(__APPLE__)
  return "Darwin";
#else
  return "Unknown";
#endif
}

Os current_os() {
  // Darwin and unknown systems both map to OTHER.
  static const Os os = os_name() == "Windows" ? Os::WINDOWS
                       : os_name() == "Linux" ? Os::LINUX
                                              : Os::OTHER;
  return os;
}

bool is_windows() { return current_os() == Os::WINDOWS; }
bool is_linux() { return current_os() == Os::LINUX; }

bool is_packaged() { return env_set(ENV_PACKAGE) && env_set(ENV_UNPACK_FOLDER); }

}  // namespace revoziz::app
