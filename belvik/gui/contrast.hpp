// Contrast between colours as the WCAG 2 guidelines measure it: text must stand at least
// MIN_TEXT_CONTRAST from the colour it is drawn on.
#pragma once

#include <vector>

#include <QColor>

namespace belvik::gui {

inline constexpr double MIN_TEXT_CONTRAST = 4.5;

// From 0 (black) to 1 (white), of the sRGB colour; alpha is ignored.
double relative_luminance(const QColor& colour);
// (lighter + 0.05) / (darker + 0.05), from 1 to 21; the same in both orders.
double contrast_ratio(const QColor& a, const QColor& b);

// `colour` mixed towards `toward` by the least of 0, 0.05, 0.1 ... 1 that gives every text
// colour at least MIN_TEXT_CONTRAST against the mix and against its lighter(120) variant (the
// Fusion style's gradient); `toward` itself when no step suffices.
QColor readable_tint(const QColor& colour, const QColor& toward, const std::vector<QColor>& texts);

}  // namespace belvik::gui
