/*
 * Switches one grid between a signed-out view (e-mail field, Login, optional guest link) and a
 * signed-in view (name, level, days left, Logout); callers switch with set_login_view and
 * set_user_fields after sign-in and set_logout_view on sign-out. Login and Return in the field
 * both go through submit.
 */
#include "belvik/gui/widgets/login_widget.hpp"

#include <QGridLayout>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/widget_tools.hpp"

namespace belvik::gui::widgets {

LoginWidget::LoginWidget(bool allow_guest, QWidget* parent) : QWidget(parent) {
  email_ = new QLineEdit(this);
  email_->setFixedWidth(30 * STD_SIZE);
  email_->setPlaceholderText(QStringLiteral("Email"));
  name_ = plain_label(QString(), this);
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  level_ = plain_label(QString(), this);
  days_ = plain_label(QString(), this);
  login_button_ = new QPushButton(QStringLiteral("Login"), this);
  // autoDefault lets Return press a focused button.
  login_button_->setAutoDefault(true);
  logout_button_ = new QPushButton(QStringLiteral("Logout"), this);
  logout_button_->setAutoDefault(true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(STD_SIZE / 3);
  grid->addWidget(email_, 0, 0, 1, 2);
  // The name shares the e-mail field's second column; each view hides one of them, so they never
  // show together.
  grid->addWidget(name_, 0, 1, 1, 2);
  grid->addWidget(level_, 1, 1, Qt::AlignLeft);
  grid->addWidget(days_, 1, 2, Qt::AlignRight);
  grid->addWidget(login_button_, 0, 3);
  grid->addWidget(logout_button_, 1, 3);
  if (allow_guest) {
    guest_ = new QLabel(this);
    guest_->setTextFormat(Qt::RichText);
    guest_->setText(QStringLiteral("<a href=\"a\" style=\"color: #EEEAEE;\">Guest login</a>"));
    guest_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The link target is ignored; any activation only emits guest_login_.
    connect(guest_, &QLabel::linkActivated, this, [this] { Q_EMIT guest_login_(); });
    grid->addWidget(guest_, 2, 3, Qt::AlignCenter);
  }

  connect(login_button_, &QPushButton::clicked, this, &LoginWidget::submit);
  connect(email_, &QLineEdit::returnPressed, this, &LoginWidget::submit);
  connect(logout_button_, &QPushButton::clicked, this, [this] { Q_EMIT logout_(); });

  // Fixed at the size its contents ask for, in either view.
  grid->setSizeConstraint(QLayout::SetFixedSize);
  // Starting signed out also empties the name, level and days labels.
  set_logout_view();
}

void LoginWidget::submit() {
  const QString text = email_->text();
  // An empty field sends nothing, so a stray Return starts no sign-in.
  if (!text.isEmpty()) Q_EMIT user_input_(text);
}

void LoginWidget::set_logout_view() {
  email_->show();
  if (guest_) guest_->show();
  // Emptied so the last address is not offered to the next user.
  email_->clear();
  for (QLabel* label : {name_, level_, days_}) {
    label->hide();
    label->clear();
  }
  login_button_->setEnabled(true);
  // The buttons are enabled oppositely, so only the current view's action can fire.
  logout_button_->setEnabled(false);
}

void LoginWidget::set_login_view() {
  email_->hide();
  if (guest_) guest_->hide();
  for (QLabel* label : {name_, level_, days_}) label->show();
  login_button_->setEnabled(false);
  logout_button_->setEnabled(true);
}

void LoginWidget::set_user_fields(const QString& name, const QString& level_name, int days_left) {
  name_->setText(name + QLatin1Char(' '));
  level_->setText(level_name);
  // Otherwise the days label keeps its earlier text until set_logout_view clears it.
  if (days_left > 0) days_->setText(QString::number(days_left) + QStringLiteral(" days left "));
}

}  // namespace belvik::gui::widgets
