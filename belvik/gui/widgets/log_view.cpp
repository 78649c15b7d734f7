/*
 * A read-only plain-text pane with a bounded block count; append adds each message as its own
 * coloured paragraph and jumps to the end while following is on, and the context menu toggles
 * following and clears.
 */
#include "belvik/gui/widgets/log_view.hpp"

#include <QContextMenuEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

#include "belvik/gui/constants.hpp"
#include "belvik/gui/widget_tools.hpp"

namespace belvik::gui::widgets {

LogView::LogView(int block_limit, const QString& info_text, QWidget* parent) : QPlainTextEdit(parent) {
  setMinimumSize(40 * STD_SIZE, 20 * STD_SIZE);
  edit_font(this, 0, false, true);
  setReadOnly(true);
  setUndoRedoEnabled(false);
  // One message is one block, so once full each new message drops the oldest.
  setMaximumBlockCount(block_limit);
  setToolTip(info_text +
             QStringLiteral("\nDecrease font size: Ctrl+-\nIncrease font size: Ctrl++\n"
                            "Default font size: Ctrl+0"));
}

void LogView::append(const QString& text, const QColor& colour) {
  QTextCharFormat format;
  format.setForeground(colour);
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // A fresh or cleared document holds one empty block of length 1; writing into it avoids a blank
  // first line.
  const bool empty = document()->blockCount() == 1 && document()->firstBlock().length() <= 1;
  if (!empty) cursor.insertBlock(QTextBlockFormat(), format);
  // insertText adds the text literally, so markup characters show as typed.
  cursor.insertText(text, format);
  if (follow_new_messages) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QMenu* LogView::make_context_menu(const QPoint& position) {
  QMenu* menu = createStandardContextMenu(position);
  menu->addSeparator();
  QAction* follow = menu->addAction(QStringLiteral("Follow log updates"));
  follow->setCheckable(true);
  follow->setChecked(follow_new_messages);
  // The action mirrors the public flag, which callers may also set directly.
  connect(follow, &QAction::toggled, this, [this](bool on) { follow_new_messages = on; });
  QAction* clear_action = menu->addAction(QStringLiteral("Clear"));
  connect(clear_action, &QAction::triggered, this, &QPlainTextEdit::clear);
  return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = make_context_menu(event->pos());
  menu->exec(event->globalPos());
  // The menu is owned here; deleting it removes its actions and their connections.
  delete menu;
}

}  // namespace belvik::gui::widgets
