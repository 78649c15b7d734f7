/*
 * Decides whether console text gets ANSI colour, and wraps text into lines. Colour needs the
 * shared Colorer switched on plus two facts about the process: a console that shows escapes, and
 * no non-empty ANSI_COLORS_DISABLED. Each fact is read once into a function-local static that is
 * forced while static objects are built. wrap_text makes the text valid UTF-8 with every
 * white-space byte a blank, splits it into word and blank chunks, and fills each line greedily,
 * cutting any word too long for a line.
 */
#include "revoziz/ui/string.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "revoziz/util/regex.hpp"
#include "revoziz/util/text.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace revoziz::ui::string {

using util::char_count;
using util::valid_utf8;

// constinit builds it before any dynamic initialisation, so static objects in other files, such as
// the error prefaces, may use it.
constinit Colorer color;

namespace {

#ifdef _WIN32
bool enable_virtual_terminal(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
#endif

bool detect_facility() {
#ifdef _WIN32
  // Both handles must take the mode; when standard output fails, standard error is not tried.
  return enable_virtual_terminal(STD_OUTPUT_HANDLE) && enable_virtual_terminal(STD_ERROR_HANDLE);
#else
  // Escapes only where a terminal shows them, never into a file or a pipe.
  return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
#endif
}

bool detect_disabled() {
  const char* value = std::getenv("ANSI_COLORS_DISABLED");
  // Set but empty does not disable colour.
  return value != nullptr && *value != '\0';
}


bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Byte length of the first `n` characters of UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  // Example: text "éa" (3 bytes), n = 1: i steps to 1 and skips the continuation byte, giving 2.
  std::size_t i = 0;
  while (i < text.size() && n > 0) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

struct Chunk {
  std::string text;
  std::size_t length;  // characters
  bool space;
};

std::vector<Chunk> split_chunks(const std::string& text) {
  // A run of blanks, or a word up to its end or up to the hyphen between two letters.
  static const util::Regex CHUNK(R"( +|[^ ]+?(?:(?<=\p{L})-(?=\p{L})|(?= )|\z))");
  std::vector<Chunk> chunks;
  for (const auto& m : CHUNK.find_all(text)) {
    // The end-of-text alternative can match empty; such matches add nothing.
    if (m.text().empty()) continue;
    chunks.push_back({std::string(m.text()), char_count(m.text()), m.text()[0] == ' '});
  }
  return chunks;
}

}  // namespace

bool console_colour_facility_found() {
  static const bool found = detect_facility();
  return found;
}

bool colours_disabled_by_environment() {
  static const bool disabled = detect_disabled();
  return disabled;
}

namespace {
// Take both facts while static objects are built, so that they describe the start.
[[maybe_unused]] const bool FACTS_TAKEN =
    (console_colour_facility_found(), colours_disabled_by_environment(), true);
}  // namespace

bool Colorer::is_on() const {
  if (!enabled()) return false;
  if (facts_) return facts_->facility_found && !facts_->disabled_by_environment;
  return console_colour_facility_found() && !colours_disabled_by_environment();
}

std::string Colorer::operator()(std::string_view text, int code) const {
  if (!is_on()) return std::string(text);
  return fmt::format("\x1b[{}m{}{}", code, text, RESET);
}

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
  // Width 0 is treated as 1, so each line can hold at least one character.
  if (width == 0) width = 1;
  std::string blanks = valid_utf8(text);
  for (char& c : blanks)
    if (is_space(c)) c = ' ';
  std::vector<Chunk> chunks = split_chunks(blanks);

  std::vector<std::string> lines;
  std::size_t next = 0;
  while (next < chunks.size()) {
    if (chunks[next].space) {
      ++next;
      continue;
    }
    std::vector<const Chunk*> line;
    std::string cut;  // the front of a chunk too long for any line
    std::size_t length = 0;
    while (next < chunks.size() && length + chunks[next].length <= width) {
      length += chunks[next].length;
      line.push_back(&chunks[next++]);
    }
    // Example with width 5: on an empty line, chunk "abcdefgh" is cut to "abcde" here, and "fgh"
    // is left for the next line; a full line cuts nothing.
    if (next < chunks.size() && chunks[next].length > width && length < width) {
      Chunk& rest = chunks[next];
      std::size_t bytes = prefix_bytes(rest.text, width - length);
      cut = rest.text.substr(0, bytes);
      rest.text.erase(0, bytes);
      rest.length = char_count(rest.text);
    }
    std::string out;
    for (const Chunk* c : line) out += c->text;
    out += cut;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty()) lines.push_back(std::move(out));
  }
  return lines;
}

std::string format_mcu_ordinal(int subject, int main) {
  if (subject == main) return fmt::format("{} (main)", subject);
  return fmt::format("{}", subject);
}

}  // namespace revoziz::ui::string
