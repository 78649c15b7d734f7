// Style-sheet text from colours and properties.
#pragma once

#include <QColor>
#include <QString>

namespace belvik::gui {

// "property: value;"
QString format_css_declaration(const QString& property, const QString& value);
// "rgba(r, g, b, a)" with components from 0 to 255.
QString colour_to_css_value(const QColor& colour);
QString colour_to_css_declaration(const QColor& colour, const QString& property = "color");
QString colour_to_css_background(const QColor& colour);

}  // namespace belvik::gui
