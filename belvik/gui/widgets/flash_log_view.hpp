// The device-log viewer: a log pane for messages read from a device, its Erase and Read
// buttons, and groups of check boxes that pick what to read.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "belvik/gui/widgets/log_view.hpp"

namespace belvik::gui::widgets {

class FlashLogView : public QWidget {
  Q_OBJECT

 public:
  struct CheckBoxEntry {
    int id;
    QString name;
    bool state;
  };
  struct GroupEntry {
    int id;
    QString name;
    std::vector<CheckBoxEntry> boxes;
  };

  explicit FlashLogView(const std::vector<GroupEntry>& groups, QWidget* parent = nullptr);

  LogView* log_view() const { return log_; }
  QPushButton* erase_button() const { return erase_; }
  QPushButton* read_button() const { return read_; }
  void enable_erase_button(bool flag);
  // Every check box's id and state.
  std::map<int, bool> checkboxes_state() const;

 Q_SIGNALS:
  void checkbox_update_(bool state, int group_id, int checkbox_id);

 private:
  LogView* log_;
  QPushButton* erase_;
  QPushButton* read_;
  std::map<int, QCheckBox*> boxes_;
};

class FlashLogViewBuilder {
 public:
  FlashLogViewBuilder& add_group(int id, const QString& name);
  // A check box of the group added last; a std::logic_error before any group.
  FlashLogViewBuilder& add_checkbox(int id, const QString& name, bool state = true);
  std::unique_ptr<FlashLogView> build(QWidget* parent = nullptr) const;

 private:
  std::vector<FlashLogView::GroupEntry> groups_;
};

}  // namespace belvik::gui::widgets
