/*
 * Builds style-sheet declarations from colours. colour_to_css_value formats the four components,
 * format_css_declaration wraps a property and a value, and the two colour helpers chain them.
 */
#include "belvik/gui/css.hpp"

namespace belvik::gui {

QString format_css_declaration(const QString& property, const QString& value) {
  return property + QStringLiteral(": ") + value + QLatin1Char(';');
}

QString colour_to_css_value(const QColor& colour) {
  // Opaque red gives "rgba(255, 0, 0, 255)", with alpha on the same 0 to 255 scale as the other
  // components.
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

QString colour_to_css_declaration(const QColor& colour, const QString& property) {
  return format_css_declaration(property, colour_to_css_value(colour));
}

QString colour_to_css_background(const QColor& colour) {
  return colour_to_css_declaration(colour, QStringLiteral("background"));
}

}  // namespace belvik::gui
