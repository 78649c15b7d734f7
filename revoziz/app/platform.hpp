// Which operating system the program runs on, and whether it runs from the packaged build.
#pragma once

#include <stdexcept>
#include <string_view>

namespace revoziz::app {

enum class Os { WINDOWS, LINUX, OTHER };

// "Windows", "Linux" or the name of another system; fixed when the program is built.
std::string_view os_name();
Os current_os();

// Computed once per process.
bool is_windows();
bool is_linux();

// The packaged build unpacks itself into a folder and starts the program with the variables
// APPIMAGE (the package) and APPDIR (the unpack folder) set; asked afresh at each call.
inline constexpr std::string_view ENV_PACKAGE = "APPIMAGE";
inline constexpr std::string_view ENV_UNPACK_FOLDER = "APPDIR";
bool is_packaged();

// A plain runtime error, not one of the library's kinds, for a system other than Windows and
// Linux.
class UnsupportedOperatingSystem : public std::runtime_error {
 public:
  explicit UnsupportedOperatingSystem(const std::string& message = "Unsupported operating system.")
      : std::runtime_error(message) {}
};

}  // namespace revoziz::app
