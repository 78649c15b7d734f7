// The small GUI building blocks: status logging, style sheets, action names, fonts, the
// interactable-widget list and the change log's links.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "belvik/gui/action_factory.hpp"
#include "belvik/gui/changelog.hpp"
#include "belvik/gui/constants.hpp"
#include "belvik/gui/contrast.hpp"
#include "belvik/gui/css.hpp"
#include "belvik/gui/feedback.hpp"
#include "belvik/gui/font_editor.hpp"
#include "belvik/gui/widget_tools.hpp"
#include "revoziz/util/logging/logger.hpp"
#include "support/log_capture.hpp"

namespace belvik::gui {
namespace {

namespace lg = revoziz::util::logging;

// The status decides both level and wording. FAIL logs a warning tagged "(failure)", ERROR logs an
// error tagged "(error)", and others log untagged. A period is added unless the phrase already
// ends in ".", "!" or "?". The empty FAIL phrase gets none.
TEST(LogFeedback, LogsTheStatusPhraseAsASentence) {
  struct Case {
    std::string phrase;
    int status;
    int level;
    std::string message;
  };
  const std::vector<Case> cases{
      {"Device not responding", STATUS::FAIL, lg::WARNING,
       "Status update (failure): Device not responding."},
      {"Flashing complete", STATUS::SUCCESS, lg::INFO, "Status update: Flashing complete."},
      {"Scanning", STATUS::NORMAL, lg::INFO, "Status update: Scanning."},
      {"Unexpected error; see application log", STATUS::ERROR, lg::ERROR,
       "Status update (error): Unexpected error; see application log."},
      {"Check the cable!", STATUS::WARNING, lg::WARNING, "Status update: Check the cable!"},
      {"Overwrite?", STATUS::NORMAL, lg::INFO, "Status update: Overwrite?"},
      {"Done.", STATUS::NORMAL, lg::INFO, "Status update: Done."},
      {"", STATUS::FAIL, lg::WARNING, "Status update (failure): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    // A fresh capture per case, so each case sees only its own message.
    revoziz::testing::LogCapture log("belvik.test");
    log_feedback(lg::get_logger("belvik.test"), c.phrase, c.status);
    EXPECT_EQ(log.messages(c.level), std::vector<std::string>{c.message});
  }
}

TEST(Css, DeclarationsFromColours) {
  // Every channel, alpha included, is written as 0 to 255.
  EXPECT_EQ(colour_to_css_background(QColor(255, 0, 0)), "background: rgba(255, 0, 0, 255);");
  EXPECT_EQ(colour_to_css_declaration(QColor(0, 136, 0, 128)), "color: rgba(0, 136, 0, 128);");
  EXPECT_EQ(colour_to_css_value(QColor(1, 2, 3, 4)), "rgba(1, 2, 3, 4)");
  EXPECT_EQ(format_css_declaration("margin", "2px"), "margin: 2px;");
}

TEST(Constants, FixedColoursAndTheSizeUnit) {
  EXPECT_EQ(COLOR.LOGGING_WARNING, QColor(170, 170, 0));
  EXPECT_EQ(COLOR.LOGGING_SUCCESS, QColor(0, 136, 0));
  EXPECT_EQ(COLOR.LOGGING_ERROR, QColor(255, 0, 0));
  EXPECT_EQ(status_colour(STATUS::SUCCESS), COLOR.GREEN);
  EXPECT_EQ(status_colour(STATUS::WARNING), COLOR.YELLOW);
  // NORMAL has no colour: the returned QColor is invalid.
  EXPECT_FALSE(status_colour(STATUS::NORMAL).isValid());
  // Fonts are present: the letter x has a width.
  EXPECT_GT(STD_SIZE, 0);
  EXPECT_EQ(std::string(FILENAME_SETTINGS), "korvant");
}

TEST(ActionFactory, NamesActionsAfterTheirTexts) {
  QObject parent;
  ActionFactory factory(&parent);
  // The object name comes from the text: "&" removed, lowercase, spaces to underscores. The second
  // argument sets both the status tip and the tool tip.
  QAction* scan = factory.make("&Scan", "Scan ports for connected devices");
  EXPECT_EQ(scan->objectName(), "scan");
  EXPECT_EQ(scan->parent(), &parent);
  EXPECT_EQ(scan->statusTip(), "Scan ports for connected devices");
  EXPECT_EQ(scan->toolTip(), "Scan ports for connected devices");
  EXPECT_EQ(factory.make("Run wizard")->objectName(), "run_wizard");
  // An explicit name replaces the derived one, and the trailing map sets QObject properties.
  EXPECT_EQ(factory.make("&Log", {}, QString("log_pane"))->objectName(), "log_pane");
  QAction* log = factory.make("&Log", {}, std::nullopt, {{"checkable", true}});
  EXPECT_TRUE(log->isCheckable());
}

TEST(FontEditor, ShortcutsKeepSizesBetweenSevenAndFifteen) {
  QTextEdit a;
  QTextEdit b;
  QFont font = a.font();
  font.setPointSize(11);
  a.setFont(font);
  FontEditor editor({&a, &b});
  // The editor gives every widget the first widget's size, 11.
  EXPECT_EQ(b.font().pointSize(), 11);

  // Sizes stay within 7 to 15. An increase at 15 and a decrease at 7 change nothing, and 7
  // followed by an increase gives 8 on both edits.
  editor.set_size(15);
  editor.incr_size();
  EXPECT_EQ(editor.size(), 15);
  editor.set_size(7);
  editor.decr_size();
  EXPECT_EQ(editor.size(), 7);
  editor.incr_size();
  EXPECT_EQ(a.font().pointSize(), 8);
  EXPECT_EQ(b.font().pointSize(), 8);
  editor.set_size_std();
  EXPECT_EQ(editor.size(), std::clamp(STD_FONT.pointSize(), 7, 15));

  // A size read back from the settings store is clamped.
  editor.set_size(40);
  EXPECT_EQ(editor.size(), 15);
  editor.set_size(-3);
  EXPECT_EQ(editor.size(), 7);
  // With no widgets the size is -1.
  EXPECT_EQ(FontEditor({}).size(), -1);
}

TEST(InteractableWidgets, ListedByKindInOrder) {
  QWidget parent;
  auto* layout = new QVBoxLayout(&parent);
  auto* box = new QCheckBox(&parent);
  auto* field = new QLineEdit(&parent);
  auto* button = new QPushButton(&parent);
  auto* combo = new QComboBox(&parent);
  layout->addWidget(new QLabel(&parent));
  auto* action = new QAction(&parent);
  // The widgets were created as box, field, button, combo. The result is ordered by kind instead,
  // puts the action last and leaves out the label.
  const std::vector<QObject*> expected{button, field, box, combo, action};
  EXPECT_EQ(iter_interactable_widgets(&parent), expected);
}

TEST(FixButtons, WidensPushButtonsOnWindowsOnly) {
  for (auto os : {revoziz::app::Os::WINDOWS, revoziz::app::Os::LINUX}) {
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    auto* button = new QPushButton("OK");
    layout->addWidget(button);
    auto* box = new QCheckBox("Box");
    layout->addWidget(box);
    fix_buttons(&parent, os);
    // The widening runs only for Windows, sets push buttons to 12 STD_SIZE, and leaves check boxes
    // at 0.
    EXPECT_EQ(button->minimumWidth() == 12 * STD_SIZE, os == revoziz::app::Os::WINDOWS);
    EXPECT_EQ(box->minimumWidth(), 0);
  }
}

// Reference values of the WCAG 2 formula.
TEST(Contrast, RatiosAndTintsThatTextCanBeReadOn) {
  EXPECT_DOUBLE_EQ(contrast_ratio(Qt::black, Qt::white), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio(Qt::white, Qt::white), 1.0);
  EXPECT_NEAR(contrast_ratio(QColor("#777777"), Qt::white), 4.48, 0.01);
  EXPECT_NEAR(contrast_ratio(QColor("#960000"), Qt::white), 9.15, 0.05);
  EXPECT_NEAR(contrast_ratio(QColor("#960000"), QColor("#308cc6")), 2.48, 0.05);
  // The ratio is symmetric in its two colours.
  EXPECT_DOUBLE_EQ(contrast_ratio(QColor("#960000"), QColor("#308cc6")),
                   contrast_ratio(QColor("#308cc6"), QColor("#960000")));

  const QColor blue("#308cc6");
  // The result must keep #960000 text at MIN_TEXT_CONTRAST or above, even after lightening by 20
  // percent, and must not be the second colour.
  const QColor tint = readable_tint(blue, Qt::white, {QColor("#960000")});
  EXPECT_GE(contrast_ratio(QColor("#960000"), tint), MIN_TEXT_CONTRAST);
  EXPECT_GE(contrast_ratio(QColor("#960000"), tint.lighter(120)), MIN_TEXT_CONTRAST);
  EXPECT_NE(tint, QColor(Qt::white));  // still a tint, not the background
  // A colour already readable is returned unchanged. When no step is enough, the second colour
  // comes back.
  EXPECT_EQ(readable_tint(Qt::white, Qt::black, {Qt::black}), QColor(Qt::white));  // readable as it is
  EXPECT_EQ(readable_tint(blue, Qt::white, {Qt::white}), QColor(Qt::white));       // no step suffices
}

TEST(EditFont, SetsWhatItIsGiven) {
  QLabel label;
  // Pixel size 20 with bold, underline and monospace family all set. The call without arguments
  // leaves the font untouched.
  edit_font(&label, 20, true, true, true);
  EXPECT_EQ(label.font().pixelSize(), 20);
  EXPECT_TRUE(label.font().bold());
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.font().family(), "monospace");
  QLabel plain;
  const QFont before = plain.font();
  edit_font(&plain);
  EXPECT_EQ(plain.font(), before);
}

TEST(Changelog, OpensOnlyWebAndMailLinks) {
  EXPECT_TRUE(is_openable_link(QUrl("https://example.invalid/notes")));
  EXPECT_TRUE(is_openable_link(QUrl("http://example.invalid/")));
  EXPECT_TRUE(is_openable_link(QUrl("mailto:support@example.invalid")));
  // Only http, https and mailto open; other schemes, relative links and the empty URL do not.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                              "relative/page.html", ""})
    EXPECT_FALSE(is_openable_link(QUrl(refused))) << refused;
}

TEST(Changelog, DialogHasOneReturnButton) {
  auto dialog = make_changelog_dialog("<p>Release 04</p>");
  EXPECT_EQ(dialog->size(), QSize(1000, 800));
  const auto buttons = dialog->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "Return");
  // The single "Return" button accepts the dialog.
  buttons[0]->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

}  // namespace
}  // namespace belvik::gui
