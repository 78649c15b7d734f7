// The log pane: a read-only view that appends each line as plain text in its colour, keeps
// a bounded number of lines and follows new lines unless told not to. A plain-text view: its
// block limit drops the oldest line at a constant cost, where a rich-text view re-lays the
// whole document on every append once it is full.
#pragma once

#include <QColor>
#include <QMenu>
#include <QString>
#include <QPlainTextEdit>

namespace belvik::gui::widgets {

class LogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int DEFAULT_BLOCK_LIMIT = 10000;
  static constexpr int FLASH_LOG_BLOCK_LIMIT = 100000;

  explicit LogView(int block_limit = DEFAULT_BLOCK_LIMIT,
                   const QString& info_text = QStringLiteral("The log of this application"),
                   QWidget* parent = nullptr);

  bool follow_new_messages = true;

  // The standard menu of a text view, then "Follow log updates" and "Clear".
  QMenu* make_context_menu(const QPoint& position);

 public Q_SLOTS:
  // Appends the text as a new paragraph in that colour; text from outside (a server's body, a
  // file or user name) is never read as markup.
  void append(const QString& text, const QColor& colour = QColor(0, 0, 0));

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace belvik::gui::widgets
