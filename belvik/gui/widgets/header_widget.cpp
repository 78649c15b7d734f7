/*
 * Paints a dark frame holding the title and the optional sign-in controls on one row, with a
 * yellow strip under it; fill gives each widget its own background and, when valid, its label
 * colour.
 */
#include "belvik/gui/widgets/header_widget.hpp"

#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include "belvik/gui/constants.hpp"

namespace belvik::gui::widgets {

namespace {

void fill(QWidget* widget, const QColor& background, const QColor& foreground) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, background);
  // The foreground is the labels' colour only: input fields keep their own text colour, which
  // is drawn on their own (light) base.
  if (foreground.isValid()) palette.setColor(QPalette::WindowText, foreground);
  widget->setPalette(palette);
  // Without autoFillBackground the Window colour set above would not be painted.
  widget->setAutoFillBackground(true);
}

}  // namespace

HeaderWidget::HeaderWidget(TitleWidget* title, LoginWidget* login, QWidget* parent)
    : QFrame(parent), title_(title), login_(login) {
  fill(this, QColor(QStringLiteral("#303035")), QColor(QStringLiteral("#eeeaee")));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // With STD_SIZE of 10, the row margins come to 15 on the left and 5 elsewhere.
  const int m = STD_SIZE / 2;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(3 * m, m, m, m);
  row->addWidget(title);
  row->addStretch();
  // The stretch keeps the title left and the sign-in controls right; without them the row holds
  // only the title.
  if (login) row->addWidget(login);
  column->addLayout(row);

  auto* line = new QFrame(this);
  // An invalid foreground leaves the strip's text colour as it was.
  fill(line, QColor(QStringLiteral("#FBBA00")), QColor());
  line->setMinimumHeight(static_cast<int>(0.8 * STD_SIZE));
  column->addWidget(line);
}

}  // namespace belvik::gui::widgets
