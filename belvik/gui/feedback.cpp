/*
 * Writes a status message to a logger at the status's level, with a header that names a failure or
 * an error, and adds a full stop when the phrase lacks closing punctuation.
 */
#include "belvik/gui/feedback.hpp"

#include <string>

#include "belvik/gui/constants.hpp"

namespace belvik::gui {

void log_feedback(revoziz::util::logging::Logger& logger, std::string_view message, int status) {
  std::string header = "Status update";
  if (status == STATUS::ERROR) header += " (error)";
  if (status == STATUS::FAIL) header += " (failure)";
  std::string phrase(message);
  // An empty message gets no stop, which leaves just "Status update: ".
  if (!phrase.empty() && !phrase.ends_with('.') && !phrase.ends_with('!') &&
      !phrase.ends_with('?'))
    phrase += '.';
  logger.log(status_log_level(status), header + ": " + phrase);
}

}  // namespace belvik::gui
