/*
 * Measures how far text colours stand from a background and finds the least tint of a background
 * that keeps every text readable. relative_luminance linearises each sRGB channel and weights the
 * three channels, and contrast_ratio compares two such luminances. readable_tint walks mix through
 * 21 steps and tests each candidate, and its lighter(120) variant, through contrast_ratio.
 */
#include "belvik/gui/contrast.hpp"

#include <algorithm>
#include <cmath>

namespace belvik::gui {

namespace {

// Below 0.04045 the sRGB curve is linear, so the channel is only divided by 12.92; above it the
// power curve applies. For example, 0.5 gives (0.555 / 1.055)^2.4, about 0.214.
double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor mix(const QColor& from, const QColor& to, double share) {
  // Each channel is interpolated and then rounded: a share of 0.5 between 0 and 255 gives 127.5,
  // which becomes 128. The result is built from red, green and blue alone, so it is opaque.
  auto channel = [share](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * share)); };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                channel(from.blue(), to.blue()));
}

}  // namespace

double relative_luminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_tint(const QColor& colour, const QColor& toward, const std::vector<QColor>& texts) {
  for (int step = 0; step <= 20; ++step) {
    const QColor tint = mix(colour, toward, step / 20.0);
    // With an empty `texts`, all_of is true, so step 0 returns `colour` unchanged.
    const bool readable = std::all_of(texts.begin(), texts.end(), [&tint](const QColor& text) {
      return contrast_ratio(text, tint) >= MIN_TEXT_CONTRAST &&
             contrast_ratio(text, tint.lighter(120)) >= MIN_TEXT_CONTRAST;
    });
    if (readable) return tint;
  }
  return toward;
}

}  // namespace belvik::gui
