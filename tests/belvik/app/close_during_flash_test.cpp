// A termination request (as SIGTERM or a terminal's interrupt gives) while a flash runs: the
// window stays, every control disabled and the status bar saying why, the flash runs to
// "Flashing complete" in the work thread, and only then does the window close and the
// controller finish; the device reports what the package offered. The whole program in one
// process, offscreen, against the simulator on a paced pseudo-terminal.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "belvik/app_driver.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/flashing/profile/profiler.hpp"

namespace belvik::app {
namespace {

namespace fs = std::filesystem;
using belvik::testing::process_events_until;

void save(QWidget& window, const std::string& name) {
  const auto folder = fs::path(REVOZIZ_BINARY_DIR) / "screenshots";
  fs::create_directories(folder);
  window.grab().save(QString::fromStdString((folder / (name + ".png")).string()), "PNG");
}

TEST(CloseDuringFlashTest, ATerminationRequestWaitsForTheFlashToEnd) {
  const belvik::testing::ScopedHome home;
  std::ofstream(home.settings_file()) << "[belvik]\neula_accepted=true\n";
  revoziz::testing::FlashRunFiles files;
  devsim::Simulation sim(files.profile());
  sim.start();
  const belvik::testing::ScopedExtraPorts ports({sim.path()});

  {
    Application app({"belvik_test"}, false, {});
    app.start_up();
    auto& w = *app.window;
    int closes = 0;
    QObject::connect(&w, &window::Window::closed_, &w, [&] { ++closes; });
    ASSERT_TRUE(process_events_until([&] { return app.machine->connected_to_device->is_on(); }))
        << w.progress_bar->format().toStdString();
    Q_EMIT w.login_widget->guest_login_();
    ASSERT_TRUE(process_events_until([&] { return app.machine->session->guest_logged_in()->active(); }));
    w.set_filepath(QString::fromStdString(files.kpk().string()));
    ASSERT_TRUE(process_events_until([&] { return w.action_flash->isEnabled(); }));
    w.action_flash->trigger();
    ASSERT_TRUE(process_events_until([&] { return w.progress_bar->format().startsWith("Writing"); }))
        << w.progress_bar->format().toStdString();

    // The table's progress cells move while the flash runs.
    ASSERT_TRUE(process_events_until([&] { return belvik::testing::progress_cell_moved(w); }));
    w.resize(1100, 700);
    QApplication::processEvents();
    save(w, "window_offscreen_flashing");

    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // The request reaches the GUI loop through the controller's notifier, and the close waits.
    ASSERT_TRUE(process_events_until([&] { return w.closing_after_flash() || closes > 0; }));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(app.flash_in_progress());
    EXPECT_FALSE(w.button_flash->isEnabled());
    EXPECT_FALSE(w.login_widget->logout_button()->isEnabled());
    ASSERT_NE(w.closing_note, nullptr);
    EXPECT_EQ(w.closing_note->text(), QString::fromUtf8(window::CLOSING_NOTE));
    save(w, "window_offscreen_closing");

    // The window closes by itself once the work thread has ended the flash.
    ASSERT_TRUE(process_events_until([&] { return closes > 0; }));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(app.flash_in_progress());
    EXPECT_EQ(w.progress_bar->format(), "Flashing complete");
    app.close_down();  // what the toolkit's about-to-quit runs
    EXPECT_FALSE(app.thread_work.isRunning());
  }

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
