/*
 * Turns a brace template into a formatter. parse splits the text once into literal strings and
 * field tags, and the returned lambda keeps those pieces and, for each record, appends every
 * literal or field in order. Unknown names and stray braces throw when the template is compiled,
 * never while formatting. format_asctime and template_literal are the timestamp and escaping
 * helpers for these templates.
 */
#include "revoziz/util/logging/line_format.hpp"

#include <ctime>
#include <variant>
#include <vector>

#include "revoziz/exceptions.hpp"

namespace revoziz::util::logging {

namespace {

enum class Field { LEVELNAME, NAME, MESSAGE, PATHNAME, LINENO, ASCTIME, RELATIVE_MS };

using Piece = std::variant<std::string, Field>;

Field field_named(std::string_view name, std::string_view template_text) {
  struct Entry {
    std::string_view name;
    Field field;
  };
  static constexpr Entry FIELDS[] = {
      {"levelname", Field::LEVELNAME}, {"name", Field::NAME},
      {"message", Field::MESSAGE},     {"pathname", Field::PATHNAME},
      {"lineno", Field::LINENO},       {"asctime", Field::ASCTIME},
      {"relative_ms", Field::RELATIVE_MS},
  };
  for (const auto& entry : FIELDS)
    if (entry.name == name) return entry.field;
  throw builtin::ValueError(
      fmt::format("Unknown field {{{}}} in the line format \"{}\".", name, template_text));
}

std::vector<Piece> parse(std::string_view text) {
  std::vector<Piece> pieces;
  std::string literal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A doubled brace becomes one literal brace: "a{{b" yields the single literal "a{b".
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal += c;
      ++i;
    } else if (c == '{') {
      // The field ends at the first closing brace, so "{a{b}" names the field "a{b", which
      // field_named rejects.
      auto close = text.find('}', i);
      if (close == std::string_view::npos)
        throw builtin::ValueError(fmt::format("Unmatched brace in the line format \"{}\".", text));
      // The pending literal goes in first, so the pieces keep the template's order.
      if (!literal.empty()) pieces.emplace_back(std::move(literal));
      literal.clear();
      pieces.emplace_back(field_named(text.substr(i + 1, close - i - 1), text));
      i = close;
    } else if (c == '}') {
      throw builtin::ValueError(fmt::format("Unmatched brace in the line format \"{}\".", text));
    } else {
      literal += c;
    }
  }
  if (!literal.empty()) pieces.emplace_back(std::move(literal));
  return pieces;
}

void append_field(std::string& out, Field field, const LogRecord& record) {
  switch (field) {
    case Field::LEVELNAME: out += level_name(record.level); break;
    // An empty logger name is the root logger.
    case Field::NAME: out += record.logger.empty() ? "root" : record.logger; break;
    case Field::MESSAGE: out += record.message; break;
    case Field::PATHNAME: out += record.file; break;
    case Field::LINENO: out += fmt::format("{}", record.line); break;
    case Field::ASCTIME: out += format_asctime(record.time); break;
    case Field::RELATIVE_MS: out += fmt::format("{}", record.relative_ms); break;
  }
}

}  // namespace

Formatter compile_line_format(std::string_view template_text) {
  // Parsing happens here, once, so a bad template throws when compiled. The lambda owns its pieces
  // by value.
  return [pieces = parse(template_text)](const LogRecord& record) {
    std::string out;
    for (const auto& piece : pieces) {
      if (const auto* text = std::get_if<std::string>(&piece))
        out += *text;
      else
        append_field(out, std::get<Field>(piece), record);
    }
    return out;
  };
}

std::string format_asctime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto since_epoch = time.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  // duration_cast truncates toward zero, so a time 0.5 s before the epoch gives secs 0 and millis
  // -500. Borrowing one second makes that secs -1 and millis 500.
  if (millis < 0) {
    secs -= seconds(1);
    millis += 1000;
  }
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     millis);
}

// Doubles each brace, the reverse of parse: "a{b}" becomes "a{{b}}".
std::string template_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '{' || c == '}') out += c;
  }
  return out;
}

}  // namespace revoziz::util::logging
