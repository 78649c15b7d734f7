/*
 * Defines the shared GUI globals and maps status codes to log levels and colours. init copies the
 * application font, the width of "x" and the current style's standard palette into those globals,
 * which stay empty until it runs.
 */
#include "belvik/gui/constants.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

#include "revoziz/util/logging/logger.hpp"

namespace belvik::gui {

namespace lg = revoziz::util::logging;

QFont STD_FONT;
// Zero until init runs; any size computed from it before then comes out as zero.
int STD_SIZE = 0;
QPalette STD_PALETTE;
Colours COLOR;

// FAIL is logged as a warning, not as an error; NORMAL, SUCCESS and unknown codes log as INFO.
int status_log_level(int status) {
  switch (status) {
    case STATUS::FAIL:
    case STATUS::WARNING:
      return lg::WARNING;
    case STATUS::ERROR:
      return lg::ERROR;
    default:
      return lg::INFO;
  }
}

// For example, status 4 (WARNING) gives YELLOW, (170, 170, 0); the default case returns an invalid
// QColor.
QColor status_colour(int status) {
  switch (status) {
    case STATUS::SUCCESS:
      return COLOR.GREEN;
    case STATUS::FAIL:
    case STATUS::WARNING:
      return COLOR.YELLOW;
    case STATUS::ERROR:
      return COLOR.RED;
    default:
      return {};
  }
}

void init() {
  STD_FONT = QApplication::font();
  // For example, if "x" is 7 pixels wide in the font, STD_SIZE is 7.
  STD_SIZE = QFontMetrics(STD_FONT).horizontalAdvance(QLatin1Char('x'));
  // This takes the style's standard palette, not the application's current palette.
  STD_PALETTE = QApplication::style()->standardPalette();
  const QPalette& p = STD_PALETTE;
  // The roles are copied by value, so a later change of palette does not update COLOR until init
  // runs again.
  COLOR.WINDOW = p.color(QPalette::Window);
  COLOR.WINDOW_TEXT = p.color(QPalette::WindowText);
  COLOR.BASE = p.color(QPalette::Base);
  COLOR.ALTERNATE_BASE = p.color(QPalette::AlternateBase);
  COLOR.TOOL_TIP_BASE = p.color(QPalette::ToolTipBase);
  COLOR.TOOL_TIP_TEXT = p.color(QPalette::ToolTipText);
  COLOR.TEXT = p.color(QPalette::Text);
  COLOR.BUTTON = p.color(QPalette::Button);
  COLOR.BUTTON_TEXT = p.color(QPalette::ButtonText);
  COLOR.BRIGHT_TEXT = p.color(QPalette::BrightText);
  COLOR.LIGHT = p.color(QPalette::Light);
  COLOR.MIDLIGHT = p.color(QPalette::Midlight);
  COLOR.DARK = p.color(QPalette::Dark);
  COLOR.MID = p.color(QPalette::Mid);
  COLOR.SHADOW = p.color(QPalette::Shadow);
  COLOR.HIGHLIGHT = p.color(QPalette::Highlight);
  COLOR.HIGHLIGHTED_TEXT = p.color(QPalette::HighlightedText);
  COLOR.LINK = p.color(QPalette::Link);
  COLOR.LINK_VISITED = p.color(QPalette::LinkVisited);
}

}  // namespace belvik::gui
