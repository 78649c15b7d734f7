/*
 * Paints schedule cells holding PROGRESS_ROLE as a styled progress bar and turns wizard selector
 * items into a persistent button that passes the item's report to the chosen callback. A selector
 * is an item with empty display text and OPTION_ROLE data; createEditor, sizeHint and paint all
 * use that same test.
 */
#include "belvik/window/delegates.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionProgressBar>

#include "belvik/window/window.hpp"

namespace belvik::window {

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QVariant percent = index.data(PROGRESS_ROLE);
  if (!percent.isValid()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(1, 1, -1, -1);
  bar.minimum = 0;
  bar.maximum = 100;
  // Percents are clamped to 0..100, so 150 draws a full bar and -5 an empty one.
  bar.progress = std::clamp(percent.toInt(), 0, 100);
  bar.text = index.data(Qt::DisplayRole).toString();
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  bar.palette = option.palette;
  bar.fontMetrics = option.fontMetrics;
  const QWidget* widget = option.widget;
  // Uses the view's own style when the option names a widget, else the application style.
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

OptionDelegate::OptionDelegate(std::function<void(const revoziz::flashing::bid::Report&)> chosen,
                               QObject* parent)
    : QStyledItemDelegate(parent), chosen_(std::move(chosen)) {}

bool OptionDelegate::is_selector(const QModelIndex& index) {
  return index.data(Qt::DisplayRole).toString().isEmpty() && index.data(OPTION_ROLE).isValid();
}

QWidget* OptionDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  if (!is_selector(index)) return QStyledItemDelegate::createEditor(parent, option, index);
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 2, 0, 2);
  auto* button = new QPushButton(QStringLiteral("Select this file"), holder);
  button->setObjectName(QStringLiteral("select_this_file"));
  layout->addWidget(button);
  layout->addStretch();
  // The report is captured by value in the click handler, so the button hands over the report it
  // was made with.
  const auto report = index.data(OPTION_ROLE).value<revoziz::flashing::bid::Report>();
  connect(button, &QPushButton::clicked, holder, [this, report] {
    if (chosen_) chosen_(report);
  });
  return holder;
}

QSize OptionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Selector rows get a fixed size instead of the text-based hint, since their text is empty.
  if (is_selector(index)) return {100, 31};
  return QStyledItemDelegate::sizeHint(option, index);
}

void OptionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  // The persistent editor covers a selector.
  if (is_selector(index)) return;
  QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace belvik::window
