// Every widget and dialog rendered offscreen into build/screenshots/, for a reviewer to look
// at; the test asks only that each image shows drawn text (fonts were found), not pixels.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>

#include "belvik/gui/changelog.hpp"
#include "belvik/gui/constants.hpp"
#include "belvik/gui/widgets/action_button.hpp"
#include "belvik/gui/widgets/eula_dialog.hpp"
#include "belvik/gui/widgets/extra_widgets.hpp"
#include "belvik/gui/widgets/flash_log_view.hpp"
#include "belvik/gui/widgets/generic_text_dialog.hpp"
#include "belvik/gui/widgets/header_widget.hpp"
#include "belvik/gui/widgets/log_view.hpp"
#include "belvik/gui/widgets/login_widget.hpp"
#include "belvik/gui/widgets/title_widget.hpp"
#include "qt_environment.hpp"
#include "revoziz/temp_folder.hpp"

namespace belvik::gui::widgets {
namespace {

namespace fs = std::filesystem;

// One screenshot: name is both the PNG's file stem and the trace label, and make builds a fresh
// widget.
struct Shot {
  std::string name;
  std::function<std::unique_ptr<QWidget>()> make;
  // The text's colour, and the part of the image where text must be (the whole when empty).
  QColor text = QColor(0, 0, 0);
  // Returns a rectangle in the widget's logical coordinates; the loop scales it to image pixels.
  std::function<QRect(QWidget&)> region = {};
};

TEST(Screenshots, EveryWidgetShowsItsText) {
  revoziz::testing::TempFolder temp;
  const fs::path eula = temp.path() / "eula.html";
  std::ofstream(eula) << "<h2>End-user licence agreement</h2><p>By using this program you agree "
                         "to the terms below.</p><ol><li>Use it for Korvant devices.</li></ol>";
  const fs::path bad_eula = temp.path() / "bad.html";
  // The file behind the shot named eula_dialog_failed.
  std::ofstream(bad_eula) << "\xff\xfe";

  const std::vector<Shot> shots{
      {"action_button",
       [] {
         // The action is parented only once the button exists, so it is freed together with the
         // button.
         auto* action = new QAction("&Flash");
         auto button = std::make_unique<ActionButton>(action);
         action->setParent(button.get());
         return button;
       }},
      {"log_view",
       [] {
         auto view = std::make_unique<LogView>();
         view->append("2026-12-16 07:00:00 Starting up.");
         view->append("2026-12-16 07:00:01 Status update (failure): Device not responding.",
                      COLOR.LOGGING_WARNING);
         // Markup passed as text, so the shot shows the tags literally in the error colour.
         view->append("2026-12-16 07:00:02 <b>markup stays text</b>", COLOR.LOGGING_ERROR);
         return view;
       }},
      {"eula_dialog", [&] { return std::make_unique<EulaDialog>(nullptr, Qt::WindowFlags{}, eula); }},
      {"eula_dialog_missing",
       [&] { return std::make_unique<EulaDialog>(nullptr, Qt::WindowFlags{}, temp.path() / "none.html"); }},
      {"eula_dialog_failed",
       [&] { return std::make_unique<EulaDialog>(nullptr, Qt::WindowFlags{}, bad_eula); }},
      {"login_widget_signed_out", [] { return std::make_unique<LoginWidget>(); }},
      {"login_widget_signed_in",
       [] {
         auto login = std::make_unique<LoginWidget>();
         login->set_login_view();
         login->set_user_fields("Ada Lovelace", "Level 2", 14);
         return login;
       }},
      {"title_widget",
       [] { return std::make_unique<TitleWidget>("Belvik", "04", "Korvant", QString("<p>04</p>")); }},
      {"header_widget",
       [] {
         auto* title = new TitleWidget("Belvik", "04", "Korvant", QString("<p>04</p>"));
         return std::make_unique<HeaderWidget>(title, new LoginWidget());
       },
       QColor(0xee, 0xea, 0xee),
       [](QWidget& w) { return static_cast<HeaderWidget&>(w).title_widget()->geometry(); }},
      {"generic_text_dialog",
       [] {
         return std::make_unique<GenericTextDialog>(
             "\nSoftware update has been successfully downloaded.\nAre sure you want to apply "
             "the update?\n\nThis will restart your client.\n",
             QStringList{"No", "Yes"}, "Apply update");
       }},
      {"changelog_dialog",
       [] {
         return make_changelog_dialog(
             "<h2>Change log</h2><h3>04</h3><ul><li>First release of the new window.</li></ul>");
       }},
      {"buttonless_dock_widget",
       [] {
         auto dock = std::make_unique<ButtonlessDockWidget>("Device log");
         dock->setWidget(new LogView());
         dock->setTitleBarBackgroundColor(QColor(200, 200, 255));
         return dock;
       }},
      {"login_dialog", [] { return std::make_unique<LoginDialog>(); }},
      {"feedback_bar",
       [] {
         auto bar = std::make_unique<FeedbackBar>();
         bar->update_feedback("Flashing complete", STATUS::SUCCESS);
         // Sized in STD_SIZE units.
         bar->resize(60 * STD_SIZE, 3 * STD_SIZE);
         return bar;
       }},
      {"info_dialog",
       [] {
         return app_info_dialog("Belvik", "04",
                                "GUI application for programming Korvant devices with new "
                                "firmware, assets and prepackaged settings.");
       }},
      {"flash_log_view",
       [] {
         return FlashLogViewBuilder()
             .add_group(1, "Sources")
             .add_checkbox(10, "Radio")
             .add_checkbox(11, "Safety", false)
             .add_group(2, "Levels")
             .add_checkbox(20, "Errors")
             .build();
       }},
  };
  for (const auto& shot : shots) {
    // Each failure below names the shot.
    SCOPED_TRACE(shot.name);
    auto widget = shot.make();
    // Lays the widget out, shows it, grabs it, saves the PNG and hides the widget again.
    QImage image = testing::save_screenshot(*widget, shot.name);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(fs::exists(fs::path(REVOZIZ_BINARY_DIR) / "screenshots" / (shot.name + ".png")));
    if (shot.region) {
      const qreal ratio = image.devicePixelRatio();
      const QRect r = shot.region(*widget);
      // Example: at ratio 2 a title rect at (10, 5) sized 100×20 becomes (20, 10) sized 200×40 in
      // the image.
      image = image.copy(QRect(r.topLeft() * ratio, r.size() * ratio));
    }
    // More than 20 pixels within 40 of the text colour on every channel counts as drawn text.
    EXPECT_GT(testing::pixels_near(image, shot.text, 40), 20) << "no drawn text";
  }
}

}  // namespace
}  // namespace belvik::gui::widgets
