/*
 * Runs the desktop program from argv: it parses the command line, sets up logging, makes the
 * recent-files folder, loads the deployment configuration, builds the Application and runs the
 * event loop. build_application and preselect_file are exposed for callers that run the program
 * in-process. Errors become exit statuses through cli::run_main and the catch blocks in
 * run_program.
 */
#include "belvik/app/program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "belvik/app/application.hpp"
#include "belvik/app/command_line.hpp"
#include "belvik/gui/event_loop.hpp"
#include "belvik/update/update_plugin.hpp"
#include "revoziz/app/assets.hpp"
#include "revoziz/deployment/deployment.hpp"
#include "revoziz/exceptions.hpp"
#include "revoziz/ui/cli/console.hpp"
#include "revoziz/ui/cli/util.hpp"
#include "revoziz/ui/string.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/util/logging/logger.hpp"

#ifdef BELVIK_WITH_HWCONFIGCOMMON
#include "hwconfigcommon/hwconfigspecs.hpp"
#endif

namespace belvik::app {

namespace cli = revoziz::ui::cli;
namespace fs = std::filesystem;

namespace {

// An empty value counts as unset, so the local directory's deployment file is used.
fs::path deployment_file() {
  const char* named = std::getenv(std::string(ENV_DEPLOYMENT).c_str());
  if (named != nullptr && *named != '\0') return named;
  return revoziz::app::get_local_directory() / revoziz::deployment::DEPLOYMENT_FILE;
}

void load_deployment() {
  revoziz::deployment::DeploymentHooks hooks;
#ifdef BELVIK_WITH_HWCONFIGCOMMON
  // Only builds with BELVIK_WITH_HWCONFIGCOMMON give the deployment loader a hook that installs
  // the IO board tables.
  hooks.install_io_board_tables = [] { hwconfigcommon::install(); };
#endif
  try {
    (void)revoziz::deployment::load_deployment(deployment_file(), hooks);
  } catch (const std::exception& error) {
    cli::handle_error_plain(std::string("Cannot read the deployment configuration: ") + error.what());
  }
}

int body(const std::vector<std::string>& arguments, const std::string& program_path) {
  const Arguments args = parse_arguments(arguments);
  // Plain "[ERROR] ": the colours decided for the console at start-up do not apply here.
  cli::configure_logging(args.shared, {}, {}, cli::plain_console_bail);
  // A folder that cannot be made throws std::filesystem::filesystem_error, which run_program
  // catches.
  fs::create_directories(revoziz::user_platform::recent_cache_folder());
  load_deployment();

  std::unique_ptr<Application> application;
  try {
    application = build_application(args, program_path);
  } catch (const revoziz::ErrorReported& error) {
    std::printf("%s\n", error.what());
    return 1;
  }
  application->start_up();
  gui::run_event_loop(*application);
}

}  // namespace

void preselect_file(Application& application, const std::string& file) {
  const QString path = QString::fromStdString(file);
  window::Window* w = application.window.get();
  // The window is the context object, and the lambda holds its own copy of the path, so `file`
  // need not outlive this call. The connection is made after the constructor's own, so on the same
  // signal it runs after them.
  QObject::connect(application.worker_main.get(), &workers::MainWorker::init_done_, w,
                   [w, path] { w->set_filepath(path); });
}

std::unique_ptr<Application> build_application(const Arguments& args, const std::string& program_path) {
  // The toolkit's argv: the program path first, then the arguments the command line left unknown.
  std::vector<std::string> toolkit{program_path};
  toolkit.insert(toolkit.end(), args.shared.unknown.begin(), args.shared.unknown.end());
  auto application = std::make_unique<Application>(toolkit, args.include_advanced, args.shared.verbose);
  update::conditional_update(args.shared, *application);
  if (args.file) preselect_file(*application, *args.file);
  return application;
}

int run_program(int argc, char** argv) {
  // Skips the program path; std::min keeps the start inside argv when argc is 0, which gives an
  // empty list.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  if (asks_nimbapp_exit(arguments)) return 0;
  // The desktop program's console output is never coloured.
  revoziz::ui::string::color.set_enabled(false);
  const std::string program_path = argc > 0 ? argv[0] : "belvik";
  // An error that nothing below handled (a folder that cannot be made, an error out of a
  // window's slot through the event loop) ends the program as the console errors do.
  try {
    return cli::run_main([&] { return body(arguments, program_path); });
  } catch (const std::exception& error) {
    cli::handle_error_plain(error.what(), false);
  } catch (...) {
    cli::handle_error_plain("An error of an unknown kind ended the program.", false);
  }
  // Reached only after one of the catch blocks above.
  return 1;
}

}  // namespace belvik::app
