// The update plug-in against a TUF repository made at test time on a local HTTPS peer: the
// check at the first user, the bar and its version, the download with its progress dialog,
// the retry, apply and permission questions, and a check that fails without harm.
#include "belvik/update/update_plugin.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QVBoxLayout>

#include "belvik/gui/widgets/generic_text_dialog.hpp"
#include "qt_environment.hpp"
#include "revoziz/net/tuf_repository.hpp"
#include "revoziz/temp_folder.hpp"
#include "support/log_capture.hpp"

namespace belvik::update {
namespace {

namespace fs = std::filesystem;
namespace upd = revoziz::update;
using revoziz::testing::ScopedEnv;
using revoziz::testing::TufRepository;
using revoziz::util::doc::Array;
using revoziz::util::doc::Map;

const std::string SW = "tools/linux/SW0650-50";

UserPtr signed_in_user() {
  Map claims{{"roles", Array{{"application.tunebench:user", "application.tunebench.level:10"}}},
             {"name", "Ada"}, {"user_name", "ada"}, {"family_name", "L"}, {"email", "ada@example.org"}};
  return std::make_shared<revoziz::user_platform::UserInfo>(claims, "access", "refresh");
}
UserPtr guest() { return UserPtr(std::shared_ptr<void>(), &revoziz::user_platform::GUEST_USER); }

std::string target_op(const std::string& path, const std::string& text) {
  return nlohmann::json{{"op", "target"}, {"path", path}, {"text", text}}.dump();
}

// Answers each question dialog as it appears with the next scripted button text, and keeps
// the title and text of every one.
class DialogAnswers {
 public:
  explicit DialogAnswers(std::vector<QString> answers) : answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer_open_dialogs(); });
    timer_.start(10);
    qApp->installEventFilter(&shows_);
  }
  ~DialogAnswers() { qApp->removeEventFilter(&shows_); }

  struct Seen {
    QString title;
    QString text;
    QStringList buttons;
  };
  const std::vector<Seen>& seen() const { return seen_; }
  std::vector<QString> titles() const {
    std::vector<QString> out;
    for (const Seen& s : seen_) out.push_back(s.title);
    return out;
  }
  int progress_dialogs() const { return shows_.count; }

 private:
  void answer_open_dialogs() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      // Dialogs live on the stack and may reuse an address: each is marked when seen.
      if (w->property("seen_by_test").toBool()) continue;
      auto* dialog = qobject_cast<gui::widgets::GenericTextDialog*>(w);
      if (dialog == nullptr) continue;
      dialog->setProperty("seen_by_test", true);
      Seen s{dialog->windowTitle(), {}, {}};
      for (QLabel* label : dialog->findChildren<QLabel*>()) s.text += label->text();
      for (QPushButton* b : dialog->buttons()) s.buttons << b->text();
      seen_.push_back(s);
      const QString answer = next_ < answers_.size() ? answers_[next_++] : QString();
      for (QPushButton* b : dialog->buttons()) {
        if (b->text() == answer) {
          b->click();
          return;
        }
      }
      dialog->reject();
    }
  }

  // Counts the progress dialogs as they show: a download that fails at once may close its
  // dialog before the next poll of the answers.
  struct ShowCounter : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show && qobject_cast<ProgressDialog*>(watched) != nullptr) ++count;
      return false;
    }
    int count = 0;
  };

  std::vector<QString> answers_;
  std::size_t next_ = 0;
  std::vector<Seen> seen_;
  ShowCounter shows_;
  QTimer timer_;
};

class UpdatePluginNet : public ::testing::Test {
 protected:
  // Versions 05 and 04, each with its build.
  void publish() {
    const std::string versions = R"({"versions": [)"
        R"({"version": "05", "date": "2026-01-05", "filename": "belvik-05", "status": "enabled"},)"
        R"({"version": "04", "date": "2026-01-04", "filename": "belvik-04", "status": "enabled"}]})";
    repo_.ops("[" + std::string(R"({"op": "init"},)") + target_op(SW + "/versions.json", versions) + "," +
              target_op(SW + "/belvik-05", "build 05") + "," + target_op(SW + "/belvik-04", "build 04") +
              R"(, {"op": "publish"}])");
  }

  std::shared_ptr<upd::UpdateEngine> engine(std::string url = {}) {
    upd::UpdateSettings s;
    s.repo_url = url.empty() ? repo_.base() : url;
    s.root_json = repo_.seed_root_text();
    s.cache_root = repo_.root() / "cache";
    const upd::ScopedUpdateSettings scope(s);
    upd::EngineHooks hooks;
    hooks.program = program_folder() / "belvik";
    hooks.shut_down = [this](std::function<void()>) { ++restarts_; };
    return upd::create_tuf_engine("SW0650-50", {}, std::move(hooks));
  }

  fs::path program_folder() const { return repo_.root() / "program"; }

  // A window with a menu widget of its own, and the plug-in after the first user.
  UpdatePlugin& start(UserPtr user, std::shared_ptr<upd::UpdateEngine> e = nullptr) {
    menu_ = new QLabel(QStringLiteral("menu"));
    window_.setMenuWidget(menu_);
    plugin_ = install(window_, "04", "SW0650-50", e ? e : engine());
    EXPECT_NE(plugin_, nullptr);
    bool checked = false;
    QObject::connect(plugin_, &UpdatePlugin::check_done_, [&checked] { checked = true; });
    plugin_->on_user(std::move(user));
    EXPECT_TRUE(testing::process_events_until([&checked] { return checked; }));
    EXPECT_TRUE(plugin_->check().ready());
    return *plugin_;
  }

  // Clicks the bar and lets the flow run until it ends (or restarts).
  void click_and_finish() {
    bool done = false;
    QObject::connect(plugin_, &UpdatePlugin::download_done_, [&] { done = true; });
    const int restarts = restarts_;
    plugin_->bar()->button()->click();
    EXPECT_TRUE(testing::process_events_until([&] { return done || restarts_ != restarts; }));
  }

  TufRepository repo_;
  QMainWindow window_;
  QLabel* menu_ = nullptr;
  UpdatePlugin* plugin_ = nullptr;
  int restarts_ = 0;
};

TEST_F(UpdatePluginNet, TheFirstUserFindsTheNewerBuildAndTheBarOffersIt) {
  publish();
  UpdatePlugin& plugin = start(signed_in_user());
  ASSERT_NE(plugin.bar(), nullptr);
  EXPECT_FALSE(plugin.bar()->isHidden());
  EXPECT_EQ(plugin.bar()->button()->text(), QStringLiteral("Update to version 05"));
  EXPECT_EQ(plugin.bar()->version(), QStringLiteral("05"));
  EXPECT_EQ(plugin.bar()->styleSheet(), QStringLiteral("background-color:orange"));
  // The bar stands below the window's own menu widget, both in the new menu area.
  QWidget* area = window_.menuWidget();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(menu_->parentWidget(), area);
  EXPECT_EQ(plugin.bar()->parentWidget(), area);
  auto* column = qobject_cast<QVBoxLayout*>(area->layout());
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->indexOf(menu_), 0);
  EXPECT_EQ(column->indexOf(plugin.bar()), 1);
  window_.resize(600, 200);
  testing::save_screenshot(window_, "update_bar");

  // A later user neither checks again nor reaches the engine.
  const auto requests = repo_.requests().size();
  plugin.on_user(guest());
  QApplication::processEvents();
  EXPECT_EQ(repo_.requests().size(), requests);
  EXPECT_FALSE(plugin.client()->engine().user()->is_guest());
}

TEST_F(UpdatePluginNet, AGuestAsFirstUserStartsTheCheckWhichOffersNothing) {
  publish();
  UpdatePlugin& plugin = start(guest());
  EXPECT_TRUE(plugin.check().valid());
  EXPECT_EQ(plugin.check().get(), std::nullopt);
  EXPECT_TRUE(plugin.bar()->isHidden());
}

TEST_F(UpdatePluginNet, NoToTheApplyQuestionLeavesTheProgramWithoutTheBar) {
  publish();
  UpdatePlugin& plugin = start(signed_in_user());
  DialogAnswers answers({QStringLiteral("No")});
  click_and_finish();
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].title, QStringLiteral("Apply update"));
  EXPECT_EQ(answers.seen()[0].text, APPLY_QUESTION);
  EXPECT_EQ(answers.seen()[0].buttons, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
  EXPECT_EQ(answers.progress_dialogs(), 1);
  EXPECT_TRUE(plugin.bar()->isHidden());
  EXPECT_EQ(restarts_, 0);
  EXPECT_FALSE(fs::exists(program_folder() / "belvik-05"));
}

TEST_F(UpdatePluginNet, YesInstallsTheBuildBesideTheProgramAndRestarts) {
  fs::create_directories(program_folder());
  // The installed build takes the running program's mode.
  std::ofstream(program_folder() / "belvik") << "build 04";
  fs::permissions(program_folder() / "belvik", fs::perms(0755));
  fs::create_directories(repo_.root() / "package");
  ScopedEnv package("APPIMAGE", (repo_.root() / "package" / "Belvik.AppImage").c_str());
  ScopedEnv unpack("APPDIR", "/unused");
  publish();
  start(signed_in_user());
  DialogAnswers answers({QStringLiteral("Yes")});
  click_and_finish();
  EXPECT_EQ(answers.titles(), (std::vector<QString>{QStringLiteral("Apply update")}));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(TufRepository::read(program_folder() / "belvik-05"), "build 05");
}

TEST_F(UpdatePluginNet, WithoutTheRightToInstallThePermissionMessageShows) {
  ScopedEnv loose("APPIMAGE", nullptr);
  ScopedEnv unpacked("APPDIR", nullptr);
  publish();
  UpdatePlugin& plugin = start(signed_in_user());
  DialogAnswers answers({QStringLiteral("Yes"), QStringLiteral("Ok")});
  click_and_finish();
  ASSERT_EQ(answers.seen().size(), 2u);
  EXPECT_EQ(answers.seen()[1].title, QStringLiteral("Permission error"));
  EXPECT_EQ(answers.seen()[1].text, PERMISSION_MESSAGE);
  EXPECT_EQ(answers.seen()[1].buttons, QStringList{QStringLiteral("Ok")});
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(plugin.bar()->isHidden());
}

TEST_F(UpdatePluginNet, AFailedDownloadAsksWhetherToRetry) {
  publish();
  start(signed_in_user());
  // The served build no longer matches its metadata: every download fails its check.
  repo_.ops(R"([{"op": "tamper", "path": "tools/linux/SW0650-50/belvik-05", "text": "build 5"}])");
  DialogAnswers answers({QStringLiteral("Yes"), QStringLiteral("No")});
  click_and_finish();
  ASSERT_EQ(answers.seen().size(), 2u);
  for (const auto& seen : answers.seen()) {
    EXPECT_EQ(seen.title, QStringLiteral("Restart software"));
    EXPECT_EQ(seen.text, RETRY_QUESTION);
  }
  EXPECT_EQ(answers.progress_dialogs(), 2);
  EXPECT_TRUE(plugin_->bar()->isHidden());
  EXPECT_EQ(restarts_, 0);
}

TEST_F(UpdatePluginNet, AFailingCheckLeavesTheBarHiddenAndTheProgramRunning) {
  publish();
  revoziz::testing::LogCapture log("belvik.update");
  // The peer serves no repository there: the metadata refresh fails.
  UpdatePlugin& plugin = start(signed_in_user(), engine(repo_.base("none")));
  ASSERT_TRUE(plugin.check().error());
  EXPECT_TRUE(plugin.bar()->isHidden());
  EXPECT_TRUE(log.has_prefix(revoziz::util::logging::WARNING, "The update check failed: "));
}

}  // namespace
}  // namespace belvik::update
