// What the window's tests judge of its drawing: a status phrase and a device entry shown whole.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QString>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "belvik/gui/widgets/phrase_bar.hpp"
#include "belvik/window/window.hpp"

namespace belvik::testing {

// Whether the bar's text, as drawn, lies whole on one line inside the bar.
inline void expect_whole_on_one_line(const window::Window& w) {
  const QString shown = w.progress_bar->text();
  EXPECT_EQ(shown.toStdString(), w.progress_bar->format().toStdString());
  EXPECT_LT(w.progress_bar->fontMetrics().horizontalAdvance(shown), w.progress_bar->width());
  EXPECT_TRUE(w.progress_bar->toolTip().isEmpty());
}

// Whether the list's text field holds `entry` whole. The style draws the label one pixel in from
// each side of the field, and clips it.
inline void expect_entry_whole(QComboBox& list, const QString& entry) {
  QStyleOptionComboBox option;
  option.initFrom(&list);
  option.currentText = entry;
  const QRect field = list.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &list);
  EXPECT_GE(field.width() - 2, list.fontMetrics().horizontalAdvance(entry)) << entry.toStdString();
}

}  // namespace belvik::testing
