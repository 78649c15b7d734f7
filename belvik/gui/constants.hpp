// Status levels, their colours, the size unit and the palette, shared by the window, the
// workers and the dialogs. The GUI values are filled once by init(), after the application
// object exists, and only read afterwards.
#pragma once

#include <string_view>

#include <QColor>
#include <QFont>
#include <QPalette>

namespace belvik::gui {

// The verdict of a status phrase; signals carry it as a plain integer (STATUS::FAIL is an int).
struct STATUS {
  enum Value : int { NORMAL = 0, SUCCESS = 1, FAIL = 2, ERROR = 3, WARNING = 4 };
};

// The log level of a phrase at that status (INFO for an unknown one).
int status_log_level(int status);
// The colour that goes with a status (invalid for NORMAL and unknown ones).
QColor status_colour(int status);

// The organisation under which the settings store is opened (no application name).
inline constexpr std::string_view FILENAME_SETTINGS = "korvant";

// Colour names: the palette's roles, then fixed colours.
struct Colours {
  QColor WINDOW, WINDOW_TEXT, BASE, ALTERNATE_BASE, TOOL_TIP_BASE, TOOL_TIP_TEXT, TEXT, BUTTON,
      BUTTON_TEXT, BRIGHT_TEXT, LIGHT, MIDLIGHT, DARK, MID, SHADOW, HIGHLIGHT, HIGHLIGHTED_TEXT,
      LINK, LINK_VISITED;
  QColor RED{255, 0, 0};
  QColor GREEN{0, 136, 0};
  QColor YELLOW{170, 170, 0};
  QColor LOGGING_DEFAULT{0, 0, 0};
  QColor LOGGING_SUCCESS{0, 136, 0};
  QColor LOGGING_WARNING{170, 170, 0};
  QColor LOGGING_ERROR{255, 0, 0};
};

// The application's default font.
extern QFont STD_FONT;
// The width in pixels of the letter "x" in the application's font: the unit of GUI sizes.
extern int STD_SIZE;
// The style's standard palette.
extern QPalette STD_PALETTE;
extern Colours COLOR;

// Fills the values above from the running application; call it once, right after the
// application object is made.
void init();

}  // namespace belvik::gui
