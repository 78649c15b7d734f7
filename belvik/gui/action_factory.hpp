// Makes the window's actions with one parent and names derived from their texts.
#pragma once

#include <optional>

#include <QAction>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace belvik::gui {

class ActionFactory {
 public:
  explicit ActionFactory(QObject* parent) : parent_(parent) {}

  // An action of the factory's parent. `both_tips` is its status tip and its tooltip; the
  // object name is the text in low snake case unless given ("&Scan" gives scan); `properties`
  // are set on it by name.
  QAction* make(const QString& text, const QString& both_tips = {},
                const std::optional<QString>& object_name = std::nullopt,
                const QVariantMap& properties = {}) const;

 private:
  QObject* parent_;
};

}  // namespace belvik::gui
