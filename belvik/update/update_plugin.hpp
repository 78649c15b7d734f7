// The in-application update plug-in as the program's main calls it. A placeholder until the
// update dialogs exist: it installs nothing, so the program runs without the update check.
#pragma once

#include "revoziz/ui/cli/parsers.hpp"

namespace belvik::app {
class Application;
}

namespace belvik::update {

// With updates on, installs the plug-in on the application; with updates off, asks for the
// console confirmation first.
inline void conditional_update(const revoziz::ui::cli::Arguments&, belvik::app::Application&) {}

}  // namespace belvik::update
