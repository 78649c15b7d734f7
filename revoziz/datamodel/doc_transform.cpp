#include "revoziz/datamodel/doc_transform.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "revoziz/util/logging/logger.hpp"
#include "revoziz/util/logging/module_loggers.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::datamodel {

namespace {

auto& logger() { return util::logging::module_logger("revoziz.datamodel.doc"); }

constexpr std::string_view TAG_OPEN = "<img";
constexpr std::string_view TAG_CLOSE = "/>";

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// Printable ASCII but the double quote; bytes of multi-byte UTF-8 characters are let through.
bool is_value_char(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x20 && u != 0x7F && u != '"');
}

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// Reads image tags. Past the opening "<img" and past every attribute, the rest of a tag is
// read the same way whatever came before, so a position found to lead to no tag once is
// remembered: with it each character is read a bounded number of times in all, however the
// candidate tags of hostile text overlap.
class TagScanner {
 public:
  explicit TagScanner(std::string_view text) : s_(text), dead_end_(text.size() + 1, false) {}

  // The end of the image tag that starts at `at` (with "<img"), or none when the text there
  // is no well-formed tag.
  std::optional<std::size_t> parse(std::size_t at, std::vector<Attribute>& attrs) {
    attrs.clear();
    chain_.clear();
    const auto end = read(at + TAG_OPEN.size(), attrs);
    if (!end)
      for (std::size_t p : chain_) dead_end_[p] = true;
    return end;
  }

 private:
  std::optional<std::size_t> read(std::size_t pos, std::vector<Attribute>& attrs) {
    const std::size_t n = s_.size();
    while (true) {
      if (dead_end_[pos]) return std::nullopt;
      chain_.push_back(pos);
      const std::size_t blank = pos;
      while (pos < n && is_space(s_[pos])) ++pos;
      if (s_.substr(pos, TAG_CLOSE.size()) == TAG_CLOSE) return pos + TAG_CLOSE.size();
      if (pos == blank) return std::nullopt;  // attributes are set apart by white space
      const std::size_t name = pos;
      while (pos < n && is_letter(s_[pos])) ++pos;
      if (pos == name || pos + 1 >= n || s_[pos] != '=' || s_[pos + 1] != '"') return std::nullopt;
      const std::size_t value = pos + 2;
      pos = value;
      while (pos < n && is_value_char(s_[pos])) ++pos;
      if (pos >= n || s_[pos] != '"') return std::nullopt;
      attrs.push_back({s_.substr(name, value - 2 - name), s_.substr(value, pos - value)});
      ++pos;
    }
  }

  std::string_view s_;
  std::vector<bool> dead_end_;
  std::vector<std::size_t> chain_;
};

// "width" or "height" (any case), a colon and digits at the start of a style, spaces allowed
// before and between them: the size's name in lower case and its digits.
std::optional<std::pair<std::string, std::string_view>> style_size(std::string_view style) {
  std::size_t pos = 0;
  const auto skip_spaces = [&] {
    while (pos < style.size() && style[pos] == ' ') ++pos;
  };
  skip_spaces();
  std::string name;
  for (std::string_view word : {std::string_view("width"), std::string_view("height")})
    if (equals_ignore_case(style.substr(pos, word.size()), word)) name = word;
  if (name.empty()) return std::nullopt;
  pos += name.size();
  skip_spaces();
  if (pos >= style.size() || style[pos] != ':') return std::nullopt;
  ++pos;
  skip_spaces();
  const std::size_t digits = pos;
  while (pos < style.size() && is_digit(style[pos])) ++pos;
  if (pos == digits) return std::nullopt;
  return std::make_pair(std::move(name), style.substr(digits, pos - digits));
}

// A path relative to the folder that stays inside it.
bool stays_in_folder(std::string_view src) noexcept {
  if (src.empty() || src.front() == '/') return false;
  if (src.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = src.find('/', start);
    if (src.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

TransformResult doc_transform(std::string_view html, std::string_view image_folder) {
  TransformResult out;
  std::vector<std::pair<std::string, std::string>> sizes;  // in the order first noted
  std::vector<Attribute> attrs;
  TagScanner scanner(html);
  std::size_t copied = 0;
  for (std::size_t at = html.find(TAG_OPEN); at != std::string_view::npos; at = html.find(TAG_OPEN, at)) {
    const auto end = scanner.parse(at, attrs);
    if (!end) {
      ++at;
      continue;
    }
    out.text.append(html.substr(copied, at - copied));
    out.text.append(TAG_OPEN);
    for (const Attribute& a : attrs) {
      const bool src = equals_ignore_case(a.name, "src");
      const bool style = equals_ignore_case(a.name, "style");
      out.text += ' ';
      out.text.append(src ? "src" : style ? "style" : a.name);
      out.text.append("=\"");
      if (src && stays_in_folder(a.value)) {
        out.images.emplace_back(a.value);
        out.text.append(image_folder);
      } else if (src) {
        logger().warning("Image source {} is left as it is: it leads outside the image folder.",
                         util::quoted_literal(a.value));
      }
      out.text.append(a.value);
      out.text += '"';
      if (style) {
        if (auto size = style_size(a.value)) {
          auto it = sizes.begin();
          while (it != sizes.end() && it->first != size->first) ++it;
          if (it == sizes.end()) sizes.emplace_back(std::move(size->first), size->second);
          else it->second = size->second;
        }
      }
    }
    // Sizes are written after every attribute, so a style noted in this tag counts too.
    out.text += ' ';
    for (const auto& [name, number] : sizes) {
      out.text.append(name);
      out.text.append("=\"");
      out.text.append(number);
      out.text += '"';
    }
    out.text.append(TAG_CLOSE);
    copied = at = *end;
  }
  out.text.append(html.substr(copied));
  return out;
}

}  // namespace revoziz::datamodel
