// Widgets of the same collection that the desktop program itself does not use: a dock
// widget without title buttons, a sign-in dialog, a status bar panel and information dialogs.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

namespace belvik::gui::widgets {

// A dock widget whose title bar is a plain label.
class ButtonlessDockWidget : public QDockWidget {
  Q_OBJECT

 public:
  explicit ButtonlessDockWidget(const QString& title = QStringLiteral("Dock"),
                                QWidget* parent = nullptr);
  QLabel* title_label() const { return label_; }
  void setTitleBarBackgroundColor(const QColor& colour);

 private:
  QLabel* label_;
};

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LoginDialog(QWidget* parent = nullptr);
  QLineEdit* email_field() const { return email_; }
  QPushButton* login_button() const { return login_; }

 Q_SIGNALS:
  void user_input_(const QString& email);

 private:
  QLineEdit* email_;
  QPushButton* login_;
};

// A centred status phrase in a raised panel, coloured by its level.
class FeedbackBar : public QLabel {
  Q_OBJECT

 public:
  explicit FeedbackBar(QWidget* parent = nullptr);

 public Q_SLOTS:
  void update_feedback(const QString& text, int level);

 private:
  QPalette neutral_;
};

// One "key: value" line per entry, the footer, and a button "Return" (result 0).
class InfoDialog : public QDialog {
  Q_OBJECT

 public:
  InfoDialog(const std::vector<std::pair<QString, QString>>& information,
             const QString& footer = {}, QWidget* parent = nullptr);
};

// The signed-in user's facts; the caller reads them from its user record.
std::unique_ptr<InfoDialog> user_info_dialog(const QString& display_name, const QString& email,
                                             const QString& username, int level,
                                             const QString& level_name, QWidget* parent = nullptr);
// The description is wrapped at 40 columns; long words stay whole.
std::unique_ptr<InfoDialog> app_info_dialog(const QString& name, const QString& version,
                                            const QString& description, QWidget* parent = nullptr);
std::unique_ptr<InfoDialog> version_info_dialog(const QString& version, QWidget* parent = nullptr);

// Greedy wrapping at blanks; a word longer than the width stands alone on its line.
QString wrap_keeping_words(const QString& text, int width);

}  // namespace belvik::gui::widgets
