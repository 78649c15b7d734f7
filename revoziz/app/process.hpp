// Starting other programs: always from an argument list, never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace revoziz::app {

// The program found under that name on PATH (a name with a slash is taken as it is);
// builtin::FileNotFoundError when there is none.
std::filesystem::path find_program(const std::string& name);

// Starts argv[0] (looked up on PATH) with the given arguments and does not wait for it. The
// child gets no descriptors of ours besides standard output and error, reads standard input
// from /dev/null, and is reaped by the system, not by us. builtin::OSError when it cannot be
// started.
void spawn_detached(const std::vector<std::string>& argv);

}  // namespace revoziz::app
