/*
 * Creates QActions owned by one parent object, setting their tips, their object name (given, or
 * derived from the text) and named properties.
 */
#include "belvik/gui/action_factory.hpp"

#include "revoziz/util/text.hpp"

namespace belvik::gui {

QAction* ActionFactory::make(const QString& text, const QString& both_tips,
                             const std::optional<QString>& object_name,
                             const QVariantMap& properties) const {
  auto* action = new QAction(text, parent_);
  // An empty tip leaves both the status tip and the tooltip unset.
  if (!both_tips.isEmpty()) {
    action->setStatusTip(both_tips);
    action->setToolTip(both_tips);
  }
  action->setObjectName(object_name ? *object_name
                                    : QString::fromStdString(revoziz::util::low_snake_case(
                                          text.toStdString())));
  for (auto it = properties.begin(); it != properties.end(); ++it)
    action->setProperty(it.key().toUtf8().constData(), it.value());
  return action;
}

}  // namespace belvik::gui
