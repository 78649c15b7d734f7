/*
 * Finds where the program and its shipped resources lie on disk. The program's own path comes from
 * the operating system. The local folder is the packaged build's unpack folder or the program's
 * folder. Each asset path is checked so it cannot reach outside the resource subfolder, then
 * joined under it.
 */
#include "revoziz/app/assets.hpp"

#include <cstdlib>
#include <string>

#include "revoziz/app/platform.hpp"
#include "revoziz/exceptions.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace revoziz::app {

std::filesystem::path executable_path() {
#if defined(_WIN32)
  // Starts at MAX_PATH and doubles while the name fills the buffer, since a truncated call returns
  // the buffer's full size: 260, 520, up to 16640, then 33280; a call still truncated at 33280
  // throws.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw builtin::OSError("Could not find the program's own path.");
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) throw builtin::OSError("The program's own path is too long.");
    buffer.resize(buffer.size() * 2);
  }
#elif defined(__linux__)
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    throw builtin::OSError("Could not find the program's own path: " + error.message() + ".");
  return path;
#else
  throw UnsupportedOperatingSystem();
#endif
}

std::filesystem::path get_local_directory() {
  if (is_packaged()) {
    // Read once more in one go; the variable may have changed since is_packaged looked.
    const char* unpacked = std::getenv(std::string(ENV_UNPACK_FOLDER).c_str());
    // An unpack folder that was emptied or unset since the check falls back to the program's own
    // folder.
    if (unpacked && *unpacked) return std::filesystem::path(unpacked);
  }
  return executable_path().parent_path();
}

std::filesystem::path get_resource_directory() { return get_local_directory() / DIR_RESOURCE; }

std::filesystem::path get_asset(const std::filesystem::path& subpath) {
  // Joining an absolute path would replace the folder; ".." would leave it.
  auto normal = subpath.lexically_normal();
  // A normalized path such as "a/../../b" becomes "../b" and is refused here, although its first
  // part is not "..".
  if (subpath.has_root_path() || (!normal.empty() && *normal.begin() == ".."))
    throw builtin::ValueError("Asset path must stay inside the resource folder: " +
                              subpath.generic_string());
  return get_resource_directory() / subpath;
}

std::filesystem::path get_changelog_html() {
  // Only the file name is kept, so "resource/changelog.html" becomes
  // <local>/resource/changelog.html rather than naming the resource folder twice.
  return get_asset(std::filesystem::path(FILE_CHANGELOG_HTML).filename());
}

std::filesystem::path get_eula_html() {
  return get_asset(std::filesystem::path(FILE_ELUA_HTML).filename());
}

}  // namespace revoziz::app
