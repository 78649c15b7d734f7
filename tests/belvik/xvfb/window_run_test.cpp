// The program's window on a real X server (Xvfb, the xcb platform): the controller built from
// the command line "-f PACKAGE" as the program's main builds it, driven through its own
// widgets against a simulated ZV-TX on a paced pseudo-terminal: the EULA, a guest sign-in,
// Analyze and Flash to "Flashing complete", a refused file, a broken package. A whole-screen
// screenshot of each step goes to build/screenshots/window_*.png; each must hold drawn text.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTimer>

#include "belvik/app/command_line.hpp"
#include "belvik/app_driver.hpp"
#include "belvik/gui/constants.hpp"
#include "belvik/gui/widgets/eula_dialog.hpp"
#include "belvik/update/update_plugin.hpp"
#include "belvik/window_checks.hpp"
#include "revoziz/flashing/e2e/flash_run_files.hpp"
#include "revoziz/net/tuf_repository.hpp"
#include "revoziz/user_platform/resources.hpp"
#include "revoziz/flashing/procedure/pty_communicator.hpp"
#include "revoziz/flashing/profile/profiler.hpp"
#include "tools/devsim/simulation.hpp"

namespace belvik {
namespace {

namespace fs = std::filesystem;

// How many pixels are dark enough to be text, and how many colours the image has.
std::pair<int, int> ink(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int dark = 0;
  QSet<QRgb> colours;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      if (qGray(line[x]) < 90) ++dark;
      if (colours.size() < 64) colours.insert(line[x]);
    }
  }
  return {dark, static_cast<int>(colours.size())};
}

// The whole screen as the X server shows it. A window just shown may not be drawn yet: the
// grab is repeated, with events handled in between, until it holds text or 10 s have passed.
void screenshot(const std::string& name) {
  // Glyphs are dark strokes over light widgets, antialiased into many shades.
  const auto drawn = [](const std::pair<int, int>& ink) { return ink.first > 300 && ink.second >= 16; };
  QImage image;
  std::pair<int, int> seen;
  QElapsedTimer waited;
  waited.start();
  do {
    QEventLoop pause;
    QTimer::singleShot(image.isNull() ? 0 : 50, &pause, &QEventLoop::quit);
    pause.exec();
    image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    seen = ink(image);
  } while (!drawn(seen) && waited.elapsed() < 10000);
  const fs::path folder = fs::path(REVOZIZ_BINARY_DIR) / "screenshots";
  fs::create_directories(folder);
  ASSERT_TRUE(image.save(QString::fromStdString((folder / ("window_" + name + ".png")).string()), "PNG"));
  EXPECT_GT(seen.first, 300) << name;
  EXPECT_GE(seen.second, 16) << name;
}

QString feedback_of(const app::Application& application) { return application.window->progress_bar->format(); }

// Each test in a home of its own, before anything looks up the settings store or a cache.
class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = std::make_unique<revoziz::testing::FlashRunFiles>(fault());
    sim_ = std::make_unique<devsim::Simulation>(files_->profile());
    sim_->start();
    ports_.emplace(std::vector<std::string>{sim_->path()});
  }
  // The simulator's fault (the package maker's name), none by default.
  virtual std::string fault() const { return {}; }

  void TearDown() override {
    application_.reset();
    sim_->stop();
  }

  // The controller as main builds it from `arguments`; every status phrase is kept.
  app::Application& build(const std::vector<std::string>& arguments) {
    application_ = app::build_application(app::parse_arguments(arguments), "belvik");
    QObject::connect(application_->worker_main.get(), &workers::BaseMainWorker::feedback_,
                     application_->worker_main.get(),
                     [this](const QString& text, int level) {
                       std::lock_guard lock(mutex_);
                       phrases_.push_back(text);
                       levels_.push_back(level);
                     }, Qt::DirectConnection);
    return *application_;
  }

  // As a returning user: the EULA accepted before, the program built with "-f PACKAGE" and
  // started, signed in as guest; whether the sign-in came through.
  bool start_as_guest() {
    testing::accept_eula_beforehand();
    app::Application& a = build({"-f", files_->kpk().string()});
    a.start_up();
    return testing::sign_in_as_guest(a);
  }

  std::size_t phrase_count() {
    std::lock_guard lock(mutex_);
    return phrases_.size();
  }
  // Whether a phrase at `level` came after the first `from`.
  bool said_at_level(int level, std::size_t from) {
    std::lock_guard lock(mutex_);
    return std::find(levels_.begin() + static_cast<std::ptrdiff_t>(std::min(from, levels_.size())), levels_.end(), level) !=
           levels_.end();
  }

  bool said(const QString& phrase) {
    std::lock_guard lock(mutex_);
    return std::find(phrases_.begin(), phrases_.end(), phrase) != phrases_.end();
  }

  // Every MCU reports the firmware the package offered.
  void expect_new_identities() {
    auto communicator = revoziz::testing::pty_communicator(sim_->path());
    const auto now = revoziz::flashing::profile::profile_communicator(communicator);
    ASSERT_TRUE(now);
    for (const auto& [mcu, code] : files_->expected()["firmware"].items()) {
      const auto reported = now->kvid_of(std::stoi(mcu), revoziz::flashing::PayloadType::FIRMWARE);
      ASSERT_TRUE(reported) << mcu;
      EXPECT_EQ(reported->str(), code.get<std::string>());
    }
  }

  // The flash write commands that the simulated MCUs took, and every request the device received.
  int writes() {
    int count = 0;
    for (const auto& [mcu, code] : files_->expected()["firmware"].items())
      count += sim_->mcus().data(std::stoi(mcu)).write_commands;
    return count;
  }
  std::size_t requests() { return sim_->device().requests().size(); }

  // Lets the work thread finish every request queued so far, then delivers what they sent back.
  void settle() {
    QMetaObject::invokeMethod(application_->worker_main.get(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
  }

  const testing::ScopedHome home_;
  const revoziz::testing::ScopedEnv platform_{"QT_QPA_PLATFORM", "xcb"};
  std::unique_ptr<revoziz::testing::FlashRunFiles> files_;
  std::unique_ptr<devsim::Simulation> sim_;
  std::optional<testing::ScopedExtraPorts> ports_;
  std::unique_ptr<app::Application> application_;
  std::mutex mutex_;
  std::vector<QString> phrases_;
  std::vector<int> levels_;
};

TEST_F(WindowRun, ANewcomerAcceptsTheEulaSignsInAsGuestAndFlashesThePackage) {
  app::Application& a = build({"-f", files_->kpk().string()});
  bool eula_seen = false;
  QTimer eula;
  QObject::connect(&eula, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<gui::widgets::EulaDialog*>(w);
      if (dialog == nullptr || !dialog->isVisible() || eula_seen) continue;
      eula_seen = true;
      screenshot("eula");
      dialog->accept_button()->click();
    }
  });
  eula.start(50);
  a.start_up();
  eula.stop();
  ASSERT_TRUE(eula_seen);

  ASSERT_TRUE(testing::process_events_until([&] { return !a.window->file_field->text().isEmpty(); }));
  EXPECT_TRUE(a.window->login_widget->login_button()->isEnabled());
  EXPECT_FALSE(a.window->login_widget->logout_button()->isEnabled());
  screenshot("signed_out");

  ASSERT_TRUE(testing::sign_in_as_guest(a));
  ASSERT_TRUE(testing::process_events_until([&] { return a.window->login_widget->name_label()->text().startsWith(QStringLiteral("Guest")); }));
  EXPECT_EQ(a.window->file_field->text(), QString::fromStdString(files_->kpk().filename().string()));
  screenshot("guest");

  a.window->action_analyze->trigger();
  ASSERT_TRUE(testing::process_events_until([&] { return a.window->table->rowCount() > 2 && a.window->action_flash->isEnabled(); }));
  screenshot("analysis");

  a.window->action_flash->trigger();
  // A progress cell of the table moves during the write.
  ASSERT_TRUE(testing::process_events_until([&] { return testing::progress_cell_moved(*a.window); }));
  screenshot("flashing");
  ASSERT_TRUE(testing::process_events_until([&] { return feedback_of(a) == QStringLiteral("Flashing complete"); }));
  screenshot("complete");

  // The flash request ends once the work thread has probed the device for its list, which
  // holds the port meanwhile: only then can the test open it to read what the device runs.
  ASSERT_TRUE(testing::process_events_until([&] { return !a.flash_in_progress(); }));
  expect_new_identities();

  // A file of a kind the program does not take, once the flash request has ended (until then
  // no file is chosen).
  const fs::path text = files_->root() / "notes.txt";
  std::ofstream(text) << "not a package";
  a.window->set_filepath(QString::fromStdString(text.string()));
  ASSERT_TRUE(testing::process_events_until([&] { return feedback_of(a) == QStringLiteral("Unknown file suffix"); }));
  screenshot("fail");

}

// Closing while a flash is queued or runs: the window stays with every control disabled and the
// status bar saying why while the simulator takes the writes; it goes with the close after the
// run's last request, and the program then ends as after any close (state saved, status 0).
// Each moment is judged by what the program and the simulator record when it happens.
TEST_F(WindowRun, ClosingDuringAFlashKeepsTheWindowUntilTheFlashEnds) {
  ASSERT_TRUE(start_as_guest());
  app::Application& a = *application_;
  window::Window& w = *a.window;
  struct AtClose {
    int writes;
    std::size_t requests;
    bool flash_in_progress;
  };
  std::vector<AtClose> closes;
  QObject::connect(&w, &window::Window::closed_, &w, [&] { closes.push_back({writes(), requests(), a.flash_in_progress()}); });

  ASSERT_TRUE(testing::process_events_until([&] { return w.action_flash->isEnabled(); }));
  w.action_flash->trigger();
  ASSERT_TRUE(a.flash_in_progress());
  // The close button, before the work thread has even begun the flash.
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.closing_after_flash());
  ASSERT_NE(w.closing_note, nullptr);
  EXPECT_EQ(w.closing_note->text(), QString::fromUtf8(window::CLOSING_NOTE));
  for (QWidget* control : std::initializer_list<QWidget*>{w.button_flash, w.button_analyze, w.button_scan, w.device_list,
                                                        w.box_overwrite, w.login_widget->logout_button()})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  EXPECT_TRUE(closes.empty());

  // The writes have begun: a progress cell moves, and the window still shows why it stays.
  ASSERT_TRUE(testing::process_events_until([&] { return testing::progress_cell_moved(w) || !closes.empty(); }));
  ASSERT_TRUE(closes.empty()) << "the window went before the writes";
  EXPECT_TRUE(w.isVisible());
  const int writes_while_shown = writes();
  const std::size_t requests_while_shown = requests();
  screenshot("closing");
  ASSERT_TRUE(closes.empty()) << "the flash ended while the screenshot was taken";
  // The quit key sequence waits as well.
  QShortcut* quit = nullptr;
  for (QShortcut* shortcut : w.findChildren<QShortcut*>())
    if (shortcut->key() == QKeySequence(QKeySequence::Quit) || shortcut->key() == QKeySequence(QStringLiteral("Ctrl+Q")))
      quit = shortcut;
  ASSERT_NE(quit, nullptr);
  Q_EMIT quit->activated();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(closes.empty());

  // The last window closes once the flash has ended; the loop ends, and the controller's
  // close-down joins the work.
  EXPECT_EQ(a.exec(), 0);
  a.close_down();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].flash_in_progress);
  EXPECT_GT(closes[0].writes, writes_while_shown) << "the simulator took writes while the window stayed";
  EXPECT_GT(closes[0].requests, requests_while_shown);
  EXPECT_EQ(closes[0].writes, writes());
  EXPECT_EQ(closes[0].requests, requests()) << "a request reached the device after the window had gone";
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(said(QStringLiteral("Flashing complete")));
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("korvant"));
  EXPECT_FALSE(settings.value(QStringLiteral("belvik/geometry")).toByteArray().isEmpty());
  expect_new_identities();
}

// The Flash button stays enabled until the work thread takes its lock, and a wizard takes
// none: two clicks while a wizard runs write the device once, even with "Overwrite".
TEST_F(WindowRun, TwoFlashClicksDuringAWizardFlashOnce) {
  const fs::path recent = revoziz::user_platform::recent_cache_folder();
  fs::create_directories(recent);
  fs::copy_file(files_->kpk(), recent / files_->kpk().filename(), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(start_as_guest());
  app::Application& a = *application_;
  window::Window& w = *a.window;
  w.box_overwrite->setChecked(true);
  ASSERT_TRUE(testing::process_events_until([&] { return w.action_flash->isEnabled(); }));
  // One turn of the GUI loop: the wizard, then Flash twice.
  Q_EMIT w.signal_recommend();
  w.action_flash->trigger();
  ASSERT_TRUE(w.action_flash->isEnabled());
  w.action_flash->trigger();
  ASSERT_TRUE(testing::process_events_until([&] { return !a.flash_in_progress(); }));
  settle();
  EXPECT_TRUE(said(QStringLiteral("Flashing complete")));
  // Each run writes the same sequence: its first write appears once per run.
  const int main_mcu = std::stoi(files_->expected()["firmware"].items().begin().key());
  const auto log = sim_->mcus().data(main_mcu).write_log;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(std::count(log.begin(), log.end(), log.front()), 1) << log.size() << " writes";
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count(phrases_.begin(), phrases_.end(), QStringLiteral("Refreshing connection")), 2)
      << "the wizard's and one flash's";
}

// On the real screen at the default size, with the simulated transmitter listed: the longest
// failing phrases show whole on one line (on the bar that they empty), and the device entry
// whole in its list.
TEST_F(WindowRun, TheLongestPhrasesAndTheDeviceEntryShowWhole) {
  ASSERT_TRUE(start_as_guest());
  app::Application& a = *application_;
  window::Window& w = *a.window;
  ASSERT_TRUE(testing::process_events_until([&] { return w.action_flash->isEnabled(); }));
  settle();
  w.set_progress_macro(40);
  for (const char* phrase : {"Unexpected error; see application log", "Device not responding; MCU 1 left in its bootloader"}) {
    SCOPED_TRACE(phrase);
    w.set_feedback(QString::fromUtf8(phrase), gui::STATUS::ERROR);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.progress_bar->text(), QStringLiteral("[ERROR] ") + QString::fromUtf8(phrase));
    EXPECT_TRUE(w.progress_bar->phrase_fits());
    testing::expect_whole_on_one_line(w);
  }
  const QString entry = w.device_list->currentText();
  EXPECT_TRUE(entry.contains(QStringLiteral("ZV-TX"))) << entry.toStdString();
  testing::expect_entry_whole(*w.device_list, entry);
  screenshot("longest_phrase");
}

// A device whose firmware refuses the settings block three times: the flash ends in an error,
// which the log pane shows in red.
class WindowRunRefusingDevice : public WindowRun {
 protected:
  std::string fault() const override { return "settings_refused"; }
};

TEST_F(WindowRunRefusingDevice, AFlashThatCannotCompleteShowsItsErrorInTheLogPane) {
  ASSERT_TRUE(start_as_guest());
  app::Application& a = *application_;
  a.window->set_log_visible(true);
  a.window->action_flash->trigger();
  ASSERT_TRUE(testing::process_events_until([&] { return feedback_of(a) == QStringLiteral("[ERROR] Flashing not complete"); }))
      << ::testing::PrintToString(levels_) << " " << feedback_of(a).toStdString();
  EXPECT_TRUE(said_at_level(gui::STATUS::ERROR, 0));
  // The pane receives its lines in batches.
  EXPECT_TRUE(testing::process_events_until([&] {
    return a.window->log_view->toPlainText().contains(QStringLiteral("Status update (error): Flashing not complete."));
  }, 30));
  EXPECT_TRUE(a.window->log_view->isVisible());
  screenshot("error");
}

// Closed during a flash that then fails: the window stays with the failing phrase and the
// flash's table, its controls usable again and the status bar saying that it stayed because the
// flash failed; a second close ends the program.
TEST_F(WindowRunRefusingDevice, AWindowClosedDuringAFailingFlashStaysToShowTheFailure) {
  ASSERT_TRUE(start_as_guest());
  app::Application& a = *application_;
  window::Window& w = *a.window;
  int closes = 0;
  QObject::connect(&w, &window::Window::closed_, &w, [&] { ++closes; });
  ASSERT_TRUE(testing::process_events_until([&] { return w.action_flash->isEnabled(); }));
  w.action_flash->trigger();
  ASSERT_TRUE(testing::process_events_until([&] { return testing::progress_cell_moved(w); }));
  EXPECT_FALSE(w.close());
  ASSERT_TRUE(w.closing_after_flash());

  ASSERT_TRUE(testing::process_events_until([&] { return !a.flash_in_progress() || closes > 0; }));
  settle();
  ASSERT_EQ(closes, 0) << "the window went with the failure";
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.closing_after_flash());
  EXPECT_EQ(feedback_of(a), QStringLiteral("[ERROR] Flashing not complete"));
  EXPECT_EQ(w.progress_bar->value(), 0);
  EXPECT_GT(w.table->rowCount(), 2);
  ASSERT_NE(w.closing_note, nullptr);
  EXPECT_EQ(w.closing_note->text(), QString::fromUtf8(window::STAYED_NOTE));
  EXPECT_TRUE(w.closing_note->isVisible());
  ASSERT_TRUE(testing::process_events_until([&] { return w.button_flash->isEnabled(); }));
  EXPECT_TRUE(w.login_widget->logout_button()->isEnabled());
  screenshot("stayed_after_failure");

  EXPECT_TRUE(w.close());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(w.isVisible());
}

// The login worker's first user reaches the plug-in through the controller's wiring; the TUF
// repository offers 05 over the running 04, and the bar shows above the window's header.
// The package lies in the recent folder (in the test's own home) that the wizard reads.
TEST_F(WindowRun, ASignedInUserWithAdvancedFeaturesSeesTheWizardsTiers) {
  const fs::path recent = revoziz::user_platform::recent_cache_folder();
  fs::create_directories(recent);
  fs::copy_file(files_->kpk(), recent / files_->kpk().filename(), fs::copy_options::overwrite_existing);
  testing::accept_eula_beforehand();
  app::Application& a = build({"--advanced"});
  a.start_up();
  ASSERT_TRUE(testing::process_events_until([&] { return a.window->device_list->count() > 0; }));
  // The login worker's word that a user of the organisation signed in.
  Q_EMIT a.worker_login->login_state_();
  Q_EMIT a.worker_login->user_fields_(QStringLiteral("Ada L"), QStringLiteral("Level 10"), 14);
  ASSERT_TRUE(testing::process_events_until([&] { return a.window->action_wizard->isEnabled(); }));
  a.window->action_advanced->trigger();
  a.window->action_wizard->trigger();
  // The placeholder row gives way to the tiers.
  ASSERT_TRUE(testing::process_events_until([&] {
    const QStandardItem* first = a.window->wizoptions->item(0);
    return first != nullptr && !first->text().startsWith(QStringLiteral("Click"));
  }));
  a.window->option_tree->expandAll();
  // The package's tier, with the package below it.
  const QStandardItem* tier = a.window->wizoptions->item(0);
  EXPECT_EQ(tier->text(), QStringLiteral("Latest main MCU firmware upgrade"));
  ASSERT_NE(tier->child(0), nullptr);
  EXPECT_EQ(tier->child(0)->text(), QString::fromStdString(files_->kpk().filename().string()));
  screenshot("wizard");
}

TEST_F(WindowRun, TheFirstSignedInUserSeesTheUpdateBar) {
  revoziz::testing::TufRepository repo;
  const std::string versions = R"({"versions": [)"
      R"({"version": "05", "date": "2026-12-01", "filename": "belvik-05", "status": "enabled"},)"
      R"({"version": "04", "date": "2026-06-01", "filename": "belvik-04", "status": "enabled"}]})";
  const auto target = [](const std::string& path, const std::string& text) {
    return nlohmann::json{{"op", "target"}, {"path", "tools/linux/SW0650-50/" + path}, {"text", text}}.dump();
  };
  repo.ops(R"([{"op": "init"},)" + target("versions.json", versions) + "," + target("belvik-05", "build 05") + "," +
           target("belvik-04", "build 04") + R"(, {"op": "publish"}])");
  revoziz::update::UpdateSettings settings;
  settings.repo_url = repo.base();
  settings.root_json = repo.seed_root_text();
  settings.cache_root = repo.root() / "cache";
  const revoziz::update::ScopedUpdateSettings update(settings);

  testing::accept_eula_beforehand();
  app::Application& a = build({"-f", files_->kpk().string()});
  a.start_up();
  ASSERT_TRUE(testing::process_events_until([&] { return !a.window->file_field->text().isEmpty(); }));
  revoziz::util::doc::Map claims{
      {"roles", revoziz::util::doc::Array{{"application.tunebench:user", "application.tunebench.level:10"}}},
      {"name", "Ada"}, {"user_name", "ada"}, {"family_name", "L"}, {"email", "ada@example.test"}};
  Q_EMIT a.worker_login->user_(std::make_shared<revoziz::user_platform::UserInfo>(claims, "access", "refresh"));
  update::UpdateBarWidget* bar = nullptr;
  ASSERT_TRUE(testing::process_events_until([&] {
    bar = a.window->findChild<update::UpdateBarWidget*>();
    return bar != nullptr && bar->isVisible();
  }, 60));
  EXPECT_EQ(bar->button()->text(), QStringLiteral("Update to version 05"));
  screenshot("update_bar");
}

}  // namespace
}  // namespace belvik
