// YAML through yaml-cpp's event interface (its parser guards its own recursion depth). Plain
// scalars are resolved here by the YAML 1.2 core schema rather than by yaml-cpp's conversions,
// so that "0o17", ".inf" and "Null" read as YAML 1.2 says and nothing depends on the locale.
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/util/doc/builder.hpp"
#include "revoziz/util/doc/read.hpp"
#include "revoziz/util/text.hpp"

namespace revoziz::util::doc {

namespace {

// The prefix that standard tags carry here; !!str is matched as kStd followed by str.
constexpr std::string_view kStd = "tag:yaml.org,2002:";

// The empty plain scalar counts as null, as do ~ and the three spellings of null.
bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Empty input gives false, so a bare sign or a sign with no digits is not a number.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The integer forms of the core schema: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+.
// Returns null when the text is no integer; fails when it is one beyond the supported range.
std::optional<Value> core_int(std::string_view s, const detail::Builder& b) {
  int base = 10;
  bool negative = false;
  std::string_view digits = s;
  // The prefix forms need at least one digit after 0o or 0x and take no sign. So -0x1F falls to
  // the decimal branch and fails there, and it stays a text.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    base = s[1] == 'o' ? 8 : 16;
    digits = s.substr(2);
    if (!all_of(digits, base == 8 ? is_oct : is_hex)) return std::nullopt;
  } else {
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!all_of(digits, is_dec)) return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  // The digits were already checked, so parsing into uint64 fails only on overflow:
  // 18446744073709551616 is one past the maximum and fails.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    b.fail(fmt::format("integer {} is out of range.", s.substr(0, 40)));
  }
  // Positive values go through the unsigned constructor, so 42 is stored as int64 and only values
  // above the int64 range stay unsigned.
  if (!negative) return Value(static_cast<unsigned long long>(magnitude));
  // A negative magnitude can be exactly 2^63, for -9223372036854775808. That value is returned as
  // the minimum directly, because negating the magnitude as long long would overflow.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (magnitude > kMinMagnitude) b.fail(fmt::format("integer {} is out of range.", s.substr(0, 40)));
  if (magnitude == kMinMagnitude) return Value(std::numeric_limits<long long>::min());
  return Value(-static_cast<long long>(magnitude));
}

// The real forms of the core schema, infinities and NaN included.
std::optional<Value> core_float(std::string_view s, const detail::Builder& b) {
  // The sign is stripped first because from_chars accepts no leading plus, and it is applied again
  // at the end.
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    const double inf = std::numeric_limits<double>::infinity();
    return Value(negative ? -inf : inf);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  std::size_t i = 0;
  const auto digits = [&] {
    std::size_t start = i;
    while (i < body.size() && is_dec(body[i])) ++i;
    return i - start;
  };
  // The scan checks the core pattern before from_chars runs, so forms that from_chars would also
  // take, such as inf or nan, stay texts.
  const std::size_t int_digits = digits();
  if (i < body.size() && body[i] == '.') {
    ++i;
    // A point needs digits on at least one side: 1. and .5 pass, while a lone . does not.
    if (digits() == 0 && int_digits == 0) return std::nullopt;
  } else if (int_digits == 0) {
    return std::nullopt;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  // A value too large for a double, such as 1e400, fails instead of becoming infinity.
  if (ec == std::errc::result_out_of_range) {
    b.fail(fmt::format("real {} is out of range.", s.substr(0, 40)));
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return Value(negative ? -d : d);
}

// Counts the nesting levels of a built value, map keys included: a scalar is 0 and [[1]] is 2.
std::size_t depth_of(const Value& v) {
  std::size_t d = 0;
  if (v.is_array()) {
    for (const auto& item : v.as_array()) d = std::max(d, depth_of(item));
    return d + 1;
  }
  if (v.is_map()) {
    for (const auto& e : v.as_map()) d = std::max({d, depth_of(e.key), depth_of(e.value)});
    return d + 1;
  }
  return 0;
}

// Passes yaml-cpp's events on to the Builder. Each anchored node is remembered once it is
// complete, so that aliases can copy it.
class Handler : public YAML::EventHandler {
 public:
  explicit Handler(detail::Builder& b, const Limits& limits) : b_(b), limits_(limits) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    b_.scalar(Value());
    remember(anchor);
  }

  // anchors_ gains an entry only after its node ends, so an alias inside its own anchor finds
  // nothing and fails.
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) fail(mark, "an alias to an unfinished or unknown anchor.");
    const Anchored& a = it->second;
    // The copy is checked as a whole: at depth 99 with max_depth 100, an alias of [[1]] (depth 2)
    // fails.
    if (b_.depth() + a.depth > limits_.max_depth) {
      fail(mark, fmt::format("nesting deeper than {} levels.", limits_.max_depth));
    }
    // The copy counts as all of its nodes: add_nodes covers all but one, and scalar counts the
    // last.
    b_.add_nodes(a.nodes - 1);
    b_.scalar(a.value);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    b_.check_string(value.size());
    if (!is_valid_utf8(value)) fail(mark, "a text that is not valid UTF-8.");
    b_.scalar(resolve(mark, tag, value));
    remember(anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    check_collection_tag(mark, tag, "seq");
    b_.begin_array(0);
    // open_ holds the anchor of each open collection, in step with the builder's stack, so that
    // close can remember it.
    open_.push_back(anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    check_collection_tag(mark, tag, "map");
    b_.begin_map(0);
    open_.push_back(anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  // A copy of an anchored node together with its node count and depth, so an alias is checked
  // without walking the copy.
  struct Anchored {
    Value value;
    std::size_t nodes;
    std::size_t depth;
  };

  // yaml-cpp's marks count from 0, and the message shows them counted from 1.
  [[noreturn]] void fail(const YAML::Mark& mark, const std::string& why) const {
    b_.fail(fmt::format("{} (line {}, column {})", why, mark.line + 1, mark.column + 1));
  }

  void check_collection_tag(const YAML::Mark& mark, const std::string& tag,
                            std::string_view kind) const {
    // ?, ! and the empty tag mean that no explicit tag was given. Otherwise only the exact
    // standard seq or map tag passes.
    if (tag == "?" || tag == "!" || tag.empty()) return;
    if (tag.size() == kStd.size() + kind.size() && tag.starts_with(kStd) &&
        std::string_view(tag).substr(kStd.size()) == kind) {
      return;
    }
    fail(mark, fmt::format("unknown tag {}.", quoted_literal(tag.substr(0, 60))));
  }

  // ? marks an untagged plain scalar, which is tried as null, bool, int, float, then text. With
  // plain_scalars_as_written only the null check runs, so 08 or 1.10 stay texts.
  Value resolve(const YAML::Mark& mark, const std::string& tag, const std::string& s) const {
    if (tag == "?") {
      if (is_null_word(s)) return Value();
      if (limits_.plain_scalars_as_written) return Value(s);
      if (auto b = bool_word(s)) return Value(*b);
      if (auto i = core_int(s, b_)) return *i;
      if (auto f = core_float(s, b_)) return *f;
      return Value(s);
    }
    // ! is the non-specific tag of a quoted scalar, so the value is text, as it is under an
    // explicit !!str.
    if (tag == "!" || tag == std::string(kStd) + "str") return Value(s);
    if (!tag.starts_with(kStd))
      fail(mark, fmt::format("unknown tag {}.", quoted_literal(tag.substr(0, 60))));
    const std::string_view name = std::string_view(tag).substr(kStd.size());
    if (name == "null") {
      if (is_null_word(s)) return Value();
    } else if (name == "bool") {
      if (auto b = bool_word(s)) return Value(*b);
    } else if (name == "int") {
      if (auto i = core_int(s, b_)) return *i;
    } else if (name == "float") {
      if (auto f = core_float(s, b_)) return *f;
      // !!float also takes the integer forms: !!float 12 gives the real 12.0, and a large unsigned
      // value converts through uint64.
      if (auto i = core_int(s, b_)) {
        return Value(i->is_large_unsigned() ? static_cast<double>(i->as_uint64())
                                            : static_cast<double>(i->as_int64()));
      }
    } else if (name == "binary") {
      if (auto bytes = util::from_base64(s)) return Value(std::move(*bytes));
    } else {
      fail(mark, fmt::format("unknown tag {}.", quoted_literal(tag.substr(0, 60))));
    }
    // A known tag whose text does not match its form, such as !!bool yes or invalid base64 under
    // !!binary, fails here.
    fail(mark, fmt::format("{} is no valid !!{}.", quoted_literal(s.substr(0, 40)), name));
  }

  // end runs before remember, because last() then refers to the finished container.
  void close() {
    b_.end();
    const YAML::anchor_t anchor = open_.back();
    open_.pop_back();
    remember(anchor);
  }

  void remember(YAML::anchor_t anchor) {
    if (anchor == YAML::NullAnchor) return;
    // last() is valid only until the next event, so the value is copied into anchors_ now. A
    // redefined anchor replaces the earlier entry.
    const Value& v = b_.last();
    anchors_.insert_or_assign(anchor, Anchored{v, node_count(v), depth_of(v)});
  }

  detail::Builder& b_;
  const Limits& limits_;
  std::vector<YAML::anchor_t> open_;
  std::map<YAML::anchor_t, Anchored> anchors_;
};

}  // namespace

Value from_yaml(std::string_view text, const Limits& limits) {
  detail::Builder builder(limits, "YAML");
  std::istringstream in{std::string(text)};
  try {
    YAML::Parser parser(in);
    Handler handler(builder, limits);
    // An input with no document at all, such as an empty stream, gives null.
    if (!parser.HandleNextDocument(handler)) return Value();
    // A second document is read only to learn that it exists, which is an error.
    if (parser.HandleNextDocument(handler)) builder.fail("more than one document.");
  } catch (const YAML::Exception& e) {
    // Errors that yaml-cpp throws itself become InvalidFormatError, with the original kept as the
    // nested cause.
    throw InvalidFormatError(fmt::format("Invalid YAML document: {}", e.what()),
                             std::current_exception());
  }
  return builder.take();
}

}  // namespace revoziz::util::doc
