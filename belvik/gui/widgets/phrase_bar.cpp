/*
 * Keeps a status phrase as the bar's format and draws it whole or middle-elided by width, with the
 * whole phrase in the tooltip only when elided. Progress is stored apart from the shown value, so
 * a failing phrase empties the bar and clearing failure restores it.
 */
#include "belvik/gui/widgets/phrase_bar.hpp"

#include <algorithm>

#include <QFontMetrics>

#include "belvik/gui/contrast.hpp"

namespace belvik::gui::widgets {

// Taken before any change, so each set_text_colour starts from the original palette and calls do
// not compound.
PhraseBar::PhraseBar(QWidget* parent) : QProgressBar(parent), standard_(palette()) {
  set_text_colour();
}

void PhraseBar::set_phrase(const QString& phrase) {
  // QProgressBar::text() still replaces %p, %v and %m in the format, so a phrase containing them
  // shows numbers there.
  setFormat(phrase);
  update_tool_tip();
}

void PhraseBar::set_text_colour(const QColor& given) {
  const QColor colour = given.isValid() ? given : standard_.color(QPalette::Active, QPalette::Text);
  const QColor base = standard_.color(QPalette::Active, QPalette::Base);
  const QColor chunk = readable_tint(standard_.color(QPalette::Active, QPalette::Highlight), base, {colour});
  QPalette shades = standard_;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    shades.setColor(group, QPalette::Base, base);
    shades.setColor(group, QPalette::Highlight, chunk);
    for (auto role : {QPalette::Text, QPalette::HighlightedText, QPalette::WindowText})
      shades.setColor(group, role, colour);
  }
  setPalette(shades);
}

int PhraseBar::width_for(const QString& phrase) const {
  // One 'x' width of margin per side plus one pixel: a 100-pixel phrase with a 7-pixel 'x' needs
  // 115.
  return fontMetrics().horizontalAdvance(phrase) + 2 * margin() + 1;
}

void PhraseBar::set_progress(int percent) {
  progress_ = percent;
  if (!failing_) setValue(percent);
}

void PhraseBar::set_failing(bool failing) {
  failing_ = failing;
  setValue(failing ? minimum() : progress_);
}

int PhraseBar::margin() const { return fontMetrics().horizontalAdvance(QLatin1Char('x')); }

// Clamped at 0 so a very narrow bar never asks for a negative elision width.
int PhraseBar::room() const { return std::max(0, width() - 2 * margin()); }

bool PhraseBar::phrase_fits() const { return width_for(QProgressBar::text()) <= width(); }

QString PhraseBar::text() const {
  const QString whole = QProgressBar::text();
  if (phrase_fits()) return whole;
  return fontMetrics().elidedText(whole, Qt::ElideMiddle, room());
}

void PhraseBar::resizeEvent(QResizeEvent* event) {
  QProgressBar::resizeEvent(event);
  update_tool_tip();
}

void PhraseBar::update_tool_tip() { setToolTip(phrase_fits() ? QString() : QProgressBar::text()); }

}  // namespace belvik::gui::widgets
