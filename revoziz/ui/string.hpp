// Console text: ANSI colours, line wrapping and MCU addresses for tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace revoziz::ui::string {

// Wraps console text in an ANSI colour escape when colour is on.
class Colorer {
 public:
  static constexpr int GRAY = 30;
  static constexpr int GREY = 30;
  static constexpr int RED = 31;
  static constexpr int GREEN = 32;
  static constexpr int YELLOW = 33;
  static constexpr int BLUE = 34;
  static constexpr int MAGENTA = 35;
  static constexpr int CYAN = 36;
  static constexpr int WHITE = 37;
  static constexpr std::string_view RESET = "\x1b[0m";

  // Colour also needs what the process found at start: a console that shows ANSI escapes and
  // no ANSI_COLORS_DISABLED.
  constexpr Colorer() = default;
  // For tests: the process facts given instead of read.
  constexpr Colorer(bool facility_found, bool disabled_by_environment)
      : facts_(Facts{facility_found, disabled_by_environment}) {}

  std::string operator()(std::string_view text, int code) const;

  bool enabled() const { return enabled_.load(); }
  void set_enabled(bool enabled) { enabled_.store(enabled); }
  // Whether a call colours its text right now.
  bool is_on() const;

 private:
  struct Facts {
    bool facility_found;
    bool disabled_by_environment;
  };
  std::atomic<bool> enabled_{true};
  std::optional<Facts> facts_;
};

// The shared instance; the desktop application switches it off at start.
extern Colorer color;

// Whether the console shows ANSI escapes (standard output and error are terminals, or on
// Windows the console accepted virtual-terminal mode), and whether ANSI_COLORS_DISABLED is
// set to a non-empty text. Both are taken once, on first use.
bool console_colour_facility_found();
bool colours_disabled_by_environment();

// Greedy wrapping into lines of at most `width` characters. Every white-space character counts
// as one blank; lines break at blanks and after the hyphen of a hyphenated word; a word longer
// than the width is cut; white space at the start and end of each line is dropped. Invalid
// UTF-8 is shown as U+FFFD.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// An MCU's bus address for tables: "1 (main)" for the main MCU, else the number alone.
std::string format_mcu_ordinal(int subject, int main);

}  // namespace revoziz::ui::string
