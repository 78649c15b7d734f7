// Item delegates of the window: a progress bar in a schedule cell, and the button that picks a
// wizard option.
#pragma once

#include <functional>

#include <QStyledItemDelegate>

#include "revoziz/flashing/bid/evaluation.hpp"

namespace belvik::window {

// Paints a cell that holds a percent (PROGRESS_ROLE) as a progress bar from 0 to 100 with the
// cell's text on it, and a cell without one as that text alone.
class ProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// Shows an item without display text (a selector) as a persistent button "Select this file",
// which hands the selector's report (OPTION_ROLE) to `chosen`; other items are drawn as usual.
class OptionDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  OptionDelegate(std::function<void(const revoziz::flashing::bid::Report&)> chosen,
                 QObject* parent = nullptr);

  static bool is_selector(const QModelIndex& index);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  std::function<void(const revoziz::flashing::bid::Report&)> chosen_;
};

}  // namespace belvik::window
