#include "belvik/gui/widgets/title_widget.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>

#include "belvik/gui/changelog.hpp"
#include "belvik/gui/constants.hpp"
#include "belvik/gui/widget_tools.hpp"

namespace belvik::gui::widgets {

namespace {

// Pixel size and boldness; a label is then at most 0.8 of the font's line height high, which
// brings the lines close together. A button keeps its height, or its text would be cut.
void style_title(QWidget* widget, double units, bool bold) {
  edit_font(widget, static_cast<int>(units * STD_SIZE), bold);
  if (!qobject_cast<QPushButton*>(widget))
    widget->setMaximumHeight(static_cast<int>(0.8 * QFontMetrics(widget->font()).height()));
}


}  // namespace

TitleWidget::TitleWidget(const QString& program, const QString& version, const QString& company,
                         std::optional<QString> changelog, QWidget* parent)
    : QWidget(parent) {
  company_ = plain_label(company, this);
  style_title(company_, 5.5, true);
  program_ = plain_label(program, this);
  style_title(program_, 3, true);
  if (changelog) {
    auto* button = new QPushButton(version, this);
    connect(button, &QPushButton::clicked, this,
            [this, html = *changelog] { show_changelog(html, this); });
    version_ = button;
  } else {
    version_ = plain_label(version, this);
  }
  style_title(version_, 2, false);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->addWidget(company_, 0, 0, 1, 2);
  grid->addWidget(program_, 1, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(version_, 1, 1, Qt::AlignRight | Qt::AlignTop);
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace belvik::gui::widgets
