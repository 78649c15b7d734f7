/*
 * Reads the v3 device description out of parsed documents and checks it. UUIDs, embedded paths of
 * keys and array indices, pointer texts of the form keyword[uuid], numbers and data type names
 * each have a parser, and the name rules test base and C names. Each V3 record's schema ties these
 * parsers and rules to its fields. A Key holds either a UUID or an internal key object, and a
 * SafeChecksumKey counts as the UUID_CRC_SAFE UUID when keys are compared and hashed.
 */
#include "revoziz/pd/device/v3/base.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "revoziz/util/text.hpp"

namespace revoziz::pd::device::v3 {

namespace rec = util::record;
namespace doc = util::doc;
namespace type = fw::data::type;

// Non-text is TypeError and malformed text ValueError, so callers can tell a wrong kind of value
// from a bad one; which texts are accepted is up to parse_standard.
Uuid uuid_from_doc(const doc::Value& v) {
  if (!v.is_text()) throw builtin::TypeError("Not a valid UUID.");
  if (auto u = Uuid::parse_standard(v.as_text())) return *u;
  throw builtin::ValueError("Not a valid UUID.");
}

Uuid uuid4_from_doc(const doc::Value& v) {
  const Uuid u = uuid_from_doc(v);
  if (!u.is_version4()) throw builtin::ValueError("Not a version-4 UUID.");
  return u;
}

// Holds no state: every SafeChecksumKey equals every other one.
bool SafeChecksumKey::equals(const util::InternalKey& other) const noexcept {
  return dynamic_cast<const SafeChecksumKey*>(&other) != nullptr;
}

// The hash of UUID_CRC_SAFE itself, so a Key holding that UUID and a Key holding this key, which
// operator== counts as equal, hash alike.
std::size_t SafeChecksumKey::hash() const noexcept { return std::hash<Uuid>{}(UUID_CRC_SAFE); }

const util::InternalKey* Key::internal() const noexcept {
  const auto* p = std::get_if<util::InternalKeyPtr>(&v_);
  return p ? p->get() : nullptr;
}

std::string Key::str() const {
  if (const Uuid* u = uuid()) return u->str();
  // The safe checksum key is shown as the quoted text of UUID_CRC_SAFE.
  if (is<SafeChecksumKey>()) return util::quoted_literal(UUID_CRC_SAFE.str());
  if (is<UnsafeChecksumKey>()) return "UnsafeChecksumKey";
  if (is<TypeNumberKey>()) return "TypeNumberKey";
  if (is<PaddingKey>()) return "PaddingKey";
  return "InternalKey";
}

// Two UUIDs compare by value. A UUID and an internal key are equal only when the UUID is
// UUID_CRC_SAFE and the other is a SafeChecksumKey, in either order; otherwise the internal keys
// decide through equals.
bool operator==(const Key& a, const Key& b) noexcept {
  const Uuid* ua = a.uuid();
  const Uuid* ub = b.uuid();
  if (ua && ub) return *ua == *ub;
  if (ua) return *ua == UUID_CRC_SAFE && b.is<SafeChecksumKey>();
  if (ub) return *ub == UUID_CRC_SAFE && a.is<SafeChecksumKey>();
  return a.internal()->equals(*b.internal());
}

std::size_t Key::hash() const noexcept {
  if (const Uuid* u = uuid()) return std::hash<Uuid>{}(*u);
  return internal()->hash();
}

// Starts from the length and folds each step in turn with h * 1000003 ^ s, so the order of steps
// enters the result. An index's hash is changed by * 31 + 7 before it is mixed in.
std::size_t EmbeddedPathHash::operator()(const EmbeddedPath& path) const noexcept {
  std::size_t h = path.size();
  for (const auto& step : path) {
    const std::size_t s = std::visit(
        [](const auto& x) -> std::size_t {
          if constexpr (std::is_same_v<std::decay_t<decltype(x)>, Key>) {
            return x.hash();
          } else {
            return std::hash<std::uint64_t>{}(x) * 31 + 7;
          }
        },
        step);
    h = h * 1000003 ^ s;
  }
  return h;
}

// Names become field steps and keys become key steps holding text: a UUID's own text, or for an
// internal key its str(), so the safe checksum key gives its quoted UUID.
rec::Path to_record_path(const FoldedPath& path) {
  rec::Path out;
  out.reserve(path.size());
  for (const auto& step : path) {
    if (const auto* name = std::get_if<std::string>(&step)) {
      out.emplace_back(std::in_place_type<rec::FieldStep>, rec::FieldStep{*name});
    } else {
      const Key& k = std::get<Key>(step);
      out.emplace_back(std::in_place_type<rec::KeyStep>,
                       rec::KeyStep{doc::Value(k.uuid() ? k.uuid()->str() : k.str())});
    }
  }
  return out;
}

std::string to_string(const FoldedPath& path) { return rec::to_string(to_record_path(path)); }

// Text steps must be UUIDs and become keys; integers and booleans become array indices through
// to_signed, and a negative one is ValueError. Any other kind of step, such as a map, is
// TypeError.
EmbeddedPath embedded_path_from_doc(const doc::Value& v) {
  if (!v.is_array()) throw builtin::TypeError("Not a list.");
  EmbeddedPath out;
  out.reserve(v.as_array().size());
  for (const auto& step : v.as_array()) {
    if (step.is_text()) {
      out.emplace_back(Key(uuid_from_doc(step)));
    } else if (step.is_integer() || step.is_bool()) {
      const auto i = rec::detail::to_signed(step, INT64_MIN, INT64_MAX);
      if (i < 0) throw builtin::ValueError("Path cannot contain negative array indices.");
      out.emplace_back(static_cast<std::uint64_t>(i));
    } else {
      throw builtin::TypeError("A path step must be a UUID or an array index.");
    }
  }
  return out;
}

EmbeddedPath extended(const EmbeddedPath& path, UnfoldedStep step) {
  EmbeddedPath out;
  out.reserve(path.size() + 1);
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(std::move(step));
  return out;
}

// A UUID key is shown quoted, an internal key by str() and an index in decimal, joined by ", "
// inside brackets; an empty path gives "[]".
std::string to_string(const EmbeddedPath& path) {
  std::string out = "[";
  for (const auto& step : path) {
    // Anything past the opening bracket means a step is already written, so the first step gets no
    // separator.
    if (out.size() > 1) out += ", ";
    if (const auto* k = std::get_if<Key>(&step)) {
      out += k->uuid() ? util::quoted_literal(k->uuid()->str()) : k->str();
    } else {
      out += std::to_string(std::get<std::uint64_t>(step));
    }
  }
  return out + "]";
}

// ---------------------------------------------------------------------------------------------

namespace {

// Both tables are indexed by the PointerKind value, so their entries must stay in that enum's
// order and in step with each other.
constexpr std::array<std::string_view, 9> KEYWORDS{
    "constant", "variant", "member", "bitfield", "enum", "composite", "union", "function", ""};
constexpr std::array<std::string_view, 9> POINTER_CLASSES{
    "PointerToConstant", "PointerToVariant", "PointerToMember",
    "PointerToBitField", "PointerToIntEnum", "PointerToComposite",
    "PointerToUnion",    "PointerToFunction", "MetapointerToComposite"};

bool is_keyword_start(char c) { return c >= 'a' && c <= 'z'; }
bool is_keyword_char(char c) {
  return is_keyword_start(c) || (c >= '0' && c <= '9') || c == '_';
}
bool is_uuid_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; }

// The keyword of a text of the pointer form, or empty.
std::string_view pointer_keyword(std::string_view text) noexcept {
  if (text.size() < 39 || text.back() != ']') return {};
  const std::size_t open = text.size() - 38;
  if (text[open] != '[' || !is_keyword_start(text[0])) return {};
  const std::string_view kw = text.substr(0, open);
  for (char c : kw) {
    if (!is_keyword_char(c)) return {};
  }
  // Only the characters are checked here, lowercase hex digits and dashes in any arrangement;
  // uppercase fails. Uuid::parse judges the layout.
  for (char c : text.substr(open + 1, 36)) {
    if (!is_uuid_char(c)) return {};
  }
  return kw;
}

}  // namespace

std::string_view keyword(PointerKind kind) noexcept {
  return KEYWORDS[static_cast<std::size_t>(kind)];
}

std::string_view pointer_class_name(PointerKind kind) noexcept {
  return POINTER_CLASSES[static_cast<std::size_t>(kind)];
}

bool Pointer::has_pointer_form(std::string_view text) noexcept {
  return !pointer_keyword(text).empty();
}

Pointer Pointer::parse_text(PointerKind kind, std::string_view text) {
  // logic_error rather than ValueError: asking for this kind is a caller's mistake, not bad data.
  if (kind == PointerKind::meta_composite) {
    throw std::logic_error("A native composite pointer is never read from data.");
  }
  const std::string_view kw = pointer_keyword(text);
  if (kw.empty()) throw builtin::ValueError("Malformed.");
  // A well-formed pointer of another kind is refused, so "member[...]" read as a constant pointer
  // is ValueError.
  if (kw != keyword(kind)) throw builtin::ValueError("Wrong type of reference.");
  // kw.size() + 1 skips the '['; these are the 36 characters that pointer_keyword checked.
  const auto uuid = Uuid::parse(text.substr(kw.size() + 1, 36));
  if (!uuid) throw builtin::ValueError("Not a valid UUID.");
  return Pointer(kind, std::string(text), *uuid);
}

Pointer Pointer::parse(PointerKind kind, const doc::Value& v) {
  if (kind == PointerKind::meta_composite) {
    throw std::logic_error("A native composite pointer is never read from data.");
  }
  if (!v.is_text()) throw builtin::TypeError("References must be stored as strings in YAML.");
  return parse_text(kind, v.as_text());
}

Pointer Pointer::meta_composite(Uuid uuid) {
  return Pointer(PointerKind::meta_composite, "composite[" + uuid.str() + "]", uuid);
}

// Gives no answer rather than an exception when the value is not text, is not in pointer form, or
// has a keyword that matches none of kinds. Kinds are tried in order and the first match is
// parsed, which can still throw for a bad UUID.
std::optional<Pointer> parse_pointer_of(std::initializer_list<PointerKind> kinds,
                                        const doc::Value& v) {
  if (!v.is_text()) return std::nullopt;
  const std::string_view kw = pointer_keyword(v.as_text());
  if (kw.empty()) return std::nullopt;
  for (PointerKind kind : kinds) {
    if (kw == keyword(kind)) return Pointer::parse_text(kind, v.as_text());
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

namespace {

// A name equal to any of these, letter case included, is refused by check_name_c; reserved_words
// hands out the same list.
constexpr std::array<std::string_view, 35> RESERVED{
    "False", "None",   "True",    "and",      "as",       "assert", "async",
    "await", "break",  "class",   "continue", "def",      "del",    "elif",
    "else",  "except", "finally", "for",      "from",     "global", "if",
    "import", "in",    "is",      "lambda",   "nonlocal", "not",    "or",
    "pass",  "raise",  "return",  "try",      "while",    "with",   "yield"};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// White space at either end, by the Unicode rules of the common text libraries (ASCII white
// space, the no-break space and the other separators of the Latin-1 and general ranges).
bool has_surrounding_space(std::string_view s) {
  if (s.empty()) return false;
  const auto first = static_cast<unsigned char>(s.front());
  const auto last = static_cast<unsigned char>(s.back());
  if (is_ascii_space(static_cast<char>(first)) || is_ascii_space(static_cast<char>(last))) {
    return true;
  }
  // 0x1C to 0x1F, the ASCII separators, count as white space under the Unicode rules but are not
  // in is_ascii_space.
  if (first == 0x1C || first == 0x1D || first == 0x1E || first == 0x1F) return true;
  if (last == 0x1C || last == 0x1D || last == 0x1E || last == 0x1F) return true;
  // Every other space below takes more than one byte: it starts with a lead byte and ends
  // with a continuation byte.
  if (first < 0x80 && last < 0x80) return false;
  // U+0085, U+00A0 (C2 85, C2 A0) at the start or the end; U+2000..U+200A, U+2028, U+2029,
  // U+202F, U+205F, U+3000 and U+1680 likewise.
  auto starts = [&](std::string_view p) { return s.starts_with(p); };
  auto ends = [&](std::string_view p) { return s.ends_with(p); };
  for (std::string_view p : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                             "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
    if (starts(p) || ends(p)) return true;
  }
  // U+2000 to U+200A are E2 80 80 to E2 80 8A. p ends with a 0 so the view made from it stops
  // after the three bytes.
  for (unsigned char c = 0x80; c <= 0x8A; ++c) {
    const char p[] = {'\xE2', '\x80', static_cast<char>(c), 0};
    if (starts(p) || ends(p)) return true;
  }
  return false;
}

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A valid identifier by the Unicode rules: a first character of XID_Start or the underscore,
// then characters of XID_Continue.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  bool first = true;
  while (i < n) {
    UChar32 c;
    // U8_NEXT decodes one code point and advances i; malformed UTF-8 gives a negative value, which
    // is refused.
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
    const bool ok = first ? (c == '_' || u_hasBinaryProperty(c, UCHAR_XID_START))
                          : u_hasBinaryProperty(c, UCHAR_XID_CONTINUE);
    if (!ok) return false;
    first = false;
  }
  return true;
}

// The snake-case rule for a name of ASCII characters alone, without making the snake case:
// its pieces between single spaces keep their letters, digits and underscores and are joined
// with underscores, and the result is an identifier when it is not empty and starts with no
// digit. None for a name with other characters.
std::optional<bool> ascii_snake_case_is_identifier(std::string_view name) {
  // Traced: "Max speed" keeps 'M' first, so true; "-3x" drops the '-' and keeps '3', so false; "
  // x" has an empty first piece and so starts with an underscore, true; "%" keeps nothing and has
  // no space, so false.
  bool joined = false;
  char first = 0;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c == ' ') {
      joined = true;
    } else if (!joined && first == 0 && is_ascii_word(c)) {
      first = c;
    }
  }
  // A first piece that keeps nothing leaves the joining underscore in front, or nothing at all.
  if (first == 0) return joined;
  return !(first >= '0' && first <= '9');
}

}  // namespace

std::span<const std::string_view> reserved_words() noexcept { return RESERVED; }

void check_name_base(const std::string& name) {
  if (name.empty()) return;
  if (has_surrounding_space(name)) {
    throw builtin::ValueError(fmt::format("The name \u201C{}\u201D has whitespace around it.", name));
  }
  // A yes from the quick ASCII rule ends the check; a no, or no answer for a non-ASCII name, falls
  // through to the full snake-case conversion, whose result also goes into the error text.
  if (ascii_snake_case_is_identifier(name) == true) return;
  const std::string snake = util::low_snake_case(name);
  if (!is_identifier(snake)) {
    throw builtin::ValueError(fmt::format(
        "The name \u201C{}\u201D, converted to snake case (\u201C{}\u201D), is not a valid "
        "identifier.",
        name, snake));
  }
}

// Checks run in a fixed order so the message names the first problem: any ASCII white space, then
// the first byte that is not an ASCII letter, digit or underscore, then a leading digit, then a
// reserved word.
void check_name_c(const std::string& name) {
  if (name.empty()) return;
  if (std::any_of(name.begin(), name.end(), is_ascii_space)) {
    throw builtin::ValueError(fmt::format("The name \u201C{}\u201D has whitespace in it.", name));
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (is_ascii_word(name[i])) continue;
    // Show the whole character, not one byte of it.
    std::size_t n = 1;
    const auto c = static_cast<unsigned char>(name[i]);
    // The length comes from the lead byte: 0xC0 and up gives 2, 0xE0 and up 3, 0xF0 and up 4, a
    // lone continuation byte 1. For "aé", i is 1, the byte is 0xC3 and "é" is shown; substr stops
    // at the end of the name.
    if (c >= 0xC0) n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    throw builtin::ValueError(fmt::format("The name \u201C{}\u201D has invalid \u201C{}\u201D character in it.",
                                          name, name.substr(i, n)));
  }
  if (name[0] >= '0' && name[0] <= '9') {
    throw builtin::ValueError(fmt::format("The name \u201C{}\u201D is not a C identifier.", name));
  }
  if (std::find(RESERVED.begin(), RESERVED.end(), name) != RESERVED.end()) {
    throw builtin::ValueError(fmt::format("The name \u201C{}\u201D, is a language keyword.", name));
  }
}

// ---------------------------------------------------------------------------------------------

Number integer_from_doc(const doc::Value& v) {
  // An integer above INT64_MAX is kept unsigned. Otherwise the value is read as signed, and where
  // to_signed refuses it with ValueError it is read again as unsigned, whose own ValueError then
  // propagates.
  if (v.is_integer() && v.is_large_unsigned()) return Number(v.as_uint64());
  try {
    return Number(static_cast<long long>(rec::detail::to_signed(v, INT64_MIN, INT64_MAX)));
  } catch (const builtin::ValueError&) {
    return Number(static_cast<unsigned long long>(rec::detail::to_unsigned(v, UINT64_MAX)));
  }
}

type::MemberDataType simple_type_from_doc(const doc::Value& v) {
  if (!v.is_text()) throw builtin::TypeError("A data type is written as its name.");
  // Common types are searched first, so a name found in both tables gives the common type.
  if (const auto* t = type::CommonDataType::by_name(v.as_text())) return t;
  if (const auto* t = type::PlatformDataType::by_name(v.as_text())) return t;
  throw builtin::ValueError(fmt::format("Not the name of a data type: \u201C{}\u201D.", v.as_text()));
}

const type::CommonDataType* common_type_from_doc(const doc::Value& v) {
  if (!v.is_text()) throw builtin::TypeError("A data type is written as its name.");
  if (const auto* t = type::CommonDataType::by_name(v.as_text())) return t;
  throw builtin::ValueError(
      fmt::format("Not the name of a common data type: \u201C{}\u201D.", v.as_text()));
}

meta::DomainID domain_from_doc(const doc::Value& v) {
  if (!v.is_text()) throw builtin::TypeError("Not a text.");
  return meta::DomainID::from_str(v.as_text());
}

meta::InterfaceID interface_from_doc(const doc::Value& v) {
  if (!v.is_text()) throw builtin::TypeError("Not a text.");
  return meta::InterfaceID::from_str(v.as_text());
}

std::string to_string(const type::MemberDataType& t) {
  return std::visit([](const auto* p) { return p->str(); }, t);
}

// ---------------------------------------------------------------------------------------------

namespace {

auto name_base_rule = [](const std::string& s) { check_name_base(s); };
auto name_c_rule = [](const std::string& s) { check_name_c(s); };

}  // namespace

rec::Schema<V3Docstring> V3Docstring::schema() {
  return rec::Schema<V3Docstring>("V3Docstring", rec::Lenient{})
      .before([](const doc::Value& v) -> std::optional<doc::Value> {
        if (v.is_map()) return std::nullopt;
        if (!v.is_text()) throw builtin::TypeError("Not a string or map.");
        doc::Map m;
        m.push_back(doc::Value("brief"), v);
        return doc::Value(std::move(m));
      })
      .field("brief", &V3Docstring::brief)
      .field("details", &V3Docstring::details);
}

rec::Schema<V3Constant> V3Constant::schema() {
  return rec::Schema<V3Constant>("V3Constant", rec::Strict{})
      .required("value", &V3Constant::value, rec::parse_with(integer_from_doc))
      .required("domain", &V3Constant::domain, rec::parse_with(domain_from_doc))
      .field("name_base", &V3Constant::name_base, name_base_rule)
      .field("name_c", &V3Constant::name_c, name_c_rule)
      .field("datatype", &V3Constant::datatype, rec::parse_with(simple_type_from_doc))
      .field("docstring", &V3Constant::docstring);
}

rec::Schema<V3Variant> V3Variant::schema() {
  return rec::Schema<V3Variant>("V3Variant", rec::Strict{})
      .required("value", &V3Variant::value, rec::parse_with(integer_from_doc))
      .field("name_base", &V3Variant::name_base, name_base_rule)
      .field("name_c", &V3Variant::name_c, name_c_rule)
      .field("docstring", &V3Variant::docstring);
}

rec::Schema<V3Enum> V3Enum::schema() {
  return rec::Schema<V3Enum>("V3Enum", rec::Strict{})
      .required("domain", &V3Enum::domain, rec::parse_with(domain_from_doc))
      .required("variants", &V3Enum::variants)
      .field("docstring", &V3Enum::docstring)
      .field("name_base", &V3Enum::name_base, name_base_rule)
      .field("name_c", &V3Enum::name_c, name_c_rule)
      .field("datatype", &V3Enum::datatype, rec::parse_with(common_type_from_doc));
}

rec::Schema<V3IntEnum> V3IntEnum::schema() {
  // fields_of takes V3Enum's fields, so int enums and bit fields read the same shape as enums.
  return rec::Schema<V3IntEnum>("V3IntEnum", rec::Strict{}).fields_of(rec::schema_of<V3Enum>());
}

rec::Schema<V3BitField> V3BitField::schema() {
  return rec::Schema<V3BitField>("V3BitField", rec::Strict{}).fields_of(rec::schema_of<V3Enum>());
}

// Works on a copy: each variant's value, a bit position, becomes the mask with only that bit set,
// so position 3 gives 8 and 63 gives 2 to the 63rd as unsigned. A value with no int64 form or
// outside 0 to 63 is ValueError.
V3BitField V3BitField::shift() const {
  V3BitField out = *this;
  for (auto& [key, variant] : out.variants) {
    const auto position = variant.value.as_int64();
    if (!position || *position < 0 || *position > 63) {
      throw builtin::ValueError(
          fmt::format("Bit position {} is outside 0 to 63.", variant.value.to_string()));
    }
    variant.value = Number(static_cast<unsigned long long>(std::uint64_t{1} << *position));
  }
  return out;
}

rec::Schema<V3MemoryView> V3MemoryView::schema() {
  return rec::Schema<V3MemoryView>("V3MemoryView", rec::Strict{})
      .required("paths", &V3MemoryView::paths,
                [](const std::vector<std::vector<Uuid>>& paths) {
                  // At least one path is needed, and each path must hold at least one UUID.
                  if (paths.empty()) throw builtin::ValueError("Empty set of paths.");
                  for (const auto& p : paths) {
                    if (p.empty()) throw builtin::ValueError("Empty path.");
                  }
                })
      .field("name_base", &V3MemoryView::name_base, name_base_rule);
}

}  // namespace revoziz::pd::device::v3
