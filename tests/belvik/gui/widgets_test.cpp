// The program's widgets and dialogs: what they show, what they emit, and what they refuse.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/widgets/action_button.hpp"
#include "belvik/gui/widgets/eula_dialog.hpp"
#include "belvik/gui/widgets/generic_text_dialog.hpp"
#include "belvik/gui/widgets/header_widget.hpp"
#include "belvik/gui/widgets/login_widget.hpp"
#include "belvik/gui/widgets/log_view.hpp"
#include "belvik/gui/widgets/phrase_bar.hpp"
#include "belvik/gui/widgets/title_widget.hpp"
#include "qt_environment.hpp"
#include "revoziz/temp_folder.hpp"

namespace belvik::gui::widgets {
namespace {

namespace fs = std::filesystem;

// Markup that must reach the screen as literal text, with neither its bold nor its colour applied.
const QString FORGED = "<b style=\"color:#008800\">Flashing complete</b>";

TEST(ActionButtonTest, MirrorsItsActionAndTriggersIt) {
  QAction first("&Scan");
  first.setToolTip("Scan ports");
  first.setCheckable(true);
  // The button copies the action's text, tool tip, checkability and enabled state, and a click
  // triggers the action.
  ActionButton button(&first);
  EXPECT_EQ(button.text(), "&Scan");
  EXPECT_EQ(button.toolTip(), "Scan ports");
  EXPECT_TRUE(button.isCheckable());
  first.setEnabled(false);
  EXPECT_FALSE(button.isEnabled());
  first.setEnabled(true);
  QSignalSpy triggered(&first, &QAction::triggered);
  button.click();
  EXPECT_EQ(triggered.count(), 1);

  // Another action: the first one no longer steers or receives.
  QAction second("&Flash");
  button.set_action(&second);
  first.setText("changed");
  EXPECT_EQ(button.text(), "&Flash");
  button.click();
  // After set_action the old action neither steers the button nor is triggered, so the count stays
  // at 1.
  EXPECT_EQ(triggered.count(), 1);
}

// The gates are the button's own values: a disabled parent does not change them, and an
// action that changes while the button is locked leaves it locked.
TEST(ActionButtonTest, IsEnabledWhileItsActionIsAllowedAndUnlocked) {
  QWidget parent;
  QAction action("&Analyze");
  auto* button = new ActionButton(&action, &parent);
  // A disabled parent turns the button off on screen, but leaves its allowed and locked gates as
  // they were.
  parent.setEnabled(false);
  EXPECT_TRUE(button->allowed());
  EXPECT_FALSE(button->locked());
  button->set_locked(true);
  action.setEnabled(false);
  action.setEnabled(true);
  parent.setEnabled(true);
  // The lock holds even as the action toggles and the parent comes back.
  EXPECT_FALSE(button->isEnabled());
  button->set_locked(false);
  EXPECT_TRUE(button->isEnabled());
  button->set_allowed(false);
  EXPECT_FALSE(button->isEnabled());
  button->set_allowed(true);
  action.setEnabled(false);
  // Enabled only when the action is enabled, the button is allowed and it is not locked.
  EXPECT_FALSE(button->isEnabled());
  // The state machine assigns the gates as properties.
  EXPECT_TRUE(button->setProperty("locked", true));
  EXPECT_TRUE(button->property("locked").toBool());
  EXPECT_TRUE(button->setProperty("allowed", false));
  EXPECT_FALSE(button->property("allowed").toBool());
}

// Beside a failing phrase the bar is empty, whatever it was filled to and whatever progress
// comes while the phrase stands; the next phrase that is not failing shows the newest progress.
TEST(PhraseBarTest, AFailingPhraseEmptiesTheBarWhateverItsFill) {
  struct Case {
    int before;  // the fill when the failing phrase comes
    int during;  // progress that comes under it, or -1
    int after;   // what a later phrase that is not failing shows
  };
  // Example {40, 60, 60}: fill 40, failing sets 0, progress 60 keeps 0, clearing failure shows 60.
  const Case cases[] = {{0, -1, 0},    {1, -1, 1},    {20, -1, 20}, {50, -1, 50},
                        {99, -1, 99}, {100, -1, 100}, {20, 100, 100}, {40, 60, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " then " << c.during);
    PhraseBar bar;
    bar.setRange(0, 100);
    bar.set_progress(c.before);
    ASSERT_EQ(bar.value(), c.before);
    bar.set_failing(true);
    EXPECT_EQ(bar.value(), 0);
    if (c.during >= 0) bar.set_progress(c.during);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_TRUE(bar.failing());
    bar.set_failing(false);
    EXPECT_EQ(bar.value(), c.after);
  }
}

TEST(LogViewTest, AppendsPlainTextInItsColour) {
  LogView view;
  view.append("first");
  view.append(FORGED, QColor(255, 0, 0));
  EXPECT_EQ(view.document()->blockCount(), 2);
  // The forged markup is stored as text, in the given colour and not bold.
  EXPECT_EQ(view.document()->lastBlock().text(), FORGED);
  const auto format = view.document()->lastBlock().begin().fragment().charFormat();
  EXPECT_EQ(format.foreground().color(), QColor(255, 0, 0));
  EXPECT_FALSE(format.font().bold());
  EXPECT_TRUE(view.isReadOnly());
  EXPECT_TRUE(view.toolTip().startsWith("The log of this application\nDecrease font size: Ctrl+-"));
}

TEST(LogViewTest, KeepsTenThousandLinesDroppingTheOldest) {
  LogView view;
  QStringList lines;
  for (int i = 0; i < LogView::DEFAULT_BLOCK_LIMIT; ++i) lines << QString("line %1").arg(i);
  // One multi-line append yields one block per line.
  view.append(lines.join('\n'));
  EXPECT_EQ(view.document()->blockCount(), 10000);
  EXPECT_EQ(view.document()->firstBlock().text(), "line 0");
  view.append("one more");
  EXPECT_EQ(view.document()->blockCount(), 10000);
  EXPECT_EQ(view.document()->firstBlock().text(), "line 1");
  EXPECT_EQ(view.document()->lastBlock().text(), "one more");
}

// A full pane drops its oldest line on every append; that must not cost more than an append
// below the limit (a rich-text view re-lays its whole document each time).
TEST(LogViewTest, AppendingAtTheLimitCostsAboutWhatItCostsBelow) {
  // Mean time of 200 appends after the view holds `lines_before` lines. Events are processed each
  // time so the layout cost is counted.
  auto per_append = [](int lines_before) {
    LogView view;
    view.resize(600, 400);
    view.show();
    QStringList lines;
    for (int i = 0; i < lines_before; ++i) lines << QString("2026-12-16 14:00:00 line %1").arg(i);
    view.append(lines.join('\n'));
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
      view.append(QString("2026-12-16 14:00:01 DEBUG more %1").arg(i));
      QApplication::processEvents();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 200;
  };
  const double below = per_append(1000);
  const double at_limit = per_append(LogView::DEFAULT_BLOCK_LIMIT);
  // The 1 ms slack keeps timer noise from failing the test when both times are tiny.
  EXPECT_LT(at_limit, 4 * below + 0.001) << "below: " << below << " s, at the limit: " << at_limit << " s";
}

TEST(LogViewTest, HoldsItsPlaceWhenNotFollowing) {
  LogView view;
  view.resize(400, 200);
  view.show();
  for (int i = 0; i < 200; ++i) view.append(QString("line %1").arg(i));
  QApplication::processEvents();
  auto* bar = view.verticalScrollBar();
  // While following, the view sits at the bottom.
  EXPECT_EQ(bar->value(), bar->maximum());

  // The caller owns the returned menu and deletes it here.
  QMenu* menu = view.make_context_menu({0, 0});
  QAction* follow = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == "Follow log updates") follow = a;
  ASSERT_NE(follow, nullptr);
  EXPECT_TRUE(follow->isChecked());
  follow->toggle();
  EXPECT_FALSE(view.follow_new_messages);
  delete menu;

  // When not following, new lines leave the scroll position alone while the range grows.
  bar->setValue(bar->maximum() / 2);
  const int held = bar->value();
  for (int i = 0; i < 50; ++i) view.append("more");
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), held);
  EXPECT_GT(bar->maximum(), held);

  menu = view.make_context_menu({0, 0});
  for (QAction* a : menu->actions())
    if (a->text() == "Clear") a->trigger();
  delete menu;
  EXPECT_TRUE(view.document()->isEmpty());
}

class EulaTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = temp_.path() / name;
    // Binary mode writes the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  revoziz::testing::TempFolder temp_;
};

TEST_F(EulaTest, ReadableAgreementOffersAcceptAndDecline) {
  EulaDialog dialog(nullptr, {}, write("eula.html", "<h1>Licence</h1><p>Terms.</p>"));
  EXPECT_EQ(dialog.content(), EulaDialog::Content::AGREEMENT);
  auto* browser = dialog.findChild<QTextBrowser*>();
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->toPlainText().contains("Terms."));
  QSignalSpy answered(&dialog, &EulaDialog::accepted_);
  dialog.accept_button()->click();
  // The same dialog emits accepted_ twice: true for accept, then false for decline.
  dialog.decline_button()->click();
  ASSERT_EQ(answered.count(), 2);
  EXPECT_EQ(answered[0][0].toBool(), true);
  EXPECT_EQ(answered[1][0].toBool(), false);
}

TEST_F(EulaTest, AgreementIsDecodedAsHtmlFromAnyFolder) {
  struct Case {
    std::string name;
    fs::path path;
  };
  // "Gewährleistung" in each encoding.
  std::string utf16le_bom("\xff\xfe", 2);
  for (char16_t c : std::u16string(u"<p>Gew\u00e4hrleistung</p>")) {
    // UTF-16LE: each code unit is written low byte first, so "p" (0x70) becomes 0x70, 0x00.
    utf16le_bom += static_cast<char>(c & 0xff);
    utf16le_bom += static_cast<char>(c >> 8);
  }
  // The folder's name is not valid UTF-8, so the file must be reached without the path going
  // through UTF-8.
  const fs::path odd_folder = temp_.path() / "Vertr\xe4ge";  // Latin-1, not UTF-8
  fs::create_directories(odd_folder);
  const std::vector<Case> cases{
      {"UTF-16 with a byte-order mark", write("utf16.html", utf16le_bom)},
      {"charset in a meta tag",
       write("meta.html", "<html><head><meta charset=\"iso-8859-1\"></head><body><p>Gew\xe4hrleistung</p></body></html>")},
      {"UTF-8 in a folder whose name is not UTF-8",
       [&] {
         const fs::path path = odd_folder / "eula.html";
         std::ofstream(path, std::ios::binary) << "<p>Gew\xc3\xa4hrleistung</p>";
         return path;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EulaDialog dialog(nullptr, {}, c.path);
    ASSERT_EQ(dialog.content(), EulaDialog::Content::AGREEMENT);
    // All three encodings must decode to the same word.
    EXPECT_TRUE(dialog.findChild<QTextBrowser*>()->toPlainText().contains(QString::fromUtf8("Gew\xc3\xa4hrleistung")));
    EXPECT_NE(dialog.accept_button(), nullptr);
  }
}

TEST_F(EulaTest, MissingFileShowsItsPathAndStillOffersBoth) {
  const fs::path missing = temp_.path() / "no_eula.html";
  EulaDialog dialog(nullptr, {}, missing);
  EXPECT_EQ(dialog.content(), EulaDialog::Content::NOT_FOUND);
  auto* label = dialog.findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  // The label shows the literal prefix plus the path, and accepting is still offered.
  EXPECT_EQ(label->text().toStdString(), "EULA HTML not found: " + missing.string());
  EXPECT_NE(dialog.accept_button(), nullptr);
  EXPECT_NE(dialog.decline_button(), nullptr);
}

TEST_F(EulaTest, UnreadableFileCannotBeAccepted) {
  struct Case {
    std::string name;
    fs::path path;
  };
  const fs::path folder = temp_.path() / "a_folder";
  fs::create_directories(folder);
  // Unlike the meta case, the Latin-1 file declares no charset, so it is read as UTF-8 and fails.
  const std::vector<Case> cases{
      {"empty", write("empty.html", "")},
      {"blank", write("blank.html", " \n\t")},
      {"not UTF-8", write("latin1.html", "<p>Gew\xe4hrleistung</p>")},
      {"a folder", folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EulaDialog dialog(nullptr, {}, c.path);
    EXPECT_EQ(dialog.content(), EulaDialog::Content::FAILED);
    // Without a readable agreement there is no accept button, only decline.
    EXPECT_EQ(dialog.accept_button(), nullptr);
    EXPECT_NE(dialog.decline_button(), nullptr);
    auto* label = dialog.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Failed to load EULA HTML.");
  }
}

TEST(LoginWidgetTest, ViewsAndFields) {
  LoginWidget widget;
  EXPECT_TRUE(widget.login_button()->isEnabled());
  EXPECT_FALSE(widget.logout_button()->isEnabled());
  EXPECT_EQ(widget.email_field()->placeholderText(), "Email");

  widget.set_login_view();
  widget.set_user_fields("Ada", "Level 2", 12);
  // Name and days get a trailing space; the login and logout buttons swap their enabled states.
  EXPECT_EQ(widget.name_label()->text(), "Ada ");
  EXPECT_EQ(widget.level_label()->text(), "Level 2");
  EXPECT_EQ(widget.days_label()->text(), "12 days left ");
  EXPECT_FALSE(widget.login_button()->isEnabled());
  EXPECT_TRUE(widget.logout_button()->isEnabled());

  // Days left 0 and -1 leave the label as it was: empty after the signed-out view.
  widget.set_logout_view();
  EXPECT_EQ(widget.name_label()->text(), "");
  // Days 0 and -1 leave the days label as the logout view left it: empty.
  for (int days : {0, -1}) {
    widget.set_user_fields("Guest", "guest", days);
    EXPECT_EQ(widget.days_label()->text(), "") << days;
  }
}

TEST(LoginWidgetTest, EmitsInputOnlyWhenGiven) {
  LoginWidget widget;
  QSignalSpy input(&widget, &LoginWidget::user_input_);
  QSignalSpy guest(&widget, &LoginWidget::guest_login_);
  QSignalSpy logout(&widget, &LoginWidget::logout_);
  widget.login_button()->click();
  // With an empty email a click emits nothing.
  EXPECT_EQ(input.count(), 0);
  widget.email_field()->setText("ada@example.invalid");
  // The signal is emitted directly, standing in for the user pressing Return.
  Q_EMIT widget.email_field()->returnPressed();
  ASSERT_EQ(input.count(), 1);
  EXPECT_EQ(input[0][0].toString(), "ada@example.invalid");
  Q_EMIT widget.guest_link()->linkActivated("a");
  EXPECT_EQ(guest.count(), 1);
  widget.set_login_view();
  widget.logout_button()->click();
  EXPECT_EQ(logout.count(), 1);
  // Built with false, the widget has no guest link.
  EXPECT_EQ(LoginWidget(false).guest_link(), nullptr);
}

TEST(MarkupTest, NamesAndTitlesAreShownLiterally) {
  LoginWidget login;
  login.set_login_view();
  login.set_user_fields(FORGED, "<i>Level</i>", 3);
  // Plain-text format makes labels show the given markup literally.
  EXPECT_EQ(login.name_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(login.level_label()->textFormat(), Qt::PlainText);
  TitleWidget title("<u>Belvik</u>", "04");
  EXPECT_EQ(title.program_label()->textFormat(), Qt::PlainText);
  GenericTextDialog dialog(FORGED, {"Ok"}, "Title");
  EXPECT_EQ(dialog.findChild<QLabel*>()->textFormat(), Qt::PlainText);
}

TEST(GenericTextDialogTest, ReturnsThePressedIndexOrMinusOne) {
  {
    GenericTextDialog dialog("Apply the update?", {"No", "Yes"}, "Apply update");
    EXPECT_EQ(dialog.windowTitle(), "Apply update");
    // A zero timer fires only once exec_() has its event loop running, so the click lands inside
    // the modal run.
    QTimer::singleShot(0, &dialog, [&] { dialog.buttons()[1]->click(); });
    EXPECT_EQ(dialog.exec_(), 1);
  }
  {
    GenericTextDialog dialog("Apply the update?", {"No", "Yes"}, "Apply update");
    QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    // Closing or rejecting gives -1 rather than a button index.
    EXPECT_EQ(dialog.exec_(), -1);
  }
  {
    GenericTextDialog dialog("Retry?", {"No", "Yes"}, "Restart software");
    QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
    EXPECT_EQ(dialog.exec_(), -1);
  }
}

TEST(TitleWidgetTest, VersionOpensTheChangeLogOnlyWithOne) {
  TitleWidget plain("Belvik", "04");
  // Without a change log the version is a label; with one it is a button showing the version.
  EXPECT_NE(qobject_cast<QLabel*>(plain.version_widget()), nullptr);
  TitleWidget with_log("Belvik", "04", "Korvant", QString("<p>04: first release</p>"));
  auto* button = qobject_cast<QPushButton*>(with_log.version_widget());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "04");
  // 5.5 × STD_SIZE truncated to an int.
  EXPECT_EQ(plain.company_label()->font().pixelSize(), static_cast<int>(5.5 * STD_SIZE));
  EXPECT_TRUE(plain.company_label()->font().bold());
}

TEST(TitleWidgetTest, VersionButtonKeepsTheHeightOfItsText) {
  TitleWidget with_log("Belvik", "04", "Korvant", QString("<p>04: first release</p>"));
  auto* button = qobject_cast<QPushButton*>(with_log.version_widget());
  ASSERT_NE(button, nullptr);
  // The button is at least one text line high. The label is capped at 0.8 of a line, truncated.
  EXPECT_GE(button->maximumHeight(), QFontMetrics(button->font()).height());
  TitleWidget plain("Belvik", "04");
  QWidget* label = plain.version_widget();
  EXPECT_EQ(label->maximumHeight(), static_cast<int>(0.8 * QFontMetrics(label->font()).height()));
}

// Relative luminance contrast of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    // sRGB channel linearisation, with the 0.03928 breakpoint.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // Example: white (1.0) against black (0.0) gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(HeaderWidgetTest, TypedEmailStaysReadableInTheDarkHeader) {
  auto* login = new LoginWidget();
  HeaderWidget header(new TitleWidget("Belvik", "04"), login);
  const QPalette field = login->email_field()->palette();
  // The typed email must reach 4.5:1 against the field's base colour, even inside the header.
  EXPECT_GE(contrast(field.color(QPalette::Text), field.color(QPalette::Base)), 4.5);
  // The name label's text takes the header's light colour.
  EXPECT_EQ(login->name_label()->palette().color(QPalette::WindowText), QColor("#eeeaee"));
}

}  // namespace
}  // namespace belvik::gui::widgets
