// Status phrases in the log.
#pragma once

#include <string_view>

#include "revoziz/util/logging/logger.hpp"

namespace belvik::gui {

// Logs "Status update: {phrase}." ("Status update (failure)" for FAIL, "(error)" for ERROR)
// at the level of the status; a phrase that already ends with ".", "!" or "?" gets no stop.
void log_feedback(revoziz::util::logging::Logger& logger, std::string_view message, int status);

}  // namespace belvik::gui
