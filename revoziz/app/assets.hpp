// Where the program's shipped assets lie. Nothing here checks that a file exists: opening a
// missing asset fails the ordinary way.
#pragma once

#include <filesystem>
#include <string_view>

namespace revoziz::app {

inline constexpr std::string_view DIR_RESOURCE = "resource";
inline constexpr std::string_view FILE_CHANGELOG_HTML = "resource/changelog.html";
inline constexpr std::string_view FILE_ELUA_HTML = "resource/eula.html";
// Build tooling only.
inline constexpr std::string_view DIR_BUILD = "build";
inline constexpr std::string_view DIR_DISTRIBUTION = "dist";
inline constexpr std::string_view FILE_CHANGELOG_MD = "CHANGELOG.md";

// The real path of the running program, with every symbolic link resolved; never taken from
// the first command-line word, which may be relative, a link or made up.
std::filesystem::path executable_path();

// The packaged build's unpack folder when packaged, else the folder of the running program;
// never the current working directory.
std::filesystem::path get_local_directory();
std::filesystem::path get_resource_directory();
// builtin::ValueError for a path that is absolute or climbs out with "..".
std::filesystem::path get_asset(const std::filesystem::path& subpath);
std::filesystem::path get_changelog_html();
std::filesystem::path get_eula_html();

}  // namespace revoziz::app
