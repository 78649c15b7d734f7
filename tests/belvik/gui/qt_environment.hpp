// One QApplication for a whole test program, on the offscreen platform, with the XDG folders
// (settings, cache, runtime) in a temporary folder; and screenshots of widgets.
#pragma once

#include <filesystem>
#include <string>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "belvik/program_environment.hpp"

namespace belvik::testing {

// The temporary folder that stands for the user's home of this test program.
const std::filesystem::path& test_home();


// Renders the widget offscreen, saves it as screenshots/NAME.png in the build folder and
// returns the image.
QImage save_screenshot(QWidget& widget, const std::string& name);

// How many pixels lie within `tolerance` of `colour` on each channel.
int pixels_near(const QImage& image, const QColor& colour, int tolerance = 60);

}  // namespace belvik::testing
