// A question with a row of buttons; the answer is the index of the button pressed.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <vector>

namespace belvik::gui::widgets {

class GenericTextDialog : public QDialog {
  Q_OBJECT

 public:
  GenericTextDialog(const QString& text, const QStringList& button_texts, const QString& title,
                    QWidget* parent = nullptr, QWidget* extra = nullptr);

  // Shows the dialog modally; the index of the button pressed, -1 when it was closed otherwise.
  int exec_();
  // The index recorded so far (-1 until a button is pressed).
  int index() const { return index_; }
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 private:
  int index_ = -1;
  std::vector<QPushButton*> buttons_;
};

}  // namespace belvik::gui::widgets
