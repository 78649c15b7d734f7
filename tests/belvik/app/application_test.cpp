// The controller in one process, offscreen: the rows of its signal wiring between the window,
// the workers in the work thread, the log pane and the state machine. The application object
// is the program's own, so this test program makes it before the tests run.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <QSettings>

#include "belvik/app/application.hpp"
#include "belvik/program_environment.hpp"
#include "belvik/gui/constants.hpp"
#include "revoziz/util/logging/logger.hpp"

namespace belvik::app {
namespace {

Application* app = nullptr;

using belvik::testing::process_events_until;

window::Window& w() { return *app->window; }
QString status() { return w().progress_bar->format(); }

// Each test starts once the start-up initialisation has ended: signed out, scanned, and the
// file-selected region reset.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process_events_until([] {
      return app->machine->isRunning() && app->machine->session->any_logged_out()->active() &&
             app->machine->file_selected->false_state()->active() &&
             app->machine->connected_to_device->false_state()->active();
    }));
  }
};

TEST_F(ApplicationTest, StartsWithTheWindowShownAndTheFirstScanDone) {
  EXPECT_TRUE(w().isVisible());
  EXPECT_TRUE(app->thread_work.isRunning());
  EXPECT_TRUE(app->machine->isRunning());
  EXPECT_EQ(app->worker_main->thread(), &app->thread_work);
  EXPECT_EQ(app->worker_conn->thread(), &app->thread_work);
  EXPECT_EQ(app->worker_login->thread(), &app->thread_work);
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  EXPECT_EQ(Application::kvid().str(), "SW0650-50v04");
  // The init request: saved user absent, so signed out; then the scan found nothing.
  EXPECT_TRUE(process_events_until([] { return status() == "Scan completed"; }));
  EXPECT_EQ(w().device_list->itemText(0), "No connected devices");
}

TEST_F(ApplicationTest, GuestSignInAndSignOutReachTheWidgetAndTheSession) {
  Q_EMIT w().login_widget->guest_login_();
  ASSERT_TRUE(process_events_until([] { return app->machine->session->guest_logged_in()->active(); }));
  EXPECT_TRUE(process_events_until([] { return w().login_widget->name_label()->text() == "Guest "; }));
  EXPECT_EQ(w().login_widget->level_label()->text(), "guest");
  EXPECT_TRUE(w().frame->isEnabled());
  Q_EMIT w().login_widget->logout_();
  ASSERT_TRUE(process_events_until([] { return app->machine->session->any_logged_out()->active(); }));
  EXPECT_FALSE(w().frame->isEnabled());
}

TEST_F(ApplicationTest, WindowRequestsRunInTheWorkThread) {
  Q_EMIT w().login_widget->guest_login_();
  ASSERT_TRUE(process_events_until([] { return app->machine->session->guest_logged_in()->active(); }));
  struct Case {
    std::function<void()> ask;
    const char* phrase;
  };
  const Case cases[] = {
      {[] { w().action_analyze->setEnabled(true); w().action_analyze->trigger(); }, "No connection"},
      {[] { Q_EMIT w().signal_recommend(); }, "No connection"},
      {[] { Q_EMIT w().do_flash_(QString(), true, false); }, "No file"},
      {[] { w().action_scan->trigger(); }, "Scan completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    w().progress_bar->setFormat(QString());
    c.ask();
    EXPECT_TRUE(process_events_until([&] { return status() == c.phrase; }));
  }
}

// The work thread runs a blocker first, so the flash request waits behind it: meanwhile the
// controller knows a flash is in progress, and afterwards that it has ended.
TEST_F(ApplicationTest, KnowsWhileAFlashRequestIsOutstanding) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  QMetaObject::invokeMethod(app->worker_main.get(), [release] {
    while (!release->load()) QThread::msleep(5);
  }, Qt::QueuedConnection);
  EXPECT_FALSE(app->flash_in_progress());
  w().request_flash();
  EXPECT_TRUE(app->flash_in_progress());
  release->store(true);
  EXPECT_TRUE(process_events_until([] { return !app->flash_in_progress(); }));
}

// The work thread runs a sign-out clicked during a flash after the flash: the window, signed out
// then, still shows how the flash ended (here before any write: no device is connected).
TEST_F(ApplicationTest, ASignOutClickedDuringAFlashLeavesTheFlashsLastPhrase) {
  Q_EMIT w().login_widget->guest_login_();
  ASSERT_TRUE(process_events_until([] { return app->machine->session->guest_logged_in()->active(); }));
  ASSERT_TRUE(w().set_filepath("/data/SW0650-50v04.kpk"));
  w().request_flash();
  w().login_widget->logout_button()->click();
  ASSERT_TRUE(process_events_until([] {
    return app->machine->session->any_logged_out()->active() && app->machine->file_selected->false_state()->active();
  }));
  EXPECT_FALSE(app->flash_in_progress());
  EXPECT_TRUE(w().filepath().isEmpty());
  EXPECT_EQ(status().toStdString(), "No connection");
  EXPECT_TRUE(w().progress_bar->failing());
}

TEST_F(ApplicationTest, WorkerSignalsReachTheWindowAndTheRegions) {
  auto* main = app->worker_main.get();
  // The progress first: a failing phrase empties the bar.
  Q_EMIT main->signal_progress_macro(42);
  EXPECT_EQ(w().progress_bar->value(), 42);
  Q_EMIT main->feedback_("Device not responding", gui::STATUS::FAIL);
  EXPECT_EQ(status(), "Device not responding");
  Q_EMIT main->filepath_("/data/SW0650-50v04.kpk");
  EXPECT_EQ(w().filepath(), "/data/SW0650-50v04.kpk");
  EXPECT_TRUE(process_events_until([] { return app->machine->file_selected->is_on(); }));
  Q_EMIT main->init_done_();
  EXPECT_TRUE(process_events_until([] { return app->machine->file_selected->false_state()->active(); }));

  const revoziz::id::SoftwareInfo info(revoziz::id::KVID::from_str("SW0650-50v04"));
  Q_EMIT main->signal_clear_table();
  Q_EMIT main->signal_analyzed_nofile({{"1 (main)", info}});
  Q_EMIT main->signal_divide_table("Retry 1");
  EXPECT_EQ(w().table->rowCount(), 3);
  EXPECT_EQ(w().table->item(0, 0)->text(), "1 (main)");
  EXPECT_EQ(w().table->item(1, 0)->text(), "Retry 1");
  Q_EMIT main->signal_analyzed_file({});
  EXPECT_EQ(w().table->horizontalHeaderItem(3)->text(), "Scheduled action");
  Q_EMIT main->signal_wizoptions({}, {});
  EXPECT_EQ(w().wizoptions->horizontalHeaderItem(0)->text(), "Wizard has 0 option(s) for your device");

  Q_EMIT app->worker_conn->clear_connection_strings_();
  Q_EMIT app->worker_conn->conn_str_("/dev/pts/1 | YX-TX | SW0650-50v04");
  Q_EMIT app->worker_conn->conn_str_("/dev/pts/2 | YX-TX | SW0650-50v04");
  Q_EMIT app->worker_conn->conn_index_(1);
  EXPECT_EQ(w().device_list->count(), 2);
  EXPECT_EQ(w().device_list->currentIndex(), 1);

  Q_EMIT main->state_work_on_();
  EXPECT_TRUE(process_events_until([] { return app->machine->writing->is_on(); }));
  Q_EMIT main->state_work_off_();
  EXPECT_TRUE(process_events_until([] { return app->machine->writing->false_state()->active(); }));
  Q_EMIT app->worker_conn->connected_state_on_();
  EXPECT_TRUE(process_events_until([] { return app->machine->connected_to_device->is_on(); }));
  Q_EMIT app->worker_conn->connected_state_off_();
  EXPECT_TRUE(process_events_until([] { return app->machine->connected_to_device->false_state()->active(); }));
}

// Records of the program and of its library reach the log pane; others do not.
TEST_F(ApplicationTest, LogPaneShowsTheProgramsAndTheLibrarysLoggersOnly) {
  w().log_view->clear();
  revoziz::util::logging::get_logger("elsewhere").warning("Not for the pane.");
  revoziz::util::logging::get_logger("revoziz.comm.scanning").warning("For the pane.");
  revoziz::util::logging::get_logger("belvik.test").error("Also for the pane.");
  ASSERT_TRUE(process_events_until([] { return w().log_view->toPlainText().contains("Also for the pane."); }));
  const QString text = w().log_view->toPlainText();
  EXPECT_TRUE(text.contains("For the pane."));
  EXPECT_FALSE(text.contains("Not for the pane."));
}

}  // namespace
}  // namespace belvik::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const belvik::testing::ScopedHome home;
  int status = 1;
  {
    belvik::app::Application application({argv[0], "-platform", "offscreen"}, true, {});
    belvik::app::app = &application;
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "korvant").setValue("belvik/eula_accepted", true);
    application.start_up();
    status = RUN_ALL_TESTS();
    application.window->close();
    belvik::app::app = nullptr;
  }
  return status;
}
