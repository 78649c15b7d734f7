// The plug-in as the controller installs it; compiled into belvik::app, whose controller it
// reaches into.
#include <QCoreApplication>

#include "belvik/app/application.hpp"
#include "belvik/update/console_confirmation.hpp"
#include "belvik/update/update_plugin.hpp"
#include "revoziz/ui/cli/util.hpp"

namespace belvik::update {

void conditional_update(const revoziz::ui::cli::Arguments& arguments, app::Application& application) {
  if (!arguments.enable_update) {
    if (const auto status = confirm_unsafe_on_console()) throw revoziz::ui::cli::ExitRequest(*status);
    return;
  }
  revoziz::update::EngineHooks hooks;
  hooks.work_running = [&application] { return application.flash_in_progress(); };
  // The restart follows the program's own shut-down: the window state saved, the work thread
  // joined; then the new build replaces this process.
  hooks.shut_down = [&application](std::function<void()> start_new_build) {
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [&application, start_new_build] {
      application.close_down();
      start_new_build();
    });
    application.window->close();
    QCoreApplication::quit();
  };
  const auto& kvid = app::Application::kvid();
  UpdatePlugin* plugin = install(*application.window, kvid.version().str(), kvid.project().str(), nullptr, std::move(hooks));
  if (plugin == nullptr) return;
  QObject::connect(application.worker_login, &workers::LoginWorker::user_, plugin, &UpdatePlugin::on_user);
}

}  // namespace belvik::update
