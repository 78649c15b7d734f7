// The program's main function, in the order it runs:
//
// 1. any argument that begins with "--nimbapp" ends the program with status 0, before anything;
// 2. the command line (-h, -V: status 0; an option given wrongly: status 2);
// 3. logging (an invalid -v: "[ERROR] " and the message on standard error, status 1; a -v
//    listing: status 0);
// 4. the recent-files folder "flashable/recent/" below the cache root;
// 5. the deployment configuration: the file that BELVIK_DEPLOYMENT names, else
//    "deployment.yaml" beside the program (a failure: "[ERROR] " and the message, status 1);
// 6. the controller (an ErrorReported: its message on standard output, status 1);
// 7. the update plug-in, or its console confirmation when updates are off;
// 8. with --file, the file is chosen once the start-up initialisation is done;
// 9. start-up and the event loop, whose status is the program's.
//
// Any other error that escapes a step (the recent-files folder that cannot be made, an error
// out of a window's slot) ends the program with "[ERROR] " and its message on standard error
// and status 1.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "belvik/app/command_line.hpp"

namespace belvik::app {

class Application;

// The environment variable that names another deployment configuration (development and
// demonstration runs).
inline constexpr std::string_view ENV_DEPLOYMENT = "BELVIK_DEPLOYMENT";

int run_program(int argc, char** argv);

// Step 8: the window chooses `file` once the main worker's initialisation is done, after the
// controller's own reset of the file-selected region on the same signal.
void preselect_file(Application& application, const std::string& file);

// Steps 6 to 8, for main and for whatever runs the program in-process (the window's tests, the
// latency benchmark): the controller with `program_path` and the arguments that the command line
// does not define as the toolkit's, the update plug-in or its confirmation, and the --file
// choice. ErrorReported from the controller.
std::unique_ptr<Application> build_application(const Arguments& args, const std::string& program_path);

}  // namespace belvik::app
