// The dark header bar: the title on the left, the sign-in controls on the right, and a yellow
// line below.
#pragma once

#include <QFrame>

#include "belvik/gui/widgets/login_widget.hpp"
#include "belvik/gui/widgets/title_widget.hpp"

namespace belvik::gui::widgets {

class HeaderWidget : public QFrame {
  Q_OBJECT

 public:
  explicit HeaderWidget(TitleWidget* title, LoginWidget* login = nullptr, QWidget* parent = nullptr);

  TitleWidget* title_widget() const { return title_; }
  LoginWidget* login_widget() const { return login_; }

 private:
  TitleWidget* title_;
  LoginWidget* login_;
};

}  // namespace belvik::gui::widgets
