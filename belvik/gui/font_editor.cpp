/*
 * Keeps a group of widgets at one point size, taken from the first widget. QPointer lets a target
 * be destroyed, after which every loop skips it. size reads the first target, and the step slots
 * go through set_size, which clamps.
 */
#include "belvik/gui/font_editor.hpp"

#include <algorithm>

#include "belvik/gui/constants.hpp"

namespace belvik::gui {

FontEditor::FontEditor(std::vector<QWidget*> targets, QObject* parent) : QObject(parent) {
  for (QWidget* target : targets) targets_.emplace_back(target);
  // When the first target is null from the start, no size is copied.
  if (!targets_.empty() && targets_.front()) {
    const int first = targets_.front()->font().pointSize();
    for (auto& target : targets_) {
      if (!target) continue;
      QFont font = target->font();
      font.setPointSize(first);
      target->setFont(font);
    }
  }
}

int FontEditor::size() const {
  if (targets_.empty() || !targets_.front()) return -1;
  return targets_.front()->font().pointSize();
}

void FontEditor::set_size(int points) {
  points = std::clamp(points, MIN_SIZE, MAX_SIZE);
  for (auto& target : targets_) {
    if (!target) continue;
    QFont font = target->font();
    font.setPointSize(points);
    target->setFont(font);
  }
}

void FontEditor::incr_size() {
  const int next = size() + 1;
  // size() is -1 without targets, so nothing changes then. At 15, next is 16, which fails the
  // test, so the size stays.
  if (size() >= 0 && next < MAX_SIZE + 1) set_size(next);
}

void FontEditor::decr_size() {
  const int next = size() - 1;
  // At 7, next is 6, which is not above MIN_SIZE - 1, so the size stays.
  if (size() >= 0 && next > MIN_SIZE - 1) set_size(next);
}

// The application font's size is clamped by set_size like any other size.
void FontEditor::set_size_std() { set_size(STD_FONT.pointSize()); }

}  // namespace belvik::gui
