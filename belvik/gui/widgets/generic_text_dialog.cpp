/*
 * Shows a plain-text question, an optional widget beneath it and one button per text in the bottom
 * row; a press records that button's index and accepts, and exec_ returns it.
 */
#include "belvik/gui/widgets/generic_text_dialog.hpp"

#include <QGridLayout>

namespace belvik::gui::widgets {

GenericTextDialog::GenericTextDialog(const QString& text, const QStringList& button_texts,
                                     const QString& title, QWidget* parent, QWidget* extra)
    : QDialog(parent) {
  setWindowTitle(title);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* grid = new QGridLayout(this);
  // The label and extra widget span all button columns; with no buttons the span is 1 and only
  // closing is possible, giving -1.
  const int span = std::max<int>(1, static_cast<int>(button_texts.size()));
  auto* label = new QLabel(this);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  grid->addWidget(label, 0, 0, 1, span);
  if (extra) grid->addWidget(extra, 1, 0, 1, span);
  for (int i = 0; i < button_texts.size(); ++i) {
    auto* button = new QPushButton(button_texts[i], this);
    connect(button, &QPushButton::clicked, this, [this, i] {
      index_ = i;
      accept();
    });
    grid->addWidget(button, 2, i);
    buttons_.push_back(button);
  }
}

int GenericTextDialog::exec_() {
  // Reset on each showing, so a reused dialog closed by its window does not report the earlier
  // answer.
  index_ = -1;
  exec();
  return index_;
}

}  // namespace belvik::gui::widgets
