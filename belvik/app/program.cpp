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

fs::path deployment_file() {
  const char* named = std::getenv(std::string(ENV_DEPLOYMENT).c_str());
  if (named != nullptr && *named != '\0') return named;
  return revoziz::app::get_local_directory() / revoziz::deployment::DEPLOYMENT_FILE;
}

void load_deployment() {
  revoziz::deployment::DeploymentHooks hooks;
#ifdef BELVIK_WITH_HWCONFIGCOMMON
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
  fs::create_directories(revoziz::user_platform::recent_cache_folder());
  load_deployment();

  std::vector<std::string> toolkit{program_path};
  toolkit.insert(toolkit.end(), args.shared.unknown.begin(), args.shared.unknown.end());
  std::unique_ptr<Application> application;
  try {
    application = std::make_unique<Application>(toolkit, args.include_advanced, args.shared.verbose);
  } catch (const revoziz::ErrorReported& error) {
    std::printf("%s\n", error.what());
    return 1;
  }

  update::conditional_update(args.shared, *application);
  if (args.file) preselect_file(*application, *args.file);
  application->start_up();
  gui::run_event_loop(*application);
}

}  // namespace

void preselect_file(Application& application, const std::string& file) {
  const QString path = QString::fromStdString(file);
  window::Window* w = application.window.get();
  QObject::connect(application.worker_main.get(), &workers::MainWorker::init_done_, w,
                   [w, path] { w->set_filepath(path); });
}

int run_program(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  if (asks_nimbapp_exit(arguments)) return 0;
  // The desktop program's console output is never coloured.
  revoziz::ui::string::color.set_enabled(false);
  const std::string program_path = argc > 0 ? argv[0] : "belvik";
  return cli::run_main([&] { return body(arguments, program_path); });
}

}  // namespace belvik::app
