// Changes the point size of a group of widgets together (the log pane and the option tree).
#pragma once

#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace belvik::gui {

class FontEditor : public QObject {
  Q_OBJECT
  Q_PROPERTY(int size READ size WRITE set_size)

 public:
  // Sizes the shortcuts keep to, and that a stored size is clamped into.
  static constexpr int MIN_SIZE = 7;
  static constexpr int MAX_SIZE = 15;

  // Sets every target to the first target's point size.
  explicit FontEditor(std::vector<QWidget*> targets, QObject* parent = nullptr);

  // The first target's point size; -1 without targets.
  int size() const;

 public Q_SLOTS:
  // Sets the point size on every target, clamped to MIN_SIZE..MAX_SIZE, since a size read
  // back from the settings store may be anything.
  void set_size(int points);
  void incr_size();
  void decr_size();
  // The application font's point size.
  void set_size_std();

 private:
  std::vector<QPointer<QWidget>> targets_;
};

}  // namespace belvik::gui
