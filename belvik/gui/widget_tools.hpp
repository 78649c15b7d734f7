// Font and layout helpers over widgets, and the list of controls that the state machine locks.
#pragma once

#include <vector>

#include <QLabel>
#include <QObject>
#include <QWidget>

#include "revoziz/app/platform.hpp"

namespace belvik::gui {

// A non-zero size sets the pixel size; bold and underline are set when true; monospace sets
// the family "monospace".
void edit_font(QWidget* widget, int size = 0, bool bold = false, bool monospace = false,
               bool underlined = false);

// A label that shows its text as plain text, never as markup: labels show names, paths and
// claims from outside.
QLabel* plain_label(const QString& text, QWidget* parent);

// Whether the mouse cursor lies over the widget's rectangle.
bool cursor_on_widget(const QWidget* widget);

// Every push button, line field, check box, combo box and action among the parent's
// descendants, in that order of kinds.
std::vector<QObject*> iter_interactable_widgets(const QObject* parent);

// On Windows, gives every push button among the parent's descendants a minimum width of 12
// units; elsewhere nothing. The system is the build's unless a caller names another.
void fix_buttons(QWidget* parent, revoziz::app::Os os = revoziz::app::current_os());

}  // namespace belvik::gui
