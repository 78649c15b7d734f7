/*
 * Builds the device-log panel: the log pane, its two buttons, then one heading with a rule and one
 * row of check boxes per group. FlashLogViewBuilder collects groups and boxes in call order and
 * passes the list to the constructor, and each toggle is reported with its group and box ids.
 */
#include "belvik/gui/widgets/flash_log_view.hpp"

#include <stdexcept>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace belvik::gui::widgets {

FlashLogView::FlashLogView(const std::vector<GroupEntry>& groups, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  log_ = new LogView(LogView::FLASH_LOG_BLOCK_LIMIT, QStringLiteral("Messages extracted from device"),
                     this);
  column->addWidget(log_);
  auto* buttons = new QHBoxLayout();
  erase_ = new QPushButton(QStringLiteral("Erase log"), this);
  read_ = new QPushButton(QStringLiteral("Read log"), this);
  // Stretch factors 1 and 2 give Read two thirds of the row and Erase one third.
  buttons->addWidget(erase_, 1);
  buttons->addWidget(read_, 2);
  column->addLayout(buttons);
  for (const auto& group : groups) {
    auto* heading = new QHBoxLayout();
    auto* name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    name->setText(group.name);
    heading->addWidget(name);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    heading->addWidget(line, 1);
    // The rule gets one part of the spare width against three for the stretch, so it spans about a
    // quarter of the row.
    heading->addStretch(3);
    column->addLayout(heading);
    auto* row = new QHBoxLayout();
    for (const auto& entry : group.boxes) {
      auto* box = new QCheckBox(entry.name, this);
      box->setChecked(entry.state);
      // Both ids are captured by value, so the signal names the right group after the loop moves
      // on.
      connect(box, &QCheckBox::toggled, this, [this, group_id = group.id, id = entry.id](bool on) {
        Q_EMIT checkbox_update_(on, group_id, id);
      });
      // Keyed by box id alone: a box id repeated in a later group replaces the earlier box here,
      // and checkboxes_state then reports only the later one.
      boxes_[entry.id] = box;
      row->addWidget(box);
    }
    row->addStretch();
    column->addLayout(row);
  }
}

// Hidden rather than disabled, so Read takes the whole row.
void FlashLogView::enable_erase_button(bool flag) { erase_->setVisible(flag); }

std::map<int, bool> FlashLogView::checkboxes_state() const {
  std::map<int, bool> out;
  for (const auto& [id, box] : boxes_) out[id] = box->isChecked();
  return out;
}

FlashLogViewBuilder& FlashLogViewBuilder::add_group(int id, const QString& name) {
  groups_.push_back({id, name, {}});
  return *this;
}

FlashLogViewBuilder& FlashLogViewBuilder::add_checkbox(int id, const QString& name, bool state) {
  // Boxes attach to groups_.back(), so add_group must come first.
  if (groups_.empty()) throw std::logic_error("A check box needs a group first.");
  groups_.back().boxes.push_back({id, name, state});
  return *this;
}

std::unique_ptr<FlashLogView> FlashLogViewBuilder::build(QWidget* parent) const {
  return std::make_unique<FlashLogView>(groups_, parent);
}

}  // namespace belvik::gui::widgets
