// The sign-in controls in the header: the e-mail field with Login and the guest link while
// signed out, the user's name, level and days left with Logout while signed in.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace belvik::gui::widgets {

class LoginWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LoginWidget(bool allow_guest = true, QWidget* parent = nullptr);

  QLineEdit* email_field() const { return email_; }
  QLabel* name_label() const { return name_; }
  QLabel* level_label() const { return level_; }
  QLabel* days_label() const { return days_; }
  QPushButton* login_button() const { return login_button_; }
  QPushButton* logout_button() const { return logout_button_; }
  // Null without guests.
  QLabel* guest_link() const { return guest_; }

 public Q_SLOTS:
  void set_logout_view();
  void set_login_view();
  // The name and level are shown as plain text (a display name is the identity provider's
  // claim, not markup); days left only when above 0.
  void set_user_fields(const QString& name, const QString& level_name, int days_left);

 Q_SIGNALS:
  void logout_();
  void user_input_(const QString& email);
  void guest_login_();

 private:
  void submit();

  QLineEdit* email_;
  QLabel* name_;
  QLabel* level_;
  QLabel* days_;
  QPushButton* login_button_;
  QPushButton* logout_button_;
  QLabel* guest_ = nullptr;
};

}  // namespace belvik::gui::widgets
