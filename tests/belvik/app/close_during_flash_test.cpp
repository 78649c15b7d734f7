// Closing the window while a flash runs: the window goes, the console says why the program
// stays, the flash runs to "Flashing complete" in the work thread, and only then does the
// controller finish; the device reports what the package offered. The whole program in one
// process, offscreen, against the simulator on a paced pseudo-terminal.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include <QSettings>

#include "belvik/app/application.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/comm/port_listing.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/flashing/profile/profiler.hpp"
#include "revoziz/temp_folder.hpp"

namespace belvik::app {
namespace {

namespace fs = std::filesystem;

bool until(const std::function<bool()>& ready, double seconds = 120.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(CloseDuringFlashTest, FlashRunsToItsEndAfterTheWindowCloses) {
  revoziz::testing::FlashRunFiles files;
  devsim::Simulation sim(files.profile());
  sim.start();
  ::setenv(revoziz::comm::EXTRA_PORTS_VARIABLE, sim.path().c_str(), 1);

  revoziz::testing::TempFolder home;
  for (const char* sub : {"config", "cache", "runtime"}) fs::create_directories(home.path() / sub);
  ::chmod((home.path() / "runtime").c_str(), 0700);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);
  std::ofstream(home.path() / "config" / "korvant.conf") << "[belvik]\neula_accepted=true\n";

  std::string console;
  QString last_status;
  {
    Application app({"belvik_test"}, false, {});
    app.start_up();
    auto& w = *app.window;
    ASSERT_TRUE(until([&] { return app.machine->connected_to_device->is_on(); }))
        << w.progress_bar->format().toStdString();
    Q_EMIT w.login_widget->guest_login_();
    ASSERT_TRUE(until([&] { return app.machine->session->guest_logged_in()->active(); }));
    w.set_filepath(QString::fromStdString(files.kpk().string()));
    ASSERT_TRUE(until([&] { return w.action_flash->isEnabled(); }));
    w.action_flash->trigger();
    ASSERT_TRUE(until([&] { return w.progress_bar->format().startsWith("Writing"); }))
        << w.progress_bar->format().toStdString();

    // The table's progress cells move while the flash runs.
    ASSERT_TRUE(until([&] {
      for (int row = 0; row < w.table->rowCount(); ++row)
        if (auto* cell = w.table->item(row, 3); cell && cell->data(window::PROGRESS_ROLE).toInt() > 0) return true;
      return false;
    }));
    w.resize(1100, 700);
    QApplication::processEvents();
    const auto folder = fs::path(REVOZIZ_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    w.grab().save(QString::fromStdString((folder / "window_offscreen_flashing.png").string()), "PNG");

    ::testing::internal::CaptureStderr();
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(app.flash_in_progress());
    app.close_down();  // what the toolkit's about-to-quit runs
    console = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app.thread_work.isRunning());
    EXPECT_FALSE(app.flash_in_progress());
    // The flash's last phrases were queued while the GUI thread waited.
    until([&] { return w.progress_bar->format() == "Flashing complete"; }, 10.0);
    last_status = w.progress_bar->format();
  }
  EXPECT_NE(console.find("Closing down after the flash in progress ends."), std::string::npos) << console;
  EXPECT_EQ(last_status, "Flashing complete");

  auto com = revoziz::testing::pty_communicator(sim.path());
  const auto profile = revoziz::flashing::profile::profile_communicator(com);
  ASSERT_TRUE(profile);
  for (const auto& [mcu, code] : files.expected().at("firmware").items()) {
    const auto reported = profile->kvid_of(std::stoi(mcu), revoziz::flashing::PayloadType::FIRMWARE);
    ASSERT_TRUE(reported) << mcu;
    EXPECT_EQ(reported->str(), code.get<std::string>());
  }
  sim.stop();
}

}  // namespace
}  // namespace belvik::app
