/*
 * Small widgets and dialogs for the main window. A dock's title bar is a plain label that follows
 * the window title. A login dialog emits the entered email, and a feedback bar colours itself by
 * status. InfoDialog lists key-value lines, and its factory functions fill it for the user, the
 * application or the version. wrap_keeping_words breaks the application's description into lines.
 */
#include "belvik/gui/widgets/extra_widgets.hpp"

#include <QGridLayout>
#include <QRegularExpression>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/widget_tools.hpp"
#include "belvik/gui/css.hpp"

namespace belvik::gui::widgets {

ButtonlessDockWidget::ButtonlessDockWidget(const QString& title, QWidget* parent)
    : QDockWidget(title, parent), label_(plain_label(title, this)) {
  setTitleBarWidget(label_);
  // Later title changes are forwarded, so the label never shows a stale title.
  connect(this, &QWidget::windowTitleChanged, label_, &QLabel::setText);
}

void ButtonlessDockWidget::setTitleBarBackgroundColor(const QColor& colour) {
  // The style sheet is set on the label alone, so only the title bar changes colour.
  label_->setStyleSheet(colour_to_css_background(colour));
}

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("Korvant Login"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* grid = new QGridLayout(this);
  grid->addWidget(plain_label(QStringLiteral("Please enter your account email:"), this), 0, 0, 1, 3);
  email_ = new QLineEdit(this);
  email_->setPlaceholderText(QStringLiteral("email"));
  grid->addWidget(email_, 1, 0, 1, 3);
  login_ = new QPushButton(QStringLiteral("Login"), this);
  login_->setAutoDefault(true);
  // The button sits in row 3, column 2, which leaves row 2 empty as a gap.
  grid->addWidget(login_, 3, 2);
  connect(login_, &QPushButton::clicked, this, [this] {
    // An empty field emits nothing. The text is not trimmed, so a field of blanks is still sent.
    if (!email_->text().isEmpty()) Q_EMIT user_input_(email_->text());
  });
}

FeedbackBar::FeedbackBar(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setAutoFillBackground(true);
  // The neutral palette is captured once. Each coloured case starts from it, so only the Window
  // role differs from neutral.
  neutral_ = palette();
}

void FeedbackBar::update_feedback(const QString& text, int level) {
  setText(text);
  QPalette coloured = neutral_;
  switch (level) {
    case STATUS::NORMAL:
      setPalette(neutral_);
      break;
    case STATUS::SUCCESS:
      coloured.setColor(QPalette::Window, QColor(QStringLiteral("#90b8db2c")));
      setPalette(coloured);
      break;
    case STATUS::FAIL:
    case STATUS::ERROR:
      coloured.setColor(QPalette::Window, QColor(QStringLiteral("#90e6592a")));
      setPalette(coloured);
      break;
    // Any other level changes the text but keeps whatever palette the previous call set.
    default:
      break;
  }
}

InfoDialog::InfoDialog(const std::vector<std::pair<QString, QString>>& information,
                       const QString& footer, QWidget* parent)
    : QDialog(parent) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* grid = new QGridLayout(this);
  int row = 0;
  for (const auto& [key, value] : information)
    grid->addWidget(plain_label(key + QStringLiteral(": ") + value, this), row++, 0);
  // The footer takes a row only when it is non-empty.
  if (!footer.isEmpty()) grid->addWidget(plain_label(footer, this), row++, 0);
  auto* back = new QPushButton(QStringLiteral("Return"), this);
  // done(0) closes the dialog with a result of 0.
  connect(back, &QPushButton::clicked, this, [this] { done(0); });
  grid->addWidget(back, row, 0);
}

std::unique_ptr<InfoDialog> user_info_dialog(const QString& display_name, const QString& email,
                                             const QString& username, int level,
                                             const QString& level_name, QWidget* parent) {
  return std::make_unique<InfoDialog>(
      std::vector<std::pair<QString, QString>>{
          {QStringLiteral("Name"), display_name},
          {QStringLiteral("Email"), email},
          {QStringLiteral("Account (username)"), username},
          {QStringLiteral("Access level"), QStringLiteral("%1 (%2)").arg(level).arg(level_name)}},
      QString(), parent);
}

std::unique_ptr<InfoDialog> app_info_dialog(const QString& name, const QString& version,
                                            const QString& description, QWidget* parent) {
  return std::make_unique<InfoDialog>(
      std::vector<std::pair<QString, QString>>{{QStringLiteral("Application name"), name},
                                               {QStringLiteral("Version ID"), version}},
      wrap_keeping_words(description, 40), parent);
}

std::unique_ptr<InfoDialog> version_info_dialog(const QString& version, QWidget* parent) {
  return std::make_unique<InfoDialog>(
      std::vector<std::pair<QString, QString>>{{QStringLiteral("Version ID"), version}}, QString(),
      parent);
}

QString wrap_keeping_words(const QString& text, int width) {
  // The text is split on runs of whitespace with empty parts skipped, so the original line breaks
  // are not kept.
  const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  QStringList lines;
  QString line;
  for (const QString& word : words) {
    // With a width of 10, "alpha beta gamma" gives "alpha beta" (5 + 1 + 4 = 10, not over the
    // width) and then "gamma". A word longer than the width stands alone on its own line,
    // unbroken.
    if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
      lines << line;
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  if (!line.isEmpty()) lines << line;
  return lines.join(QLatin1Char('\n'));
}

}  // namespace belvik::gui::widgets
