/*
 * Small helpers over widget trees: font tweaks, plain-text labels, a test for whether the cursor
 * is over a widget, the list of controls gathered with findChildren, and a button width applied
 * only on Windows.
 */
#include "belvik/gui/widget_tools.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>

#include "belvik/gui/constants.hpp"

namespace belvik::gui {

namespace {

template <class Kind>
void collect(const QObject* parent, std::vector<QObject*>& out) {
  // findChildren searches all descendants, not only direct children, so nested controls are
  // included.
  for (Kind* child : parent->findChildren<Kind*>()) out.push_back(child);
}

}  // namespace

void edit_font(QWidget* widget, int size, bool bold, bool monospace, bool underlined) {
  QFont font = widget->font();
  // A size of 0 keeps the current pixel size. The flags only switch properties on and never clear
  // them.
  if (size != 0) font.setPixelSize(size);
  if (bold) font.setBold(true);
  if (underlined) font.setUnderline(true);
  if (monospace) font.setFamily(QStringLiteral("monospace"));
  widget->setFont(font);
}

QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // The format is set before the text, so markup in the text shows literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

bool cursor_on_widget(const QWidget* widget) {
  // The global cursor position is mapped into the widget's own coordinates, where rect() starts at
  // the origin.
  return widget->rect().contains(widget->mapFromGlobal(QCursor::pos()));
}

std::vector<QObject*> iter_interactable_widgets(const QObject* parent) {
  std::vector<QObject*> out;
  collect<QPushButton>(parent, out);
  collect<QLineEdit>(parent, out);
  collect<QCheckBox>(parent, out);
  collect<QComboBox>(parent, out);
  collect<QAction>(parent, out);
  return out;
}

void fix_buttons(QWidget* parent, revoziz::app::Os os) {
  if (os != revoziz::app::Os::WINDOWS) return;
  for (QPushButton* button : parent->findChildren<QPushButton*>())
    button->setMinimumWidth(12 * STD_SIZE);
}

}  // namespace belvik::gui
