// The typed confirmation asked on the console before the program runs without in-app updates.
#pragma once

#include <iosfwd>
#include <optional>

namespace belvik::update {

// Prints the warning and the prompt on `out` and reads one line from `in`. None when the
// answer is exactly "unsafe" (start-up goes on); otherwise the program's exit status, 1, also
// when no answer can be read.
std::optional<int> confirm_unsafe(std::istream& in, std::ostream& out);

// The same on standard input and output; an interrupt (SIGINT) at the prompt gives 130.
std::optional<int> confirm_unsafe_on_console();

}  // namespace belvik::update
